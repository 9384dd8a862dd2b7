/*
 * Keeps the per-user INI settings and gives the process one shared object for them. The first
 * instance() call creates that object and runs initialize(), which refreshes version and locale,
 * repairs the logging level and then imports a level from another settings file if that is still
 * due; later calls reread the file. Callers must use this class's own value() and setValue(): they
 * hide the non-virtual QSettings ones, so access through a plain QSettings reference skips the
 * conversion of protected keys.
 */
#include "AppSettings.h"

#include "MvQuillaryInfo.h"
#include "MvQuillaryUtil.h"
#include "ProtectedString.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

const QString AppSettings::LoggingLevel = QStringLiteral("LoggingLevel");
const QString AppSettings::LogSourceInfo = QStringLiteral("LogSourceInfo");
const QString AppSettings::ProxyUsername = QStringLiteral("Proxy/ProxyUsername");
const QString AppSettings::ProxyPassword = QStringLiteral("Proxy/ProxyPassword");

AppSettings* AppSettings::_appSettings = nullptr;

namespace {
const int DefaultLoggingLevel = 2;  // INFO
}

AppSettings::AppSettings()
    : AppSettings(KnownFolders::userAppData() + QLatin1Char('/') + MvQuillaryInfo::CompanyName + QLatin1Char('/') +
                  MvQuillaryInfo::ApplicationName + QStringLiteral(".ini")) {}

AppSettings::AppSettings(const QString& fileName) : QSettings(fileName, QSettings::IniFormat) {}

AppSettings::~AppSettings() = default;

AppSettings* AppSettings::instance() {
    if (!_appSettings) {
        // The pointer is set before initialize() runs, so an instance() call made from inside it
        // would get this object instead of creating a second one.
        _appSettings = new AppSettings();
        _appSettings->initialize();
    } else {
        _appSettings->sync();
    }
    return _appSettings;
}

void AppSettings::initialize() {
    // Qt 6 reads and writes INI files as UTF-8: nothing to set for step 1.
    QSettings update(KnownFolders::applicationFolder() + QStringLiteral("/update.ini"), QSettings::IniFormat);
    // Without an update.ini or its version entry this is an empty text, which then replaces the
    // stored Version.
    const QString version = update.value(QStringLiteral("Update/version")).toString();
    MvQuillaryInfo::ApplicationVersion = version;
    setValue(QStringLiteral("Version"), version);

    setValue(QStringLiteral("Locale"), supportedLocale(QLocale::system().name()));

    // A missing level reads as -1 and a stored 7 lies above 5, so both become 2. This comes before
    // mergeSettings(), so a valid imported level has the last word.
    const int level = QSettings::value(LoggingLevel, -1).toString().toInt();
    if (level < 0 || level > 5) setValue(LoggingLevel, DefaultLoggingLevel);

    mergeSettings();
    sync();
    m_initialized = true;
}

void AppSettings::mergeSettings() {
    if (!MvQuillaryUtil::NeedImportSettings()) return;
    const QString importPath = MvQuillaryUtil::getImportSettingsPath();
    const QString userName = MvQuillaryUtil::getUserName();
    if (importPath.isEmpty() || userName.isEmpty()) return;  // nowhere to import from, no key to record
    QSettings import(importPath, QSettings::IniFormat);
    // The record below is written whether or not this call took over a level.
    mergeSettings(import);
    // Recorded where this user may write, so the import happens once; also
    // in the machine-wide file where this account may write it (an
    // administrator's), as tools that read that list expect.
    const QString entry = QDir::toNativeSeparators(fileName());
    // The user's own record is written first. Neither write has its status checked, so a refused
    // write to the import file does not stop the start.
    for (const QString& path : {MvQuillaryUtil::getUserImportRecordPath(), importPath}) {
        if (path != importPath) QDir().mkpath(QFileInfo(path).absolutePath());
        QSettings record(path, QSettings::IniFormat);
        record.beginGroup(QStringLiteral("UserSettings"));
        record.setValue(userName, entry);
        record.endGroup();
        record.sync();
    }
}

void AppSettings::mergeSettings(const QSettings& source) {
    if (!source.contains(LoggingLevel)) return;
    const QVariant level = source.value(LoggingLevel);
    if (ImportValidate(LoggingLevel, level)) setValue(LoggingLevel, level);
}

bool AppSettings::ImportValidate(const QString& key, const QVariant& value) {
    return key == LoggingLevel && LoggingLevelValidate(value);
}

bool AppSettings::LoggingLevelValidate(const QVariant& value) {
    // toInt() returns 0 for text such as "abc", and 0 is a valid level, so ok must be tested along
    // with the range.
    bool ok = false;
    const int level = value.toInt(&ok);
    return ok && level >= 0 && level <= 5;
}

// The comparison is case-sensitive: a new secret key must end with exactly one of these spellings
// to be stored protected.
bool AppSettings::isProtectedKey(const QString& key) {
    return key.endsWith(QLatin1String("ProxyUsername")) || key.endsWith(QLatin1String("ProxyPassword"));
}

QVariant AppSettings::value(const QString& key, const QVariant& defaultValue) const {
    const QVariant stored = QSettings::value(key, defaultValue);
    if (!isProtectedKey(key)) return stored;
    const QString text = stored.toString();
    // setValue() stores an empty secret as plain empty text, so there is nothing to unprotect
    // here.
    if (text.isEmpty()) return stored;
    return ProtectedString::unprotect(text);
}

void AppSettings::setValue(const QString& key, const QVariant& value) {
    if (isProtectedKey(key)) {
        const QString text = value.toString();
        QSettings::setValue(key, text.isEmpty() ? QString() : ProtectedString::protect(text));
    } else {
        QSettings::setValue(key, value);
    }
    // The singleton is never deleted, so nothing else would write the file
    // before the process ends.
    sync();
}

QString AppSettings::getLocale() const { return QSettings::value(QStringLiteral("Locale"), QString()).toString(); }

QStringList AppSettings::supportedLocales() {
    return {QStringLiteral("cs_CZ"), QStringLiteral("de_DE"), QStringLiteral("en_US"), QStringLiteral("es_ES"),
            QStringLiteral("fr_FR"), QStringLiteral("hu_HU"), QStringLiteral("it_IT"), QStringLiteral("ja_JP"),
            QStringLiteral("ko_KR"), QStringLiteral("pl_PL"), QStringLiteral("pt_BR"), QStringLiteral("pt_PT"),
            QStringLiteral("ru_RU"), QStringLiteral("zh_CN"), QStringLiteral("zh_TW")};
}

QString AppSettings::supportedLocale(const QString& systemLocaleName) {
    for (const QString& name : supportedLocales()) {
        // The whole name must match, not just the language: "DE_de" gives "de_DE", but "de_AT"
        // ends at "en_US".
        if (name.compare(systemLocaleName, Qt::CaseInsensitive) == 0) return name;
    }
    return QStringLiteral("en_US");
}
