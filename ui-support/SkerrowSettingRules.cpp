#include "SkerrowSettingRules.h"

#include "LocaleUtils.h"
#include "SkerrowVolumePaths.h"
#include "roots/KnownFolders.h"

#include <QFileInfo>
#include <QDir>

namespace {

bool digitsOnly(const QString& value) {
    for (QChar c : value)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

bool localFolder(const QString& value, int limit, int& code) {
    if (value.size() > limit) {
        code = 1;
        return false;
    }
    if (!SkerrowVolumePaths::isLocalVolumePath(value)) {
        code = 2;
        return false;
    }
    return true;
}

}  // namespace

bool SkerrowSettingRules::isFlag(const QString& value) {
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

bool SkerrowSettingRules::isOn(const QString& value) {
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool SkerrowSettingRules::validate(const QString& key, const QString& value, int& code) {
    if (key == QLatin1String("DownloadManager/Location") || key == QLatin1String("General/InstallLocation"))
        return localFolder(value, 68, code);
    if (key == QLatin1String("General/ContentLocation")) return localFolder(value, 100, code);
    if (key == QLatin1String("General/InstallLanguage"))
        return LocaleUtils::IsInstallLanguageSupported(value.toStdWString());
    if (key == QLatin1String("Shared/Location")) {
        if (value.size() > 150) {
            code = 1;
            return false;
        }
        QString unc;
        const bool exists = SkerrowVolumePaths::isUncPath(value)
                                ? QFileInfo(KnownFolders::fromWindowsPath(value)).isDir()
                                : QDir::isAbsolutePath(value) && QFileInfo(value).isDir();
        if (!exists || !SkerrowVolumePaths::toUncPath(value, unc)) {
            code = 2;
            return false;
        }
        return true;
    }
    if (key == QLatin1String("Shared/UNCLocation")) return SkerrowVolumePaths::isUncPath(value);
    if (key == QLatin1String("General/UseSharedStorage") || key == QLatin1String("General/AutoMigrate") ||
        key == QLatin1String("General/ShowAlert") || key == QLatin1String("General/AutoSelfUpdate") ||
        key == QLatin1String("General/ChainUpdate"))
        return isFlag(value);
    if (key == QLatin1String("General/ClientHeight") || key == QLatin1String("State/ProxyUsernameSize") ||
        key == QLatin1String("State/ProxyPasswordSize"))
        return digitsOnly(value) && value.size() <= 9;
    if (key == QLatin1String("Proxy/ProxyType")) return value == QLatin1String("1") || value == QLatin1String("3");
    if (key == QLatin1String("Proxy/ProxyPortnumber"))
        return value.isEmpty() || (digitsOnly(value) && value.size() <= 5 && value.toInt() <= 65535);
    return true;
}
