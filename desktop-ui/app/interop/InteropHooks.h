#pragma once
// What the interop object asks of the rest of the UI that may show a dialog
// or that other parts of the program provide: the question before a
// restart, the settings export and import dialogs and the folder chooser
// and check. Each hook may be replaced (tests answer the dialogs this way);
// the defaults are noted. UI thread only.
#include <functional>
#include <string>
#include <vector>

class InteropHooks {
public:
    // Asks the user whether to restart the computer now; true for yes.
    // Default: a question box over the main window (no without one).
    std::function<bool()> confirmRestart;
    // The settings export and import with the shell's dialogs; false when
    // not done (cancelled included). Default: the settings bridge's.
    std::function<bool()> exportSettings;
    std::function<bool()> importSettings;
    // Whether path is acceptable for the folder setting key; message is the
    // reason when not. Default: the settings bridge's check.
    std::function<bool(const std::wstring& key, const std::wstring& path, std::wstring& message)> validateFolder;
    // Lets the user choose a folder for key until one passes the check;
    // every refused folder's message is added to messages. False when
    // cancelled. Default: the settings bridge's folder dialog.
    std::function<bool(const std::wstring& key, const std::wstring& oldPath, std::wstring& path,
                       std::vector<std::wstring>& messages)>
        selectFolder;

    // The process's hooks (the defaults until replaced).
    static InteropHooks& instance();
    // Puts every default back.
    static void reset();

private:
    InteropHooks();
};
