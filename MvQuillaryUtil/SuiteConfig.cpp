#include "SuiteConfig.h"

#include "roots/KnownFolders.h"

#include <QSettings>

QString SuiteConfig::filePath() {
    return KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/suite.ini");
}

QVariant SuiteConfig::value(const QString& key, const QVariant& defaultValue) {
    // A fresh QSettings per call: it compares the file's size and time with
    // what it read before, so an edited file is read again.
    QSettings settings(filePath(), QSettings::IniFormat);
    return settings.value(key, defaultValue);
}

QByteArray SuiteConfig::serverSigningKey() {
    return value(QStringLiteral("Server/SigningKey"), QStringLiteral("5C3E9A71D08B4F26E1A7C9")).toString().toUtf8();
}

QString SuiteConfig::serverAccessId() {
    return value(QStringLiteral("Server/AccessId"), QStringLiteral("A04D7E2B9C61F3850ED4B2")).toString();
}
