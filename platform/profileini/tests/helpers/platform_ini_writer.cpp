// Test helper: writes keys <prefix>0 .. <prefix><count-1> into section "Shared"
// of an INI file, one profile write per key, so that a test can run several
// writers at once and check that no write is lost.
// Usage: platform_ini_writer <file> <prefix> <count>
#include "profileini/ProfileIni.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: platform_ini_writer <file> <prefix> <count>\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        QString error;
        if (!ProfileIni::writeString(file, QStringLiteral("Shared"), prefix + QString::number(i), QString::number(i),
                                     ProfileIni::NewFileEncoding::Utf16LE, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    return 0;
}
