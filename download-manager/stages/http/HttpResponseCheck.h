#pragma once

#include <cstdint>
#include <string>

// Whether an HTTP answer carries the package bytes a GET asked for. Anything
// else (an error page, a redirect that lost the range, a whole body in answer
// to a range from a later position, a range starting elsewhere) is never
// taken as package data.
namespace HttpResponseCheck {

// A range asked from position: 206 whose Content-Range starts at position,
// or 200 when position is 0 (the whole body is the same bytes). No range
// asked: 200.
bool accept(int status, const std::string& rawHeaders, bool rangeAsked, uint64_t position);

// The first byte of a "Content-Range: bytes A-B/C" header in rawHeaders (the
// last response's block); false when missing or not of that form.
bool contentRangeStart(const std::string& rawHeaders, uint64_t* start);

}  // namespace HttpResponseCheck
