#include "UploadSettings.h"

#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

#include <QFile>

namespace {

QString suiteFile() { return KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/suite.ini"); }

std::int64_t number(const char* section, const char* key, std::int64_t fallback, std::int64_t low, std::int64_t high) {
    bool ok = false;
    const qlonglong value = ProfileIni::getString(suiteFile(), QString::fromLatin1(section), QString::fromLatin1(key),
                                                  QString::number(fallback))
                                .trimmed()
                                .toLongLong(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

}  // namespace

std::string UploadSettings::builtInEndpoint() {
    return std::string("https://") + QUILLARY_ANALYTICS_HOST + "/kxo/v1/analytics/upload";
}

UploadSettings UploadSettings::load(const std::string& endpoint) {
    UploadSettings settings;
    settings.endpoint = endpoint.empty() ? builtInEndpoint() : endpoint;
    const QString bundle =
        ProfileIni::getString(suiteFile(), QStringLiteral("Network"), QStringLiteral("TlsCABundle"), QString()).trimmed();
    settings.caBundle = QFile::encodeName(bundle).toStdString();
    settings.connectTimeoutMs = static_cast<long>(number("Network", "ConnectTimeoutMs", 30000, 1, 3600000));
    settings.stallTimeoutMs = static_cast<long>(number("Network", "TransferTimeoutMs", 60000, 1, 3600000));
    settings.uploadTimeoutMs = static_cast<long>(number("Analytics", "UploadTimeoutMs", 300000, 1, 86400000));
    settings.maxFileBytes = number("Analytics", "MaxFileBytes", 64LL << 20, 0, 1LL << 40);
    return settings;
}
