// Test helper of the crash handler: a program that installs it as the
// service does and then crashes.
//   crash_service <program folder> <mode> [<userId> <locale>]
// sets the program folder (where "MvQuillarySvc" and "faultpost" are),
// installs the handler with the service's settings, gives the context the
// registration (userId, locale) when given, then, by mode:
//   segv   raises SIGSEGV        fault  stores to an unmapped address
//   abort  calls abort()         throw  throws what nothing catches
//   exit   ends normally
// Like the service's main, it runs as the crash reporter when started with
// FWXWrapper::kReporterSwitch.
#include "FWXWrapper.h"
#include "SettingManager.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int exitCode = 0;
    if (FWXWrapper::runReporterIfAsked(argc, argv, exitCode)) return exitCode;
    if (argc < 3) return 2;
    QCoreApplication app(argc, argv);
    FWXWrapper::setProgramFolder(QString::fromLocal8Bit(argv[1]));
    SettingManager settings(false, nullptr);
    FWXWrapper::install(&settings);
    if (argc >= 5) FWXWrapper::context().setRegistration(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));

    const char* mode = argv[2];
    if (std::strcmp(mode, "segv") == 0) std::raise(SIGSEGV);
    if (std::strcmp(mode, "abort") == 0) std::abort();
    if (std::strcmp(mode, "fault") == 0) {
        volatile int* unmapped = reinterpret_cast<volatile int*>(std::strtoul("16", nullptr, 10));
        *unmapped = 1;
    }
    if (std::strcmp(mode, "throw") == 0) throw static_cast<std::uint32_t>(0xC0000008u);
    return std::strcmp(mode, "exit") == 0 ? 0 : 3;
}
