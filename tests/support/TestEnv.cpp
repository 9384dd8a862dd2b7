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
