// The UI settings file as the user's account (or a damaged disk) can leave
// it: the encoding check and conversion, every key read back (credentials
// through their stored length), validation of what is read, and an import
// of the same bytes as a settings file. Everything happens below a scratch
// folder that stands for the machine and the home folder; the load that
// creates the folders a file names is left out, as it would create folders
// the input names anywhere.
#include "CSkerrowSettingsImp.h"
#include "FuzzInput.h"
#include "SkerrowVolumePaths.h"
#include "VersionNumber.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace {

const char* const kKeys[] = {
    "DownloadManager/Location", "General/InstallLocation", "General/InstallLanguage", "General/ContentLocation",
    "General/UseSharedStorage", "Shared/Location", "Shared/UNCLocation", "General/AutoMigrate",
    "General/EnableAppAlertWindow", "General/ShowAlert", "General/AutoSelfUpdate", "General/AppVersion",
    "General/ClientHeight", "General/Locale", "General/ChainUpdate", "Proxy/ProxyType", "Proxy/ProxyHostname",
    "Proxy/ProxyPortnumber", "Proxy/ProxyUsername", "Proxy/ProxyPassword", "General/UpdateLastCheck",
    "General/UpdateCheckInterval", "General/UIRefreshTimeInterval", "State/ProxyUsernameSize",
    "State/ProxyPasswordSize", "State/ShowTour", "General/PrivacyPolicyLevel", "State/DeploymentImported", "NoSlash",
};

CSkerrowSettingsImp& store(const CSkerrowSettingsImp::Places& places) {
    static CSkerrowSettingsImp* settings = [&] {
        const QByteArray base = QFile::encodeName(QFileInfo(places.settingsFile).absolutePath() + "/..");
        setenv("QUILLARY_ROOT", (base + "/root").constData(), 1);
        setenv("HOME", (base + "/home").constData(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/home/.config").constData(), 1);
        setenv("XDG_DATA_HOME", (base + "/home/.local/share").constData(), 1);
        return new CSkerrowSettingsImp(places);
    }();
    return *settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CSkerrowSettingsImp::Places places;
    places.settingsFile = FuzzInput::scratchFile("settings/MelverinTrellium.ini");
    places.deploymentFile = FuzzInput::scratchFile("none/MelverinTrellium.ini");
    places.companyFolder = FuzzInput::scratchFile("none");
    CSkerrowSettingsImp& settings = store(places);

    QDir().mkpath(QFileInfo(places.settingsFile).absolutePath());
    FuzzInput::writeScratch("settings/MelverinTrellium.ini", data, size);
    settings.ensureUnicodeFile(places.settingsFile);
    for (const char* key : kKeys) {
        QString value;
        if (settings.readValue(QLatin1String(key), value)) {
            int code = 0;
            settings.validateSetting(QLatin1String(key), value, code);
            QString unc;
            SkerrowVolumePaths::toUncPath(value, unc);
            // The version check of the load.
            if (VersionNumber::isValid(value)) VersionNumber::compare(value, QStringLiteral("6.2.0.0"));
        }
        settings.getValue(QLatin1String(key), value);
    }
    const QString imported = FuzzInput::writeScratch("import.ini", data, size);
    settings.importSettings(imported);
    QFile::remove(places.settingsFile + ".unconverted");
    return 0;
}
