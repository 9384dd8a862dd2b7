/*
 * Fills two tables, strings and icon paths by number, from the JSON file of one locale, with en-US
 * as the fallback. Each load attempt starts by emptying the library, so a failed one leaves
 * nothing of an earlier file, and lookups then give empty results.
 */
#include "CResourceLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Larger resource files are not the UI's own.
constexpr qint64 MaxResourceBytes = 4 * 1024 * 1024;
}

bool CResourceLibrary::load(const QString& programFolder, const QString& locale) {
    const QString own = QDir(programFolder).absoluteFilePath(locale + QStringLiteral("/MvSkerrowRes.json"));
    // The locale becomes a folder name: "de-DE" leads to "de-DE/MvSkerrowRes.json". One holding a
    // slash or ".." could lead out of the program folder, so it goes straight to en-US.
    if (!locale.contains(QLatin1Char('/')) && !locale.contains(QLatin1String("..")) && loadFile(own))
        return true;
    return loadFile(QDir(programFolder).absoluteFilePath(QStringLiteral("en-US/MvSkerrowRes.json")));
}

bool CResourceLibrary::loadFile(const QString& path) {
    m_strings.clear();
    m_iconFiles.clear();
    m_path.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxResourceBytes)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return false;
    const QJsonObject strings = document.object().value(QLatin1String("strings")).toObject();
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        bool ok = false;
        // A key that is not a whole number, or a value that is not a string, is skipped without
        // failing the load.
        const int id = it.key().toInt(&ok);
        if (ok && it.value().isString())
            m_strings.insert(id, it.value().toString());
    }
    const QDir folder = QFileInfo(path).absoluteDir();
    const QJsonObject icons = document.object().value(QLatin1String("icons")).toObject();
    for (auto it = icons.begin(); it != icons.end(); ++it) {
        bool ok = false;
        const int id = it.key().toInt(&ok);
        if (ok && it.value().isString())
            m_iconFiles.insert(id, folder.absoluteFilePath(it.value().toString()));
    }
    // Set last, so a non-empty path means that the file was loaded.
    m_path = QFileInfo(path).absoluteFilePath();
    return true;
}

QString CResourceLibrary::string(int id) const {
    return m_strings.value(id);
}

QIcon CResourceLibrary::icon(int id) const {
    const QString file = m_iconFiles.value(id);
    return file.isEmpty() ? QIcon() : QIcon(file);
}
