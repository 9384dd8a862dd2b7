#include "disk/DriveInfo.h"

#include "disk/MountTable.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Compared as whole names, so a FUSE file system counts as remote only under the exact type
// listed.
const char* const kRemoteTypes[] = {"nfs",  "nfs4",      "cifs",      "smb3",       "smbfs",       "ncpfs",
                                    "afs",  "coda",      "ceph",      "glusterfs",  "fuse.glusterfs", "fuse.sshfs",
                                    "sshfs", "fuse.rclone", "davfs", "fuse.davfs2", "9p"};

constexpr unsigned kRamDiskMajor = 1;   // brd: /dev/ram*
constexpr unsigned kScsiCdRomMajor = 11;  // sr: /dev/sr*

QString sysfsRoot()
{
    // A sysfs tree under the known folders' root wins, but only if it has dev/block; otherwise the
    // system's own is used.
    const QString recorded = KnownFolders::root() + QLatin1String("/sys");
    return QFileInfo(recorded + QLatin1String("/dev/block")).isDir() ? recorded : QStringLiteral("/sys");
}

QString readAttribute(const QString& path)
{
    // An unreadable attribute gives an empty string, which equals none of the values type() looks
    // for.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.read(256)).trimmed();
}

// The sysfs folder of the whole disk a device number belongs to (a
// partition's disk is its parent folder).
QString diskFolder(unsigned major, unsigned minor)
{
    // The entry is a link into the device tree. For 8:1 it may resolve to .../sda/sda1, which has
    // a "partition" file, so .../sda is returned; removable and device/type are found there.
    const QString device =
        QFileInfo(sysfsRoot() + QStringLiteral("/dev/block/%1:%2").arg(major).arg(minor)).canonicalFilePath();
    if (device.isEmpty()) return QString();
    if (QFileInfo::exists(device + QLatin1String("/partition"))) return QFileInfo(device).path();
    return device;
}

// The resolved path of an existing folder; empty when it does not exist.
QString resolved(const QString& folder)
{
    if (folder.isEmpty()) return QString();
    return QFileInfo(QDir::cleanPath(QDir(folder).absolutePath())).canonicalFilePath();
}

// The returned entry lives inside table, so the list must outlive the pointer and stay unmodified.
const MountTable::Entry* mountFor(const QList<MountTable::Entry>& table, const QString& folder)
{
    const QString path = resolved(folder);
    return path.isEmpty() ? nullptr : MountTable::mountOf(table, path);
}

// udev's escapes in by-label names ("\x20" for a blank).
QString unescapeUdev(const QString& name)
{
    // Works on bytes because one non-ASCII character may be spread over several escapes; UTF-8 is
    // decoded only at the end. An incomplete or non-hex escape is copied as it stands.
    QByteArray in = QFile::encodeName(name), out;
    for (int i = 0; i < in.size(); ++i) {
        bool ok = false;
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

QString labelFromUdev(dev_t device)
{
    const QDir byLabel(QStringLiteral("/dev/disk/by-label"));
    for (const QFileInfo& link : byLabel.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat st {};
        // stat follows the link, so st_rdev is the number of the device it points to.
        if (::stat(QFile::encodeName(link.absoluteFilePath()).constData(), &st) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == device)
            return unescapeUdev(link.fileName());
    }
    return QString();
}

QString labelFromSuperblock(const QString& node)
{
    blkid_probe probe = blkid_new_probe_from_filename(QFile::encodeName(node).constData());
    if (!probe) return QString();
    QString label;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
    const char* value = nullptr;
    size_t length = 0;
    // The value belongs to the probe and must be copied before the probe is freed. Its length may
    // include trailing zero bytes, hence the bounded length scan.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value)
        label = QString::fromUtf8(value, int(qstrnlen(value, length)));
    blkid_free_probe(probe);
    return label;
}

// A device node of the device number: the mount's source when it is that
// device, else the kernel's /dev/block/<major>:<minor>.
QString deviceNode(const MountTable::Entry& mount, dev_t device)
{
    for (const QString& candidate :
         {mount.source, QStringLiteral("/dev/block/%1:%2").arg(mount.major).arg(mount.minor)}) {
        struct stat st {};
        if (candidate.startsWith(QLatin1Char('/')) && ::stat(QFile::encodeName(candidate).constData(), &st) == 0 &&
            S_ISBLK(st.st_mode) && st.st_rdev == device)
            return candidate;
    }
    return QString();
}

}  // namespace

// The order of the checks matters. Network mounts usually have major 0 as well, so they and ramfs
// must be recognised before major 0 is taken as Fixed.
DriveInfo::Type DriveInfo::type(const QString& folder)
{
    if (resolved(folder).isEmpty()) return NoRootDir;
    QList<MountTable::Entry> table;
    if (!MountTable::read(table)) return Unknown;
    const MountTable::Entry* mount = mountFor(table, folder);
    if (!mount) return Unknown;
    for (const char* remote : kRemoteTypes)
        if (mount->fsType == QLatin1String(remote)) return Remote;
    if (mount->fsType == QLatin1String("ramfs")) return RamDisk;
    if (mount->major == 0) return Fixed;  // tmpfs, overlays and other virtual file systems
    if (mount->major == kRamDiskMajor) return RamDisk;
    if (mount->major == kScsiCdRomMajor) return CdRom;
    const QString disk = diskFolder(mount->major, mount->minor);
    if (disk.isEmpty()) return Fixed;
    // SCSI type 5 is an optical drive. It is asked first because such drives usually report
    // themselves removable too.
    if (readAttribute(disk + QLatin1String("/device/type")) == QLatin1String("5")) return CdRom;
    if (readAttribute(disk + QLatin1String("/removable")) == QLatin1String("1")) return Removable;
    return Fixed;
}

QString DriveInfo::label(const QString& folder)
{
    QList<MountTable::Entry> table;
    if (!MountTable::read(table)) return QString();
    const MountTable::Entry* mount = mountFor(table, folder);
    if (!mount || mount->major == 0) return QString();
    const dev_t device = makedev(mount->major, mount->minor);
    // The udev links need no read access to the device, which probing the superblock does.
    const QString fromUdev = labelFromUdev(device);
    if (!fromUdev.isEmpty()) return fromUdev;
    const QString node = deviceNode(*mount, device);
    return node.isEmpty() ? QString() : labelFromSuperblock(node);
}

bool DriveInfo::isSubstituted(const QString& folder)
{
    const QString path = resolved(folder);
    if (path.isEmpty()) return false;
    QList<MountTable::Entry> table;
    if (!MountTable::read(table)) return false;
    const MountTable::Entry* mount = MountTable::mountOf(table, path);
    if (!mount) return false;
    const bool mountPoint = mount->mountPoint == path;
    // A link to an ordinary folder, say /d to /home/games, is a substitution. If the link leads to
    // a mount point, the mount itself decides below.
    if (QFileInfo(QDir::cleanPath(QDir(folder).absolutePath())).isSymLink() && !mountPoint) return true;
    if (!mountPoint || mount->root == QLatin1String("/")) return false;
    // A bind mount of a folder: substituted when the file system is mounted
    // elsewhere at or above that folder too (a file system mounted only at
    // a sub-volume, as btrfs does, is a volume of its own).
    for (const MountTable::Entry& other : table) {
        // With a device mounted whole at / and its /srv/data bound to /mnt/d, the root "/" lies
        // above "/srv/data", so /mnt/d is substituted. Sub-volumes "/@" and "/@home" do not
        // contain each other, and a second mount of the same root proves nothing.
        if (&other == mount || other.major != mount->major || other.minor != mount->minor) continue;
        if (MountTable::isAtOrBelow(mount->root, other.root) && other.root != mount->root) return true;
    }
    return false;
}
