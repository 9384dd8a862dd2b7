#include "UpdaterUtil.h"

#include "UpdaterConfig.h"
#include "UpdaterLog.h"
#include "registry/Registry.h"
#include "versionresource/VersionResource.h"

#include <QFileInfo>

#include <climits>
#include <vector>

const char* const UpdaterUtil::ProductKey = "SOFTWARE\\Melverin\\Melverin Quillary";

namespace {

const int kMaxVersionChars = 259;

// Fields between dots; a trailing dot adds no empty field.
std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

int atoiLike(const std::string& text) {
    const long value = atolLike(text);
    return value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : static_cast<int>(value));
}

}  // namespace

std::string UpdaterUtil::getInstalledVersion() {
    QString version;
    const Registry hklm(Registry::Hive::LocalMachine, Registry::View::Bits32);
    if (hklm.readString(QString::fromLatin1(ProductKey), QStringLiteral("Version"), version) != Registry::Status::Ok)
        return std::string();
    if (version.size() > kMaxVersionChars) return std::string();
    return version.toStdString();
}

bool UpdaterUtil::isServerVersionHigher(const std::string& serverVersion, const std::string& installedVersion) {
    // 1.
    logLine("Compare Version: " + serverVersion + " To: " + installedVersion);
    // 2-5.
    const std::vector<std::string> server = fields(serverVersion);
    const std::vector<std::string> installed = fields(installedVersion);
    if (server.size() != 4 || installed.size() != 4) return false;
    return compareVersions(serverVersion, installedVersion) > 0;
}

int UpdaterUtil::compareVersions(const std::string& a, const std::string& b) {
    const std::vector<std::string> left = fields(a);
    const std::vector<std::string> right = fields(b);
    if (left.size() != 4 || right.size() != 4) return -1;
    for (int i = 0; i < 4; ++i) {
        const int x = atoiLike(left[i]);
        const int y = atoiLike(right[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::string UpdaterUtil::getDownloadedVersion(const std::string& path) {
    // 1.
    if (!QFileInfo(QString::fromStdString(path)).isFile()) {
        UpdaterLog::instance().writeLine("INFO: Installer not downloaded!");
        return std::string();
    }
    // 2-3.
    const QString version = VersionResource::fileVersion(QString::fromStdString(path));
    if (version.isEmpty()) {
        UpdaterLog::instance().writeErrorLine("ERROR: Util::getDownloadedVersion(): Failed to get the file version!");
        return std::string();
    }
    return version.toStdString();
}
