// Test helper: writes REG_DWORD values <prefix>0 .. <prefix><count-1> under
// HKLM\SOFTWARE\Concurrent, one registry change per value, so that a test can
// run several writers at once and check that no change is lost.
// Usage: platform_registry_writer <prefix> <count>
#include "registry/Registry.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: platform_registry_writer <prefix> <count>\n");
        return 2;
    }
    const QString prefix = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    Registry registry(Registry::Hive::LocalMachine);
    for (int i = 0; i < count; ++i) {
        if (registry.writeDWord(QStringLiteral("SOFTWARE\\Concurrent"), prefix + QString::number(i),
                                static_cast<quint32>(i)) != Registry::Status::Ok) {
            std::fprintf(stderr, "%s\n", qPrintable(registry.errorString()));
            return 1;
        }
    }
    return 0;
}
