#pragma once

// Types of the maker's sign-in library (stand-in) shared by its callers.
namespace Melverin {
namespace WebServices {

// Server environments: the index a configuration is for.
enum Server { Production = 0, Staging = 1, Development = 2 };

enum HttpMethod { HttpGet = 0, HttpPost = 1, HttpPut = 2, HttpDelete = 3 };

// How SignRequest reads the URL's own query: kept in the URL, or taken
// apart and signed with the parameters.
enum ParsingMode { ParseNone = 0, ParseQuery = 1 };

// One request parameter to sign (name and value, zero-terminated).
struct RequestParam {
    const wchar_t* name;
    const wchar_t* value;
};

// The string-scrambling callback of the calling program: text in; the
// scrambled block's length out (the block copied into out when out is given
// with a positive capacity); -1 for a null text, a length that does not fit
// or a buffer too small; 0 when scrambling yields nothing.
typedef int (*ScrambleCallback)(const wchar_t* text, unsigned char* out, int capacity);

}  // namespace WebServices
}  // namespace Melverin
