#pragma once

#include <cstdint>
#include <string>

// Restarting the machine at the end of a setup, or before it with a run-once
// entry that resumes it. The restart goes through logind (PowerControl)
// after the shutdown right is checked; a restart that cannot be started
// writes its error to the setup log. Questions go to the user through the
// message service (116 restart and resume, 118 restart; answer 6 is Yes).
namespace SetupRestart {

// Restart asked for on the command line: at a silent UI level without
// asking, else only after Yes to message 118 (style 0x34). True when the
// restart was started.
bool RestartNow(bool silent);

// Writes the user's run-once entry (named by title) that runs program with
// the command line's arguments (sign-in and session values left out) at the
// next login, then restarts: at a silent UI level without asking, else only
// after Yes to message 116 (style 0x34). The entry is best effort; the setup
// log says "Will restart automatically." or "Can't restart automatically.".
// True when the restart was started.
bool RestartAndResume(bool silent, const std::wstring& title, const std::wstring& program,
                      const std::wstring& commandLine);

// After an install that needs a restart: 1641 when the restart was started;
// 3010 when it was not asked for or the user declined (restart suppressed by
// REBOOT_MODE, or a silent UI level: "Reboot required!" in the setup log, no
// question); 3017 when it was accepted but could not be started.
uint32_t PromptReboot(bool silent, bool suppressed);

// The restart itself: the shutdown right, then logind's Reboot. False, with
// the error in the setup log, when either fails.
bool Restart();

}  // namespace SetupRestart
