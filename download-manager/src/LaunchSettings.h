#pragma once

#include <QString>

// The launch settings a completed package carries in its "fetchor.ini":
// [FETCHOR_LAUNCH] EXE_PATH, EXE_PARAM and AUTO_OPEN. The file comes with the
// download and counts as outside input: it may name only a program of the
// package itself.
class LaunchSettings {
public:
    QString exePath = QStringLiteral("0");  // "0": none
    QString exeParam = QStringLiteral("0");
    bool autoOpen = false;
    // Set when EXE_PATH named a program outside the package (an absolute
    // path, "." or ".." elements, a file the package does not hold); the
    // path is then "0" and AUTO_OPEN false.
    bool refused = false;
    QString refusedPath;

    // Reads iniFile of the package unpacked in packageFolder.
    static LaunchSettings read(const QString& iniFile, const QString& packageFolder);
};
