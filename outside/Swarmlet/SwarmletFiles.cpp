/*
 * Builds the paths that the client, its installer and the sessions share, all below one common
 * folder, and holds the helpers that read the client's port and append log lines.
 */
#include "SwarmletFiles.h"

#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>

namespace SwarmletFiles {

QString folder() { return KnownFolders::commonAppData() + QStringLiteral("/Swarmlet"); }
QString installedMarker() { return folder() + QStringLiteral("/installed"); }
QString clientIni() { return folder() + QStringLiteral("/client.ini"); }
QString setupIni() { return folder() + QStringLiteral("/setup.ini"); }
QString servedLog() { return folder() + QStringLiteral("/served.log"); }
QString sessionsLog() { return folder() + QStringLiteral("/sessions.log"); }

// Missing, non-numeric or out-of-range text gives 0: 65535 is kept, 65536 is not.
int clientPort() {
    bool ok = false;
    const int port = ProfileIni::getString(clientIni(), QStringLiteral("Client"), QStringLiteral("Port"), QStringLiteral("0")).toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : 0;
}

void appendLine(const QString& file, const QString& line) {
    // Opening a file does not create its folder, which may not exist yet.
    QDir().mkpath(folder());
    QFile f(file);
    if (f.open(QIODevice::Append)) f.write((line + QLatin1Char('\n')).toUtf8());
}

}  // namespace SwarmletFiles
