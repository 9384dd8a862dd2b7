#pragma once

#include <string>

// Masking of the secrets a package URL carries, for every setup-log record
// and log line the web downloader writes.
namespace WebUrlMask {

// url with the value of each "authparam=" parameter (case-sensitive) replaced
// by "%s": the text before it, "authparam=%s", then the rest from the next
// "&" after it (nothing when there is none). A URL without the parameter is
// returned unchanged.
std::wstring Mask(const std::wstring& url);

// text with every URL in it masked as Mask does, and every occurrence of
// secret (when not empty) replaced by "***".
std::wstring MaskText(const std::wstring& text, const std::wstring& secret);

}  // namespace WebUrlMask
