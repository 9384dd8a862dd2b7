/*
 * Maps a path to a drive letter, trying a written letter first, then the system drive's place,
 * then the drive_ folders.
 */
#include "web/WebPaths.h"

#include "roots/KnownFolders.h"

#include <QDir>
#include <QString>

namespace WebPaths {

std::wstring DriveOf(const std::wstring& path)
{
    const QString text = QString::fromStdWString(path);
    if (text.size() >= 2 && text[1] == QLatin1Char(':') && text[0].isLetter()) return (text.left(1).toUpper() + QLatin1Char(':')).toStdWString();
    if (text.isEmpty()) return {};
    const QString clean = QDir::cleanPath(text);
    auto under = [&clean](const QString& place) {
        // The added slash keeps /a/bc from counting as under /a/b.
        return !place.isEmpty() && (clean == place || clean.startsWith(place + QLatin1Char('/')));
    };
    if (under(QDir::cleanPath(KnownFolders::systemDrive()))) return L"C:";
    const QString base = QDir::cleanPath(KnownFolders::root() + QLatin1String("/var/lib/quillary")) + QLatin1String("/drive_");
    if (clean.startsWith(base) && clean.size() > base.size()) {
        const QChar letter = clean[base.size()];
        // The letter must be a whole folder name: drive_d/x gives "D:", drive_dd/x gives nothing.
        if (letter.isLetter() && letter.unicode() < 128 && (clean.size() == base.size() + 1 || clean[base.size() + 1] == QLatin1Char('/')))
            return (QString(letter).toUpper() + QLatin1Char(':')).toStdWString();
    }
    return {};
}

}  // namespace WebPaths
