#include "FetchorSettings.h"

#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

namespace {
QString suiteFile() { return KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/suite.ini"); }
}  // namespace

QString FetchorSettings::makerDomain() {
    const QString value = ProfileIni::getString(suiteFile(), QStringLiteral("Download"), QStringLiteral("MakerDomain"),
                                                QStringLiteral("melverin.com"));
    return value.trimmed().toLower();
}

int FetchorSettings::connectTimeoutMs() {
    bool ok = false;
    const int value = ProfileIni::getString(suiteFile(), QStringLiteral("Network"), QStringLiteral("ConnectTimeoutMs"),
                                            QStringLiteral("30000"))
                          .toInt(&ok);
    return ok && value > 0 ? value : 30000;
}
