#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestEnv {

QString root() { return qEnvironmentVariable("QUILLARY_ROOT"); }

QString home() { return qEnvironmentVariable("HOME"); }

QString binDir() {
    QString dir = qEnvironmentVariable("QUILLARY_BIN_DIR");
    return dir.isEmpty() ? QString::fromLocal8Bit(QUILLARY_TEST_BIN_DIR) : dir;
}

QString sourceDir() {
    QString dir = qEnvironmentVariable("QUILLARY_SOURCE_DIR");
    return dir.isEmpty() ? QString::fromLocal8Bit(QUILLARY_TEST_SOURCE_DIR) : dir;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

long ownerOfNewFile(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat info {};
    const int statResult = fstat(fd, &info);
    ::close(fd);
    return statResult == 0 ? static_cast<long>(info.st_uid) : -1;
}

ProcessResult run(const QString& program, const QStringList& args, int timeoutMs,
                  const QByteArray& input) {
    ProcessResult result;
    QProcess process;
    process.start(program, args);
    result.started = process.waitForStarted(10000);
    if (!result.started) return result;
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

}  // namespace TestEnv

#include <pwd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

namespace TestEnv {

namespace {

// Runs fn on a thread of its own whose real, effective and saved ids are
// uid/gid: the raw system calls change the calling thread only.
template <typename Fn>
int onThreadAs(unsigned uid, unsigned gid, Fn fn) {
    if (::geteuid() != 0) return -1;
    int result = -1;
    std::thread worker([&] {
        if (::syscall(SYS_setresgid, gid, gid, gid) != 0 || ::syscall(SYS_setresuid, uid, uid, uid) != 0) return;
        result = fn();
    });
    worker.join();
    return result;
}

bool addressOf(const QString& path, sockaddr_un& address) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return false;
    address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

}  // namespace

unsigned nobodyUid() {
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

unsigned nobodyGid() {
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_gid : 65534;
}

void openRootToOthers() {
    for (QString dir = root(); dir != "/" && dir != "/tmp" && !dir.isEmpty(); dir = QFileInfo(dir).absolutePath())
        ::chmod(QFile::encodeName(dir).constData(), 0755);
}

int connectAs(unsigned uid, unsigned gid, const QString& path) {
    sockaddr_un address{};
    if (!addressOf(path, address)) return -1;
    return onThreadAs(uid, gid, [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    });
}

int listenAs(unsigned uid, unsigned gid, const QString& path) {
    sockaddr_un address{};
    if (!addressOf(path, address)) return -1;
    return onThreadAs(uid, gid, [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    });
}

}  // namespace TestEnv
