/*
 * Turns the kernel's mountinfo text into a list of mounts and finds the one a path lies on. read()
 * picks the recorded or the live table, readText() fetches its bytes and parse() splits them into
 * entries in line order. mountOf() relies on that order, since a later mount on the same point
 * covers an earlier one. No state is kept between calls; the caller owns the list.
 */
#include "disk/MountTable.h"

#include "roots/KnownFolders.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Undoes the kernel's octal escapes ("\040" for a blank).
QString unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // The first digit is at most 3, so the value fits one byte: "\040" gives (0 << 6) | (4 <<
        // 3) | 0 = 32, a blank. Bytes are gathered before the UTF-8 conversion because a character
        // may span several of them.
        if (c == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
            field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.append(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(c);
        }
    }
    return QString::fromUtf8(out);
}

bool parseDevice(const QByteArray& field, unsigned& major, unsigned& minor)
{
    const int colon = field.indexOf(':');
    if (colon <= 0) return false;
    bool okMajor = false, okMinor = false;
    major = field.left(colon).toUInt(&okMajor);
    minor = field.mid(colon + 1).toUInt(&okMinor);
    return okMajor && okMinor;
}

}  // namespace

QList<MountTable::Entry> MountTable::parse(const QByteArray& text)
{
    QList<Entry> entries;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // id, parent, device, root, mount point, options, then optional
        // fields up to "-", then type and source.
        int separator = -1;
        // Six fields come before the optional ones, so a "-" at an index below 6 is not taken for
        // the separator.
        for (int i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                separator = i;
                break;
            }
        }
        if (separator < 0 || separator + 2 >= fields.size()) continue;
        Entry e;
        bool numbered = false;
        e.id = fields[0].toInt(&numbered);
        if (!numbered || e.id < 0) e.id = -1;
        if (!parseDevice(fields[2], e.major, e.minor)) continue;
        e.root = unescape(fields[3]);
        e.mountPoint = unescape(fields[4]);
        if (!e.mountPoint.startsWith(QLatin1Char('/')) || !e.root.startsWith(QLatin1Char('/'))) continue;
        e.fsType = unescape(fields[separator + 1]);
        e.source = unescape(fields[separator + 2]);
        entries.append(e);
    }
    return entries;
}

bool MountTable::read(QList<Entry>& entries)
{
    entries.clear();
    const QString recorded = KnownFolders::root() + QLatin1String("/proc/self/mountinfo");
    const QString path = QFileInfo::exists(recorded) ? recorded : QStringLiteral("/proc/self/mountinfo");
    // readText() gives empty text both for an empty file and for one that cannot be opened; this
    // first open tells them apart.
    if (!QFile(path).open(QIODevice::ReadOnly)) return false;
    // Tables are small: anything beyond 16 MiB is no mount table.
    entries = parse(readText(path, 16 << 20));
    return true;
}

QByteArray MountTable::readText(const QString& path, qint64 limit)
{
    QFile file(path);
    QByteArray text;
    if (!file.open(QIODevice::ReadOnly)) return text;
    while (text.size() < limit) {
        const QByteArray chunk = file.read(std::min<qint64>(64 * 1024, limit - text.size()));
        if (chunk.isEmpty()) break;
        text += chunk;
    }
    return text;
}

bool MountTable::isAtOrBelow(const QString& path, const QString& folder)
{
    // "/" already ends in the slash the last test looks for: for "/mnt", path[1] is 'm' and the
    // root would not match.
    if (folder == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
    if (!path.startsWith(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == QLatin1Char('/');
}

const MountTable::Entry* MountTable::mountOf(const QList<Entry>& entries, const QString& path)
{
    const Entry* best = nullptr;
    for (const Entry& e : entries) {
        if (!isAtOrBelow(path, e.mountPoint)) continue;
        // Both mount points are prefixes of path, so equal lengths mean the same folder and >=
        // lets the later mount win. The result points into entries and holds only while that list
        // is unchanged.
        if (!best || e.mountPoint.size() >= best->mountPoint.size()) best = &e;
    }
    return best;
}
