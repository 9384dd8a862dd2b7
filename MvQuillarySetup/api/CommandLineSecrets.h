#pragma once

#include <string>
#include <vector>

// The setup command line as it may be written down: in the setup log, the
// process log or a run-once entry. The sign-in token ("/auth") and session
// ("/sid") options are left out with their values; everything else stays
// as written.
namespace CommandLineSecrets {

std::wstring Strip(const std::wstring& commandLine);

// The stripped command line as program arguments: every option and every
// value its own argument ("/I setup.ini" gives "/I" and "setup.ini"), one
// pair of surrounding quotes taken off a value.
std::vector<std::wstring> Arguments(const std::wstring& commandLine);

}  // namespace CommandLineSecrets
