#pragma once

#include <QStringList>

// The UI's command line: launch words compared without regard to case, with
// or without a leading "/" or "-". "tray" (mode 0), "normal" (1) and
// "postPurchase" (2) set the launch mode, the last one winning;
// "launchFromInstaller" sets the installer flag; every other word is
// ignored. Without a mode word the mode is 1 (the window is shown).
class CParseCommandLineInfo {
public:
    enum LaunchMode { Tray = 0, Normal = 1, PostPurchase = 2 };

    // Applies one parameter as described above.
    void ParseParam(const QString& parameter);
    // Applies every argument after the program's own name.
    void ParseAll(const QStringList& argumentsWithProgram);

    int launchMode() const { return m_launchMode; }
    bool launchFromInstaller() const { return m_launchFromInstaller; }

private:
    int m_launchMode = Normal;
    bool m_launchFromInstaller = false;
};
