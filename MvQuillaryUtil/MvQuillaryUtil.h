#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <string>

// Static helpers shared by every Qt-based deliverable: JSON to and from
// variants, splitting concatenated JSON objects, the logging form of message
// maps, file versions and version comparison, signature checks, paths, and
// the per-user import of machine-wide settings. No state, no locks: callable
// from any thread. Failures are reported by results; nothing here throws.
class MvQuillaryUtil {
public:
    // Parses UTF-8 JSON text. out receives the parsed value (also on failure);
    // true only when parsing succeeded and the value is valid (a document that
    // is just null gives false). Objects keep their keys (QVariantMap), arrays
    // become QVariantList, integers stay integers (qlonglong), other numbers
    // doubles, null an invalid QVariant.
    static bool JsonToQVariant(const QString& json, QVariant& out);
    // Parses JSON text into a map: out is empty when the text is not an object
    // or does not parse. Returns the parser's success flag only (an array
    // parses: true with an empty map).
    static bool JsonToQVariantMap(const QString& json, QVariantMap& out);
    // Serialises a variant as compact JSON (map keys sorted; doubles keep a
    // fraction or exponent, "5.0"; an invalid variant is null). On success
    // assigns out and returns true; on failure (a non-finite double, a type
    // with neither a JSON nor a text form) leaves out unchanged and returns false.
    static bool QVariantToJson(const QVariant& value, QString& out);
    static bool validateJson(const QString& json);
    // The top-level JSON objects of text, in order (concatenated objects or an
    // array of objects); an object not closed by the end is not returned.
    static QStringList splitJsonArray(const QString& text);
    // The JSON text of message for the log. In every mode the value of each
    // credential key (isCredentialKey), at any depth, is shown as "***" when
    // not empty. Mode 1 also removes proxy credentials: keys ending with
    // "ProxyPassword" ("Proxy/ProxyPassword"), and "_PROXYPASSWORD" together
    // with its "_PROXYUSERNAME", in the message and in every map or list
    // nested in it (such as "_DATA"). Empty text when serialising fails.
    static QString toLoggingString(const QVariantMap& message, int mode);
    // True for keys that name a credential: those containing "password",
    // "passwd", "token", "secret", "credential" or "signature" (any case),
    // but not an expiry date ("_TOKENEXPIRYDATE").
    static bool isCredentialKey(const QString& key);
    // Text that may hold JSON (unparsed input) with the values of credential
    // keys replaced by "***", also when the value is cut off at the end.
    static QString maskCredentialText(const QString& text);
    static std::string toStdString(int value);

    // The file version "%d.%d.%d.%d" of the file's version resource; empty when
    // it has none.
    static QString GetFileVersion(const QString& filePath);
    // True when version is higher than other; both must have four parts.
    static bool IsVersionHigher(const QString& version, const QString& other);
    // -1, 0 or 1 as a is lower than, equal to or higher than b. The separator
    // is chosen from a alone ("-", else ",", else "_", else "."); both are
    // split on it and the parts compared as unsigned numbers in order (a part
    // that is not a number, or a missing one, counts as 0).
    static int compareVersionParts(const QString& a, const QString& b);
    // 0 when the file exists, its signature verifies and its signer's subject
    // contains "Melverin, Inc"; 2 for a missing file; otherwise the checker's code.
    static uint32_t checkSignature(const QString& filePath);
    // The same check for a file whose SHA-256 the caller computed from the
    // bytes as it wrote them and knows unchanged since (sha256 empty: as
    // above): a detached signature over a SHA-256 messageDigest is checked
    // against sha256 without reading the file again.
    static uint32_t checkSignature(const QString& filePath, const QByteArray& sha256);

    // cleanPath(first + "/" + second), separators returned as "/". "\" counts
    // as a separator too (paths of Windows form): "C:\a\" and "b" give "C:/a/b".
    static QString pathAppend(const QString& first, const QString& second);
    // Resolves a program or shortcut file name; launchPath is set only on success.
    static bool getLaunchPath(const QString& fileName, QString& launchPath);
    // <common application data>/Melverin/SDS/MelverinTrellium.ini; creates
    // the folder when missing.
    static QString getImportSettingsPath();
    // Where this user records that the import was done: <user's application
    // data>/Melverin/ImportedSettings.ini, a file of the user's own (the
    // machine-wide import file is the service's and not writable by users).
    // Same form as the import file: group "UserSettings", key the user name.
    static QString getUserImportRecordPath();
    // False when this user is already listed under "UserSettings" of the
    // user's own import record or of the machine-wide import file.
    static bool NeedImportSettings();
    // The user name key: domain and user joined by "-" (such as CORP-jdoe).
    static QString getUserName();
};
