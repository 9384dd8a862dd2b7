#include "SysInfoUtil.h"

#include "sysinfo/SystemInfo.h"
#include "users/UserInfo.h"

namespace {

const QString kUnknownOs = QStringLiteral("Unknown operating system");

}  // namespace

QString SysInfoUtil::getOsName() {
    const QString kernelVersion = SystemInfo::kernelVersion();
    if (SystemInfo::kernelName().isEmpty() || kernelVersion.isEmpty()) return kUnknownOs;

    const QMap<QString, QString> release = SystemInfo::osRelease();
    QString name = release.value(QStringLiteral("PRETTY_NAME")).trimmed();
    if (name.isEmpty()) {
        name = (release.value(QStringLiteral("NAME")) + QLatin1Char(' ') + release.value(QStringLiteral("VERSION")))
                   .trimmed();
    }
    if (name.isEmpty()) name = SystemInfo::kernelName();

    name += QStringLiteral(" (build ") + kernelVersion + QLatin1Char(')');
    switch (SystemInfo::architecture()) {
        case SystemInfo::Architecture::X64: name += QStringLiteral(", 64-bit"); break;
        case SystemInfo::Architecture::X86: name += QStringLiteral(", 32-bit"); break;
        default: break;
    }
    return name;
}

QString SysInfoUtil::getOsVersion() {
    const QString version = SystemInfo::kernelVersion();
    return version.isEmpty() ? kUnknownOs : version;
}

QString SysInfoUtil::getPlatform() { return QStringLiteral("Win"); }

QString SysInfoUtil::getProcessorFamily() { return SystemInfo::processorDescription(); }

QString SysInfoUtil::getSystemType() {
    switch (SystemInfo::architecture()) {
        case SystemInfo::Architecture::X86: return QStringLiteral("32-bit");
        case SystemInfo::Architecture::X64:
        case SystemInfo::Architecture::IA64: return QStringLiteral("64-bit");
        default: return QStringLiteral("Unknown processor");
    }
}

QString SysInfoUtil::getComputerName() { return SystemInfo::fullyQualifiedHostName(); }

QString SysInfoUtil::getComputerDescription() { return SystemInfo::computerDescription(); }

QString SysInfoUtil::getUserName() { return UserInfo::samCompatibleName(); }

QString SysInfoUtil::getUserLocaleName() { return SystemInfo::userLocaleName(); }
