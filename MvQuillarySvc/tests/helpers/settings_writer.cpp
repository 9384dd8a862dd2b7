// Writes the service's settings file without end, for a test that kills it
// at any moment: fills the keys Crash/Key0 .. Crash/Key19, prints "ready",
// then keeps rewriting them in turn and prints "w" after every write.
#include "SettingManager.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SettingManager settings(false, nullptr);
    constexpr int kKeys = 20;
    const QString padding(256, QLatin1Char('x'));
    for (qint64 round = 0;; ++round) {
        for (int key = 0; key < kKeys; ++key) {
            if (!settings.setValue(QStringLiteral("Crash/Key%1").arg(key), QStringLiteral("v%1-").arg(round) + padding)) {
                std::fprintf(stderr, "write failed\n");
                return 1;
            }
            if (round > 0) {
                std::fputs("w\n", stdout);
                std::fflush(stdout);
            }
        }
        if (round == 0) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}
