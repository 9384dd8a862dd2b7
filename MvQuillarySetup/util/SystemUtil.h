#pragma once

#include <string>
#include <vector>

// Facts about the machine and its processes.
namespace SystemUtil {

bool IsAdministrator();  // the effective user is root
bool IsWow64();          // never: programs here run natively
bool Is64BitOS();
// 1 when a process whose program file name is fileName (without regard to
// case) runs, else 0; all bits set when the process list cannot be read.
unsigned IsProcessRunning(const std::wstring& fileName);
// The display name of a known program, else the name itself.
std::wstring GetProgramDisplayName(const std::wstring& fileName);
// One line for each running program of names ("  Display (file)" or the
// display name alone), each ending with a line feed; true when any runs.
bool FindRunningPrograms(const std::vector<std::wstring>& names, std::wstring& text);
// Asks the user to close the listed programs (";"-separated) until none
// runs after an OK: 0, or 1602 when the user cancels.
unsigned CheckRunningPrograms(const std::wstring& programs, int setupMode);

}  // namespace SystemUtil
