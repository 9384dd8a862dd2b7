#include "StartMenuShortcut.h"

#include "DesktopEntry.h"
#include "files/DirectoryHandle.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

const QString StartMenuShortcut::kRegistryKey = QStringLiteral("SOFTWARE\\Melverin\\Melverin Quillary");
const QString StartMenuShortcut::kLocationValue = QStringLiteral("Location");
const QString StartMenuShortcut::kProgramName = QStringLiteral("MelverinTrellium");

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool hasControl(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

QStringList StartMenuShortcut::folderNames() {
    return {QStringLiteral("Melverin"), QStringLiteral("Melverin Quillary")};
}

QString StartMenuShortcut::fileName() {
    return QStringLiteral("Melverin Quillary.desktop");
}

QString StartMenuShortcut::entryPath() {
    return KnownFolders::commonPrograms() + QLatin1Char('/') + folderNames().join(QLatin1Char('/')) + QLatin1Char('/') +
           fileName();
}

QString StartMenuShortcut::entryText(const QString& folder) {
    DesktopEntry entry;
    entry.name = QStringLiteral("Melverin Quillary");
    entry.comment = QStringLiteral("Melverin Quillary");
    entry.program = QDir::cleanPath(folder + QLatin1Char('/') + kProgramName);
    entry.workingFolder = folder;
    // The shell properties of the Windows shortcut, kept for desktops that
    // look for them: no pinning on install, not announced as new.
    entry.extensions = {{QStringLiteral("X-Quillary-StartPinOption"), QStringLiteral("1")},
                        {QStringLiteral("X-Quillary-ExcludeFromShowInNewInstall"), QStringLiteral("true")}};
    return entry.text();
}

StartMenuShortcut::Result StartMenuShortcut::create(QString* error) {
    auto fail = [error](Result result, const QString& why) {
        if (error) *error = why;
        return result;
    };
    const Registry hklm(Registry::Hive::LocalMachine, Registry::View::Bits32);
    QString location;
    const Registry::Status status = hklm.readString(kRegistryKey, kLocationValue, location);
    if (status != Registry::Status::Ok)
        return fail(NoLocation, QStringLiteral("cannot read HKLM\\%1\\%2: %3")
                                    .arg(kRegistryKey, kLocationValue, Registry::statusName(status)));
    if (location.isEmpty()) return fail(BadLocation, QStringLiteral("the install location is empty"));
    if (location.size() > kMaxLocationLength)
        return fail(BadLocation, QStringLiteral("the install location is longer than %1 characters").arg(kMaxLocationLength));
    if (hasControl(location)) return fail(BadLocation, QStringLiteral("the install location holds a control character"));
    const QString folder = KnownFolders::fromWindowsPath(location);
    if (!folder.startsWith(QLatin1Char('/')))
        return fail(BadLocation, QStringLiteral("the install location is not an absolute folder: %1").arg(location));
    const QString program = QDir::cleanPath(folder + QLatin1Char('/') + kProgramName);
    if (!QFileInfo(program).isFile()) return fail(NoProgram, QStringLiteral("no program at %1").arg(program));
    const QString text = entryText(folder);
    if (text.isEmpty()) return fail(BadLocation, QStringLiteral("the install location cannot be written into an entry"));

    const QString programs = KnownFolders::commonPrograms();
    if (!QDir().mkpath(programs)) return fail(WriteFailed, QStringLiteral("cannot make %1").arg(programs));
    int err = 0;
    DirectoryHandle dir = DirectoryHandle::open(programs, err);
    if (!dir.isValid()) return fail(WriteFailed, QStringLiteral("cannot open %1: %2").arg(programs, errnoText(err)));
    for (const QString& name : folderNames()) {
        bool created = false;
        if (!dir.makeFolder(name, 0755, created, err))
            return fail(WriteFailed, QStringLiteral("cannot make %1: %2").arg(dir.pathOf(name), errnoText(err)));
        DirectoryHandle sub = dir.openFolder(name, err);
        if (!sub.isValid())
            return fail(WriteFailed, QStringLiteral("cannot open %1: %2").arg(dir.pathOf(name), errnoText(err)));
        dir = std::move(sub);
    }
    struct stat info {};
    if (dir.statEntry(fileName(), info, err) && !S_ISREG(info.st_mode))
        return fail(WriteFailed, QStringLiteral("%1 is not a regular file").arg(dir.pathOf(fileName())));

    const QString temp = QStringLiteral(".") + fileName() + QStringLiteral(".new-%1").arg(::getpid());
    dir.removeFile(temp, err);
    const int fd = dir.openFile(temp, O_WRONLY | O_CREAT | O_EXCL, 0644, err);
    if (fd < 0) return fail(WriteFailed, QStringLiteral("cannot write %1: %2").arg(dir.pathOf(temp), errnoText(err)));
    const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, text.toUtf8()) && ::fsync(fd) == 0;
    err = errno;
    ::close(fd);
    if (!written) {
        int ignored = 0;
        dir.removeFile(temp, ignored);
        return fail(WriteFailed, QStringLiteral("cannot write %1: %2").arg(dir.pathOf(temp), errnoText(err)));
    }
    if (!dir.rename(temp, fileName(), err)) {
        int ignored = 0;
        dir.removeFile(temp, ignored);
        return fail(WriteFailed, QStringLiteral("cannot replace %1: %2").arg(dir.pathOf(fileName()), errnoText(err)));
    }
    return Written;
}
