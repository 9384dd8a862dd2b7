/*
 * Prepares a directory only the service's account can use, copies files into it, verifies a
 * program's signature and starts that program from its open file. The steps build on each other:
 * the folder must be private before anything is copied, and openVerified hands over an open
 * ProgramFile that start needs until the child is forked. Functions that can fail return false and
 * put a readable reason in error.
 */
#include "SelfUpdateStaging.h"

#include "CertificateChecker.h"
#include "MvQuillarySvcUtil.h"
#include "process/ChildReset.h"
#include "process/ProgramFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace {

// openVerified demands this signer on top of a valid signature.
const wchar_t kVendorSubject[] = L"Melverin, Inc";

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// For example, 26 becomes "0x1a".
QString hex(uint32_t code) { return QStringLiteral("0x") + QString::number(code, 16); }

// write may take only part of the data, so the loop advances by what was taken: 4096 of 65536
// bytes leaves 61440. An interrupted call is repeated, while a result of 0 counts as failure so
// the loop cannot spin.
bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// What the started child needs, made before the fork: the child then calls
// only async-signal-safe functions.
struct ChildPlan {
    int programFd = -1;
    QByteArray argv0;
    // The second entry stays null as the end mark that exec requires. The first points into argv0,
    // which must not change after it is set.
    char* argv[2] = {nullptr, nullptr};
};

[[noreturn]] void execProgram(const ChildPlan& plan) {
    ChildReset::apply();
    // Executes the open descriptor rather than a path, so replacing the file under that name has
    // no effect. It returns only on failure.
    fexecve(plan.programFd, plan.argv, environ);
    _exit(127);  // never run anything else than the checked file
}

}  // namespace

QString SelfUpdateStaging::folder() { return MvQuillarySvcUtil::getDataPath() + QStringLiteral("SelfUpdate"); }

bool SelfUpdateStaging::preparePrivateFolder(const QString& folder, QString& error) {
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent)) {
        error = QStringLiteral("cannot create %1").arg(parent);
        return false;
    }
    const QByteArray native = QFile::encodeName(folder);
    // An existing entry is accepted for now. If it is a link, the open below refuses it; if it is
    // a directory, its owner and mode are checked.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("cannot create %1: %2").arg(folder, errnoText(errno));
        return false;
    }
    // Opened without following a link, so the checks and the chmod concern
    // the same directory.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("%1 is not a directory of its own: %2").arg(folder, errnoText(errno));
        return false;
    }
    struct stat info {};
    // A folder of another account is refused, since its owner could undo any restriction. Our own
    // folder with, say, mode 0755 is simply tightened to 0700.
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
        error = QStringLiteral("cannot inspect %1: %2").arg(folder, errnoText(errno));
    } else if (info.st_uid != geteuid()) {
        ok = false;
        error = QStringLiteral("%1 belongs to another account (uid %2)").arg(folder).arg(info.st_uid);
    } else if ((info.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        ok = false;
        error = QStringLiteral("cannot restrict %1: %2").arg(folder, errnoText(errno));
    }
    ::close(fd);
    return ok;
}

bool SelfUpdateStaging::copyFile(const QString& source, const QString& target, mode_t mode, QString& error) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
        return false;
    }
    const QByteArray native = QFile::encodeName(target);
    // O_EXCL makes this fail if anything, even a link, already has the target's name, so callers
    // remove old files first.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = QStringLiteral("cannot create %1: %2").arg(target, errnoText(errno));
        return false;
    }
    bool ok = fchmod(fd, mode) == 0;  // exactly mode, whatever the umask
    while (ok && !in.atEnd()) {
        // Reads up to 65536 bytes, so 100000 bytes take two rounds (65536 and 34464). An empty
        // chunk before the end means a read error and stops the loop.
        const QByteArray chunk = in.read(1 << 16);
        ok = !chunk.isEmpty() && writeAll(fd, chunk.constData(), chunk.size());
    }
    ok = ok && in.error() == QFileDevice::NoError && fsync(fd) == 0;
    // Saved before close can change errno.
    const int writeError = errno;
    // close stands first so that it runs even when ok is already false; its own failure also
    // counts.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        error = QStringLiteral("cannot write %1: %2").arg(target, errnoText(writeError));
        ::unlink(native.constData());
    }
    return ok;
}

// On success code is 0 and file stays open for the caller to close. On failure file is not left
// open, and code holds the errno of the open or the checker's result.
bool SelfUpdateStaging::openVerified(const QString& program, ProgramFile& file, uint32_t& code, QString& error) {
    int openError = 0;
    if (!file.open(program, openError)) {
        code = static_cast<uint32_t>(openError);
        error = QStringLiteral("cannot open %1 as a program: %2").arg(program, errnoText(openError));
        return false;
    }
    CCertificateChecker checker(file.contentPath().toStdWString(), (program + QStringLiteral(".p7s")).toStdWString());
    code = static_cast<uint32_t>(checker.verifyCertificates());
    if (code != 0) {
        error = QStringLiteral("the signature of %1 does not verify (%2)").arg(program, hex(code));
        file.close();
        return false;
    }
    // A signature that verifies could still belong to someone else, so the signer's name is
    // checked as well; 0 means it matches.
    code = checker.isSignedBySubjectName(kVendorSubject);
    if (code != 0) {
        error = QStringLiteral("%1 is not signed by the vendor (%2)").arg(program, hex(code));
        file.close();
        return false;
    }
    return true;
}

void SelfUpdateStaging::start(QProcess& process, const ProgramFile& file) {
    // Shared with the modifier stored in process, because the plan must outlive this function. It
    // is filled completely before the fork, so the child has nothing to allocate.
    auto plan = std::make_shared<ChildPlan>();
    plan->programFd = file.fd();
    plan->argv0 = QFile::encodeName(file.path());
    plan->argv[0] = plan->argv0.data();
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child before QProcess would execute the program itself. execProgram never
    // returns, so the path passed to start below is not what gets executed.
    process.setChildProcessModifier([plan] { execProgram(*plan); });
    process.start(file.path(), QStringList(), QIODevice::ReadWrite);
}
