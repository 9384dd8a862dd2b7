#pragma once

#include <QString>

#include <string>
#include <vector>

// The user's run-once entry that resumes a setup after a restart: an XDG
// autostart entry "<user config>/autostart/quillary-setup-<title>.desktop"
// (the title reduced to letters, digits, "-", "_" and "."), which the
// desktop starts at the user's next login and the setup removes when its
// next session starts (Remove), so it runs once.
namespace RunOnceEntry {

QString PathFor(const std::wstring& title);
// Writes the entry (mode 0600, replaced whole, never through a link) that
// runs program with arguments. False when the title is empty, when an
// argument holds a control character (a desktop entry cannot carry it) or
// when the file cannot be written.
bool Write(const std::wstring& title, const std::wstring& program, const std::vector<std::wstring>& arguments);
// Removes the title's entry; true when none is left.
bool Remove(const std::wstring& title);
// The Exec value of the entry: each argument quoted where the desktop-entry
// rules need it, with the string escapes of the entry file applied. Empty
// when an argument cannot be written.
QString ExecLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

}  // namespace RunOnceEntry
