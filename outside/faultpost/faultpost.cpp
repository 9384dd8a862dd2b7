// The crash-report sender stand-in.
//   faultpost /DMP <dump file> /CALUPTIME 0 /APPXML <product element> ...
// Appends one JSON line to <common application data>/Melverin/Quillary/
// faultpost/runs.jsonl: {"arguments": [...], "dump": <the /DMP value>,
// "dumpReadable": <whether this account could open it>, "dumpSize": <bytes
// read>, "dumpSha256": <hex SHA-256 of them>, "uid": <real uid>}.
// Sends nothing anywhere; exits with 0, or 1 when the record cannot be written.
#include "roots/KnownFolders.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    QJsonArray arguments;
    QString dump;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        arguments.append(argument);
        if (argument == QLatin1String("/DMP") && i + 1 < argc) dump = QString::fromLocal8Bit(argv[i + 1]);
    }
    QFile dumpFile(dump);
    const bool readable = !dump.isEmpty() && dumpFile.open(QIODevice::ReadOnly);
    // What a real sender would upload: the dump's bytes.
    const QByteArray bytes = readable ? dumpFile.readAll() : QByteArray();
    const QJsonObject run{{"arguments", arguments},
                          {"dump", dump},
                          {"dumpReadable", readable},
                          {"dumpSize", static_cast<qint64>(bytes.size())},
                          {"dumpSha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
                          {"uid", static_cast<qint64>(getuid())}};

    const QString folder = KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/faultpost");
    if (!QDir().mkpath(folder)) return 1;
    const QByteArray line = QJsonDocument(run).toJson(QJsonDocument::Compact) + '\n';
    // One write of a whole line with O_APPEND: runs at the same time never interleave.
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/runs.jsonl")).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const bool written = ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
    ::close(fd);
    return written ? 0 : 1;
}
