// Stand-in for the peer-assisted client's installer ("SwarmletSetup.exe"):
// installs the client by writing the installed marker. setup.ini
// ([Setup] HangSeconds) makes it wait first, as an installer that hangs.
#include "SwarmletFiles.h"
#include "profileini/ProfileIni.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <thread>

int main() {
    const int hang = ProfileIni::getString(SwarmletFiles::setupIni(), QStringLiteral("Setup"), QStringLiteral("HangSeconds"),
                                           QStringLiteral("0")).toInt();
    if (hang > 0) std::this_thread::sleep_for(std::chrono::seconds(hang));
    QDir().mkpath(SwarmletFiles::folder());
    QFile marker(SwarmletFiles::installedMarker());
    return marker.open(QIODevice::WriteOnly) ? 0 : 1;
}
