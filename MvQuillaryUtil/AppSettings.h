#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

struct AppSettingsTestAccess;

// The per-user settings file of the Qt-based helper programs:
// <user application data>/Melverin/Melverin Quillary.ini (INI, UTF-8).
// Keys ending with "ProxyUsername" or "ProxyPassword" (such as
// "Proxy/ProxyPassword" or "Proxy/User1.ProxyPassword") hold protected
// strings (ProtectedString): value() and setValue() unprotect and protect
// them. No lock: call instance() first from the main thread.
class AppSettings : public QSettings {
public:
    static const QString LoggingLevel;   // "LoggingLevel": 0..5 (LOG_LEVEL)
    static const QString LogSourceInfo;  // "LogSourceInfo": "true" adds file and line to log lines
    static const QString ProxyUsername;  // "Proxy/ProxyUsername" (protected)
    static const QString ProxyPassword;  // "Proxy/ProxyPassword" (protected)

    // The process-wide settings, created and initialised on the first call
    // (which rewrites "Version" and "Locale", repairs "LoggingLevel" and
    // imports from the machine-wide file once per user); later calls sync()
    // first so other processes' changes become visible. Never deleted.
    static AppSettings* instance();
    // Null until the first instance() call.
    static AppSettings* _appSettings;

    ~AppSettings() override;
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // The stored value or defaultValue. For a protected key a non-empty text
    // is unprotected (empty text when that fails, for instance another
    // account's file); an empty text is returned as read.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    // Stores value and writes the file at once. For a protected key the text
    // is stored protected (empty text stays empty; empty text too when
    // protecting fails, never the clear text).
    void setValue(const QString& key, const QVariant& value);
    // The "Locale" value ("de_DE"), empty when unset.
    QString getLocale() const;
    // Imports "LoggingLevel" from source when it holds an integer 0..5;
    // nothing else is imported.
    void mergeSettings(const QSettings& source);

    // True for keys whose values are stored protected.
    static bool isProtectedKey(const QString& key);
    // The supported locale matching systemLocaleName (case-insensitive), in
    // its listed spelling; "en_US" when none matches.
    static QString supportedLocale(const QString& systemLocaleName);
    // The 15 supported locale names, "cs_CZ" .. "zh_TW".
    static QStringList supportedLocales();

private:
    friend struct AppSettingsTestAccess;

    AppSettings();
    explicit AppSettings(const QString& fileName);
    void initialize();
    void mergeSettings();
    static bool ImportValidate(const QString& key, const QVariant& value);
    static bool LoggingLevelValidate(const QVariant& value);

    bool m_initialized = false;
};
