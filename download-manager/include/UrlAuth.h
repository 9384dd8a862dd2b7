#pragma once

#include "FetchorExport.h"

#include <cstdint>

// Time-limited URL tokens: the expiry (a Unix time) in decimal, "_" and 32
// lowercase hexadecimal digits of MD5(key, MD5(expiry low 32 bits as four
// little-endian bytes, path, extra, key)).
extern "C" {

// The version text of the token scheme, "1.1.3".
MVFETCHOR_API extern const char url_auth_version[];

// Makes the token for path. start 0 means now; *expiry (when given) receives
// start + window. When *token is null a 33-byte buffer is allocated with
// malloc (the caller frees it with free), otherwise *token must hold 33 bytes.
// Returns 0, or -1 null path, -2 empty path, -3 null key, -4 empty key,
// -5/-6 no memory, -8 to -17 a digest step failed.
MVFETCHOR_API int urlauth_gen_token(const char* path, uint64_t start, uint64_t window, const char* key,
                                    const char* extra, uint64_t* expiry, char** token);

// Makes url + ("&" or "?") + paramName + "=" + expiry + "_" + token.
// paramName null means "__gda__"; one shorter than 5 or longer than 12
// characters gives -101. When *result is null the text is allocated with
// malloc (the caller frees it); otherwise *result must hold
// strlen(url) + strlen(paramName) + 35 bytes.
MVFETCHOR_API int urlauth_gen_URL(const char* url, uint64_t start, uint64_t window, const char* key,
                                  const char* extra, const char* paramName, uint64_t* expiry, char** result);
}
