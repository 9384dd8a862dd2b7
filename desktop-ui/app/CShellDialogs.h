#pragma once

#include <QString>

class QWidget;

// The file and folder dialogs and the message box the settings bridge shows,
// modal to their owner. One current set per process: the Qt dialogs unless a
// test put a scripted set in their place. UI thread only.
class CShellDialogs {
public:
    virtual ~CShellDialogs() = default;

    // A file to save with the one type "ini file" (*.ini), proposing
    // proposedName (none when empty); the chosen path, empty on cancel.
    virtual QString saveFile(QWidget* owner, const QString& proposedName);
    // An existing file of that type to open; empty on cancel.
    virtual QString openFile(QWidget* owner);
    // A folder, starting in start when it is a folder; empty on cancel.
    virtual QString pickFolder(QWidget* owner, const QString& start);
    // A message with an OK button and no icon, waited for.
    virtual void message(QWidget* owner, const QString& title, const QString& text);

    static CShellDialogs& current();
    // Puts dialogs in place of the current ones (not owned); null restores
    // the Qt dialogs.
    static void setCurrent(CShellDialogs* dialogs);
};
