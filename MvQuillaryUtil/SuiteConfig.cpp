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
