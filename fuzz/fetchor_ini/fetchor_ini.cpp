// The launch settings a downloaded package carries ("fetchor.ini"): whatever
// the file says, a program that is taken lies inside the package and is one
// of its files.
#include "FuzzInput.h"
#include "LaunchSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace {

// A package folder holding bin/setup.sh and setup.exe, made once.
QString package() {
    static const QString folder = [] {
        const QString f = FuzzInput::scratchFile("package");
        QDir().mkpath(f + QStringLiteral("/bin"));
        for (const char* name : {"/bin/setup.sh", "/setup.exe"}) {
            QFile file(f + QLatin1String(name));
            if (file.open(QIODevice::WriteOnly)) file.write("#!\n");
        }
        return QFileInfo(f).canonicalFilePath();
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString folder = package();
    const QString ini = FuzzInput::writeScratch("fetchor.ini", data, size);
    const LaunchSettings s = LaunchSettings::read(ini, folder);
    if (s.exePath == QStringLiteral("0")) {
        if (s.refused && s.autoOpen) std::abort();
        return 0;
    }
    if (s.refused) std::abort();
    const QFileInfo program(folder + QLatin1Char('/') + s.exePath);
    if (!program.isFile() || !program.canonicalFilePath().startsWith(folder + QLatin1Char('/'))) std::abort();
    return 0;
}
