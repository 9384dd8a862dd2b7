#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

// The UI's localized resources: one JSON file per locale,
// <program folder>/<locale>/MvSkerrowRes.json, holding
//   {"strings": {"10202": "text", ...},
//    "icons":   {"10101": "../icons/trellium.xpm", ...},
//    "dialogs": {"10100": {"width": 800, "height": 600}}}
// Icon paths are relative to the file's folder. The file is found by its
// absolute path beside the program, never through a search path.
class CResourceLibrary {
public:
    // The file of locale when it exists, else that of "en-US". False (and the
    // library empty) when neither loads as a JSON object.
    bool load(const QString& programFolder, const QString& locale);
    // Loads the given file. False when it is missing or not a JSON object.
    bool loadFile(const QString& path);
    // The string numbered id; empty when the library has none.
    QString string(int id) const;
    // The icon numbered id; a null icon when the library has none.
    QIcon icon(int id) const;
    // The absolute path of icon id's file; empty when the library has none.
    QString iconPath(int id) const { return m_iconFiles.value(id); }
    // The path the library was loaded from; empty before a load.
    QString path() const { return m_path; }

private:
    QString m_path;
    QHash<int, QString> m_strings;
    QHash<int, QString> m_iconFiles;
};
