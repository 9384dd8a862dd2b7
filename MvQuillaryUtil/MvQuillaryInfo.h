#pragma once

#include <QString>

// The product constants of the suite, shared by every Qt-based deliverable.
class MvQuillaryInfo {
public:
    static const QString AppId;            // "MvQuillary"
    static const QString ApplicationName;  // "Melverin Quillary": the settings file's name
    static const QString CompanyName;      // "Melverin": the settings file's folder
    // "7.0.7.232" until AppSettings::instance first runs; it then holds the
    // Update/version value of the program folder's "update.ini" (empty text
    // when that file or key is missing). Written only on the main thread.
    static QString ApplicationVersion;
};
