#pragma once

#include <QString>
#include <QStringList>

// The all-users Start-menu entry of the tray program:
// <KnownFolders::commonPrograms()>/Melverin/Melverin Quillary/Melverin Quillary.desktop,
// starting <Location>/MelverinTrellium, where Location is the string value
// "Location" of HKLM\SOFTWARE\Melverin\Melverin Quillary (32-bit view), a
// Windows path ("C:\Program Files\...\") or a Linux path, mapped by
// KnownFolders::fromWindowsPath.
class StartMenuShortcut {
public:
    // Exit codes of the shortcut program; each names one outcome.
    enum Result {
        Written = 0,          // the entry is in place (replaced when it was there)
        NoLocation = 1,       // the key or its "Location" value is missing or unreadable
        BadLocation = 2,      // "Location" is empty, longer than 259 characters, holds a
                              // control character or does not name an absolute folder
        NoProgram = 3,        // the location holds no program file "MelverinTrellium"
        WriteFailed = 4,      // the entry's folder or file could not be made
        BadCommandLine = 5,   // the program was given arguments (it takes none)
    };

    static const QString kRegistryKey;    // "SOFTWARE\Melverin\Melverin Quillary"
    static const QString kLocationValue;  // "Location"
    static const QString kProgramName;    // "MelverinTrellium"
    static const int kMaxLocationLength = 259;

    // The entry's folders below the programs folder and its file name.
    static QStringList folderNames();     // "Melverin", "Melverin Quillary"
    static QString fileName();            // "Melverin Quillary.desktop"
    // The entry's full path.
    static QString entryPath();

    // Reads the location, checks the program and writes the entry, not
    // following a link in any folder below the programs folder nor at the
    // file (a link there fails with WriteFailed); the file is replaced
    // whole (written beside it and renamed), mode 0644. error says what
    // went wrong for every result but Written.
    static Result create(QString* error = nullptr);

    // The entry's text for the program folder (a Linux path); empty when
    // the folder cannot be written into an entry.
    static QString entryText(const QString& folder);
};
