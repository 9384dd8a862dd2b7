// Stand-in of the vendor's patch wrapper ("MelverinQuelpatch.exe" by its
// version information). Started as "<options...> /lang L /ServerName S
// /AssetId A", it writes its arguments as a JSON array to "<its path>.ran",
// then does what "<its path>.behaviour" says (JSON): "files" maps absolute
// paths to texts it writes (folders made as needed), "exitCode" (default 0)
// is its result, handed back whole through the result channel (so
// 0x10642, the wrapper's cancel, arrives as it is; the install program keeps
// its low 16 bits). Without a behaviour file it writes nothing and ends with 0.
#include "process/ResultChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

int main(int argc, char** argv) {
    ResultChannel::adopt();
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    QStringList args = app.arguments();
    args.removeFirst();
    QFile ran(self + QStringLiteral(".ran"));
    if (ran.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ran.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact));
    ran.close();
    QFile behaviourFile(self + QStringLiteral(".behaviour"));
    QJsonObject behaviour;
    if (behaviourFile.open(QIODevice::ReadOnly)) behaviour = QJsonDocument::fromJson(behaviourFile.readAll()).object();
    const QJsonObject files = behaviour.value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!QFileInfo(it.key()).isAbsolute()) continue;
        QDir().mkpath(QFileInfo(it.key()).absolutePath());
        QFile out(it.key());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return ResultChannel::finish(1603);
        out.write(it.value().toString().toUtf8());
    }
    const qint64 code = static_cast<qint64>(behaviour.value(QStringLiteral("exitCode")).toDouble(0));
    return ResultChannel::finish(static_cast<int>(static_cast<quint32>(code)));
}
