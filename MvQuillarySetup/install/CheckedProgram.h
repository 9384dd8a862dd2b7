#pragma once

#include "process/ProgramFile.h"

#include <cstdint>
#include <string>
#include <vector>

// A program the setup starts: opened once (ProgramFile: no link, a regular
// file owned by root or the caller that neither group nor others may write),
// its opened bytes checked against the vendor's signature (detached
// "<path>.p7s" or embedded), and exactly the opened file run with its
// arguments as a separate array, never through a shell.
namespace CheckedProgram {

// 0 when path may be run (opened then holds it); else 2 missing, 5 not a
// usable file, or the signature check's code.
uint32_t Open(const std::wstring& path, ProgramFile& opened, bool checkSignature = true);

struct Outcome {
    bool started = false;
    int error = 0;          // errno of a failed start
    bool ended = false;     // it exited (not killed, not timed out)
    bool timedOut = false;
    uint32_t exitCode = 0;  // its whole 32-bit result when it reported one, else its exit status
};
// Runs the opened program and waits at most timeoutMs (negative: the
// setting Setup/ProgramTimeoutSeconds, default four hours).
Outcome Run(const ProgramFile& program, const std::vector<std::wstring>& arguments, int64_t timeoutMs = -1);

// The Windows error of a failed start: 2 not found, 5 denied, 193 not a
// program, 1603 otherwise.
uint32_t StartError(int error);

}  // namespace CheckedProgram
