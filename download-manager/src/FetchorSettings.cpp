/*
 * Reads the suite's settings and puts a built-in default in place of a number that cannot be used.
 * Most numbers share one range-checking helper, while the connection time-out has its own check.
 * The peer address is put together from the current port at each call.
 */
#include "FetchorSettings.h"

#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

namespace {
QString suiteFile() { return KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/suite.ini"); }
}  // namespace

QString FetchorSettings::makerDomain() {
    const QString value = ProfileIni::getString(suiteFile(), QStringLiteral("Download"), QStringLiteral("MakerDomain"),
                                                QStringLiteral("melverin.com"));
    // " Example.COM " and "example.com" thus give the same domain.
    return value.trimmed().toLower();
}

int FetchorSettings::connectTimeoutMs() {
    bool ok = false;
    const int value = ProfileIni::getString(suiteFile(), QStringLiteral("Network"), QStringLiteral("ConnectTimeoutMs"),
                                            QStringLiteral("30000"))
                          .toInt(&ok);
    // Text that is no number or overflows int clears ok, so it gives 30000, as do zero and
    // negative values.
    return ok && value > 0 ? value : 30000;
}

namespace {
int number(const QString& section, const QString& key, int fallback, int low, int high) {
    bool ok = false;
    const int value = ProfileIni::getString(suiteFile(), section, key, QString::number(fallback)).trimmed().toInt(&ok);
    // A value out of range is replaced, not clamped: port 70000 gives 9421, not 65535.
    return ok && value >= low && value <= high ? value : fallback;
}
}  // namespace

int FetchorSettings::peerClientPort() { return number(QStringLiteral("Download"), QStringLiteral("PeerClientPort"), 9421, 1, 65535); }

std::wstring FetchorSettings::peerClientPrefix() {
    return L"http://127.0.0.1:" + std::to_wstring(peerClientPort()) + L"/api?function=serveFile&cid=0&url=";
}

int FetchorSettings::peerInstallerTimeoutMs() {
    // The file holds seconds. The upper limit of 86400 keeps the product at 86,400,000, within a
    // 32-bit int.
    return number(QStringLiteral("Download"), QStringLiteral("PeerInstallerTimeoutSec"), 600, 1, 86400) * 1000;
}

QString FetchorSettings::trustAnchors() {
    return ProfileIni::getString(suiteFile(), QStringLiteral("Trust"), QStringLiteral("CABundle"),
                                 KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/trust/ca.pem"));
}
