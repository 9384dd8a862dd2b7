#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Facts about the machine and its processes.
namespace SystemUtil {

bool IsAdministrator();  // the effective user is root
// Never (this is no Windows 9x); *majorVersion (when given) receives the
// system's major version (the kernel's, as WinHelper reports it).
bool IsWin9x(unsigned* majorVersion = nullptr);
// True: everything the engine gates on Windows Vista and later is there (the
// kernel's numbering says nothing about that, so it is not compared).
bool IsVistaOrLater();
bool IsWow64();          // never: programs here run natively
bool Is64BitOS();
// True when the machine serves several interactive users at once: a remote
// login, or users on more than one seat (TerminalServer).
bool IsTerminalServer();
// True when this process may power the machine off and restart it (root,
// or logind allows it without asking). Nothing is changed: on this system
// the right is not switched on per process.
bool EnableShutdownPrivilege();
// Waits for the child process to end and reaps it: its exit status, 128 +
// the signal number when a signal ended it. With timeoutMs not negative the
// wait ends after that many milliseconds with 258 (the wait timed out; the
// child is not reaped). When the wait fails: 6 (invalid handle) for a pid
// that is no child of the caller, or for isProcess false (the engine's
// threads are joined, not waited on through handles); 1627 otherwise.
uint32_t WaitForExitCode(pid_t process, bool isProcess, int timeoutMs = -1);
// 1 when a process whose program file name is fileName (without regard to
// case) runs, else 0; all bits set when the process list cannot be read.
unsigned IsProcessRunning(const std::wstring& fileName);
// The display name of a known program, else the name itself.
std::wstring GetProgramDisplayName(const std::wstring& fileName);
// One line for each running program of names ("  Display (file)" or the
// display name alone), each ending with a line feed; true when any runs.
bool FindRunningPrograms(const std::vector<std::wstring>& names, std::wstring& text);
// Asks the user to close the listed programs (";"-separated) until none
// runs after an OK (answer 1): 0. Any other answer (Cancel, 0 when no one
// is asked, or an answer the prompt does not offer) gives 1602.
unsigned CheckRunningPrograms(const std::wstring& programs, int setupMode);

}  // namespace SystemUtil
