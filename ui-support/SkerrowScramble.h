#pragma once

// The program's string-scrambling callback, handed to every sign-in library
// call that takes one (the host add-in hands over the same). It turns text
// (zero-terminated, taken as UTF-16LE with its terminating zero: B bytes)
// into a block of B + 523 bytes: 4 bytes of B (little-endian), the text's
// bytes mixed with the scramble constant (SignInKeys::scrambleConstant), and
// 519 bytes drawn from the constant and the text. Returns the block's
// length; -1 for a null text, a length that does not fit an int, or a
// buffer (out non-null, capacity > 0) smaller than the block; 0 when the
// constant is empty. The block is written only into a buffer with positive
// capacity, so a call without one asks for the length.
int SkerrowScramble(const wchar_t* text, unsigned char* out, int capacity);
