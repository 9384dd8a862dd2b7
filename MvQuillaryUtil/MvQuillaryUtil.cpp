/*
 * Collects stateless helpers, several of which build on each other. Log text has two routes:
 * toLoggingString walks a parsed map through withoutCredentials, while maskCredentialText works on
 * raw text by pattern; both ask isCredentialKey, so a word added there affects both. JSON work is
 * handed to JsonReader and JsonWriter, and signature checks to CCertificateChecker. The two
 * version comparisons follow different rules for missing parts and are not interchangeable. The
 * import check looks up the result of getUserName in two INI files, so whoever writes those files
 * must use the same key form.
 */
#include "MvQuillaryUtil.h"

#include "AppSettings.h"
#include "CertificateChecker.h"
#include "JsonReader.h"
#include "JsonWriter.h"
#include "Logging.h"
#include "roots/KnownFolders.h"
#include "users/UserInfo.h"
#include "versionresource/VersionResource.h"

#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace {

const QString ProxyPasswordKey = QStringLiteral("_PROXYPASSWORD");
const QString ProxyUserNameKey = QStringLiteral("_PROXYUSERNAME");
const QString UserSettingsGroup = QStringLiteral("UserSettings");

// Removes the proxy password of a message map, and with it the user name
// that goes with it, at every level (mode 1): requests, replies and install
// records carry proxy settings in nested maps ("_DATA", "PROXYINFO") as
// well. Keys ending with "ProxyPassword" are settings keys
// ("Proxy/ProxyPassword", "Proxy/User1.ProxyPassword"). The values of other
// credential keys stay visible as present, never as their value.
QVariant withoutCredentials(const QVariant& value, bool removeProxy) {
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        // The list is a copy, so the caller's message keeps its values; the same holds for the map
        // below.
        for (QVariant& element : list) element = withoutCredentials(element, removeProxy);
        return list;
    }
    if (value.typeId() != QMetaType::QVariantMap) return value;
    QVariantMap map = value.toMap();
    // The user name goes only together with a password: a map holding "_PROXYUSERNAME" alone keeps
    // it.
    if (removeProxy && map.contains(ProxyPasswordKey)) {
        map.remove(ProxyPasswordKey);
        map.remove(ProxyUserNameKey);
    }
    for (auto it = map.begin(); it != map.end();) {
        // Must come before the credential test, which would match "password" in the same key and
        // mask the entry instead of removing it. That masking is what happens in the other modes.
        if (removeProxy && it.key().endsWith(QLatin1String("ProxyPassword"))) {
            // erase returns the following entry, so the increment at the loop's end has to be
            // skipped.
            it = map.erase(it);
            continue;
        }
        if (MvQuillaryUtil::isCredentialKey(it.key())) {
            const QVariant& v = it.value();
            // Empty values stay as they are, so a log shows whether a credential was given at all.
            const bool empty = !v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
            // The whole value is replaced whatever its type, so a map or list under a credential
            // key is not descended into.
            if (!empty) it.value() = QStringLiteral("***");
        } else {
            it.value() = withoutCredentials(it.value(), removeProxy);
        }
        ++it;
    }
    return map;
}

}  // namespace

bool MvQuillaryUtil::JsonToQVariant(const QString& json, QVariant& out) {
    return JsonReader::parse(json, out) && out.isValid();
}

bool MvQuillaryUtil::JsonToQVariantMap(const QString& json, QVariantMap& out) {
    QVariant value;
    const bool ok = JsonReader::parse(json, value);
    out = value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
    return ok;
}

bool MvQuillaryUtil::QVariantToJson(const QVariant& value, QString& out) { return JsonWriter::write(value, out); }

// Follows JsonToQVariant's rule, so the text "null" is rejected although it parses.
bool MvQuillaryUtil::validateJson(const QString& json) {
    QVariant scratch;
    return JsonToQVariant(json, scratch);
}

// Scans once, counting brace depth outside strings; whatever stands between top-level objects is
// ignored. [{"a":1},{"b":{"c":2}}] gives {"a":1} and {"b":{"c":2}}. The pieces are cut out by
// their braces alone and not checked as JSON.
QStringList MvQuillaryUtil::splitJsonArray(const QString& text) {
    QStringList objects;
    int depth = 0;
    qsizetype start = 0;
    bool inString = false;
    int backslashes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // One backslash before the quote (\") keeps the string open; two (\\") are an escaped
            // backslash, so the quote closes it.
            if (backslashes % 2 == 0) inString = !inString;  // an odd count escapes the quote
        } else if (!inString && c == QLatin1Char('{')) {
            if (depth == 0) start = i;
            ++depth;
        } else if (!inString && c == QLatin1Char('}')) {
            // Depth 1 means this brace closes the outermost object, the one that set start. Inner
            // objects close at a greater depth and stay part of it.
            if (depth == 1) objects.append(text.mid(start, i - start + 1));
            --depth;
        }
        // Any other character ends the run, so only backslashes directly before a quote count.
        backslashes = 0;
    }
    return objects;
}

QString MvQuillaryUtil::toLoggingString(const QVariantMap& message, int mode) {
    // Mode 1 drops "Proxy/ProxyPassword", "_PROXYPASSWORD" with its
    // "_PROXYUSERNAME" (also inside the "_DATA" of "SETTINGCHANGE") and the
    // same keys in any other nested map, so no password reaches a log.
    const QVariantMap map = withoutCredentials(message, mode == 1).toMap();
    QString text;
    QVariantToJson(map, text);
    return text;
}

bool MvQuillaryUtil::isCredentialKey(const QString& key) {
    static const char* const kWords[] = {"password", "passwd", "token", "secret", "credential", "signature"};
    // Has to precede the word test, because "_TOKENEXPIRYDATE" also contains "token".
    if (key.contains(QLatin1String("expiry"), Qt::CaseInsensitive)) return false;
    for (const char* word : kWords)
        if (key.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
    return false;
}

// The pattern captures key, separator and value; only the value is exchanged. {"token":"ab","n":1}
// becomes {"token":"***","n":1}, and a bare value such as 123 is also replaced by the quoted form.
QString MvQuillaryUtil::maskCredentialText(const QString& text) {
    // "key": value, where value is a string (possibly unterminated) or a bare word.
    static const QRegularExpression pair(
        QStringLiteral(R"re("((?:[^"\\]|\\.)*)"(\s*:\s*)("(?:[^"\\]|\\.)*"?|[^,}\]\s]+))re"));
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = pair.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // last is not moved here, so the skipped pair is copied unchanged with the next piece of
        // text.
        if (!isCredentialKey(match.captured(1))) continue;
        out += text.mid(last, match.capturedStart(3) - last);
        out += QStringLiteral("\"***\"");
        last = match.capturedEnd(3);
    }
    out += text.mid(last);
    return out;
}

std::string MvQuillaryUtil::toStdString(int value) { return std::to_string(value); }

QString MvQuillaryUtil::GetFileVersion(const QString& filePath) { return VersionResource::fileVersion(filePath); }

int MvQuillaryUtil::compareVersionParts(const QString& a, const QString& b) {
    QChar sep = QLatin1Char('.');
    // The order of this list sets the precedence when a holds several of these characters.
    for (QChar c : {QLatin1Char('-'), QLatin1Char(','), QLatin1Char('_')})
        if (a.contains(c)) {
            sep = c;
            break;
        }
    const QStringList pa = a.split(sep), pb = b.split(sep);
    const qsizetype n = std::max(pa.size(), pb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qulonglong x = i < pa.size() ? pa[i].toULongLong() : 0;
        const qulonglong y = i < pb.size() ? pb[i].toULongLong() : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool MvQuillaryUtil::IsVersionHigher(const QString& version, const QString& other) {
    if (version == other) return false;
    const QStringList mine = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList theirs = other.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (mine.size() != 4 || theirs.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        const int a = mine.at(i).toInt(nullptr, 10);  // no number counts as 0
        const int b = theirs.at(i).toInt(nullptr, 10);
        if (b < a) return true;
        if (a < b) return false;
    }
    return false;
}

uint32_t MvQuillaryUtil::checkSignature(const QString& filePath) { return checkSignature(filePath, QByteArray()); }

uint32_t MvQuillaryUtil::checkSignature(const QString& filePath, const QByteArray& sha256) {
    if (filePath.isEmpty() || !QFileInfo::exists(filePath)) return 2;  // ERROR_FILE_NOT_FOUND
    CCertificateChecker checker(filePath.toStdWString(), sha256);
    const uint32_t trust = static_cast<uint32_t>(checker.verifyCertificates());
    if (trust != 0) {
        QYLOG(ERROR, QStringLiteral("MvQuillaryUtil::checkSignature: file (%1) is not authenticated by Melverin with "
                                    "error (%2)")
                         .arg(filePath)
                         .arg(trust));
        return trust;
    }
    // Asked only after the signature has verified, because a signer's name in an unverified
    // signature proves nothing. Either step may supply the returned code; the log tells which one
    // failed.
    const uint32_t signer = checker.isSignedBySubjectName(L"Melverin, Inc");
    if (signer != 0) {
        QYLOG(ERROR,
              QStringLiteral("MvQuillaryUtil::checkSignature: file (%1) is not signed by name 'Melverin, Inc'").arg(filePath));
        return signer;
    }
    return 0;
}

// An absolute second part still lands below first: "/a" and "/b" give "/a/b". cleanPath resolves
// "..", so "/a/b" and "../c" give "/a/c". An empty first makes the result absolute.
QString MvQuillaryUtil::pathAppend(const QString& first, const QString& second) {
    // Paths of this system may come in Windows form: "\" separates as well.
    QString joined = first + QLatin1Char('/') + second;
    joined.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(joined);
}

// The first existing candidate wins: the name as given (a relative one is tried against the
// current directory), then the user's programs folder, then the common one, each directly before
// its "Melverin" subfolder.
bool MvQuillaryUtil::getLaunchPath(const QString& fileName, QString& launchPath) {
    if (fileName.isEmpty()) return false;
    QStringList candidates{fileName};
    for (const QString& folder : {KnownFolders::userPrograms(), KnownFolders::commonPrograms()}) {
        // With an empty folder the candidate would turn into a path at the file system's root.
        if (folder.isEmpty()) continue;
        candidates << folder + QLatin1Char('/') + fileName
                   << folder + QStringLiteral("/Melverin/") + fileName;
    }
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            launchPath = candidate;
            return true;
        }
    }
    return false;
}

QString MvQuillaryUtil::getImportSettingsPath() {
    const QString commonAppData = KnownFolders::commonAppData();
    // Callers must expect an empty path; listsUser takes it as "not listed".
    if (commonAppData.isEmpty()) return QString();
    const QString folder = commonAppData + QStringLiteral("/Melverin/SDS");
    // The result is not checked, so the returned path does not prove that the folder exists.
    QDir().mkpath(folder);
    return folder + QStringLiteral("/MelverinTrellium.ini");
}

QString MvQuillaryUtil::getUserImportRecordPath() {
    return KnownFolders::userAppData() + QStringLiteral("/Melverin/ImportedSettings.ini");
}

namespace {

// True when the file's "UserSettings" group has the key userName (case-sensitive).
bool listsUser(const QString& path, const QString& userName) {
    if (path.isEmpty()) return false;
    QSettings file(path, QSettings::IniFormat);
    // Picks up entries that another process has written since this process last read the file.
    file.sync();
    file.beginGroup(UserSettingsGroup);
    // A missing file or group has no keys and so lists nobody.
    return file.childKeys().contains(userName, Qt::CaseSensitive);
}

}  // namespace

bool MvQuillaryUtil::NeedImportSettings() {
    const QString userName = getUserName();
    // Without a name no entry can be looked up, so the import counts as still needed.
    if (userName.isEmpty()) return true;
    // The user's own record comes first; when it lists the user, getImportSettingsPath is not
    // called and creates no folder.
    return !listsUser(getUserImportRecordPath(), userName) && !listsUser(getImportSettingsPath(), userName);
}

QString MvQuillaryUtil::getUserName() {
    QString name = UserInfo::samCompatibleName();
    // Backslashes are unsuited to QSettings key names, and this text is used as one.
    name.replace(QLatin1Char('\\'), QLatin1Char('-'));
    return name;
}
