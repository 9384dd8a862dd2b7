#include "updates/ChainUpdatesReader.h"

#include "profileini/ProfileIni.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

std::wstring text(const QJsonValue& v)
{
    if (v.isString()) return v.toString().toStdWString();
    if (v.isDouble()) return v.toVariant().toString().toStdWString();
    if (v.isBool()) return v.toBool() ? L"true" : L"false";
    return {};
}

std::vector<std::wstring> texts(const QJsonValue& v)
{
    std::vector<std::wstring> out;
    if (v.isArray())
        for (const QJsonValue& item : v.toArray()) out.push_back(text(item));
    else if (v.isString())
        out.push_back(v.toString().toStdWString());
    return out;
}

std::wstring compact(const QJsonValue& v)
{
    if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)).toStdWString();
    if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)).toStdWString();
    // A plain value is written as its JSON text.
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2)).toStdWString();
}

uint32_t sizeOf(const QJsonValue& v)
{
    double d = v.isString() ? v.toString().toDouble() : v.toDouble();
    if (!(d > 0)) return 0;
    return d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

}  // namespace

const wchar_t* ChainUpdatesReader::ResultName(Result result)
{
    switch (result) {
    case Ok: return L"ok";
    case NoFile: return L"no file";
    case Damaged: return L"damaged file";
    case NoEntry: return L"no entry";
    case NotJson: return L"entry is not JSON";
    case NotObject: return L"entry is not a JSON object";
    }
    return L"unknown";
}

ChainUpdatesReader::Result ChainUpdatesReader::CheckFile(const std::wstring& path)
{
    const QFileInfo info(qs(path));
    if (path.empty() || !info.exists() || !info.isFile()) return NoFile;
    if (info.size() > kMaxFileBytes) return Damaged;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) return NoFile;
    const QByteArray head = file.read(2);
    const bool utf16 = head == QByteArray("\xff\xfe", 2) || head == QByteArray("\xfe\xff", 2);
    if (utf16 && info.size() % 2 != 0) return Damaged;
    return Ok;
}

std::wstring ChainUpdatesReader::ReadIniText(const std::wstring& path, const std::wstring& section,
                                             const std::wstring& key, const std::wstring& defaultValue)
{
    if (CheckFile(path) != Ok) return defaultValue;
    return ProfileIni::getString(qs(path), qs(section), qs(key), qs(defaultValue)).toStdWString();
}

ChainUpdatesReader::Result ChainUpdatesReader::Read(const std::wstring& path, const std::wstring& identifier,
                                                    UpdateRecord& record)
{
    const Result file = CheckFile(path);
    if (file != Ok) return file;
    if (identifier.empty()) return NoEntry;
    const std::wstring value = ReadIniText(path, L"UPDATES", identifier, L"");
    if (value.empty()) return NoEntry;
    return ParseRecord(value, record);
}

bool ChainUpdatesReader::ReadUpdateRecord(const std::wstring& path, const std::wstring& identifier,
                                          UpdateRecord& record)
{
    return Read(path, identifier, record) == Ok;
}

ChainUpdatesReader::Result ChainUpdatesReader::ParseRecord(const std::wstring& json, UpdateRecord& record)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(qs(json).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) return NotJson;
    if (!doc.isObject()) return NotObject;
    const QJsonObject o = doc.object();
    UpdateRecord r;
    r.id = text(o.value(QStringLiteral("id")));
    r.identity = text(o.value(QStringLiteral("prodLineCode"))) + L"&" + text(o.value(QStringLiteral("prodVersion")))
                 + L"&" + text(o.value(QStringLiteral("prodMasterId")));
    r.newzel = text(o.value(QStringLiteral("newzel")));
    r.downloadedFile = text(o.value(QStringLiteral("downloadedFile")));
    r.displayName = text(o.value(QStringLiteral("displayName")));
    if (o.contains(QStringLiteral("conditions"))) r.conditions = compact(o.value(QStringLiteral("conditions")));
    if (o.contains(QStringLiteral("verifications"))) r.verifications = compact(o.value(QStringLiteral("verifications")));
    const QJsonArray files = o.value(QStringLiteral("files")).toArray();
    if (!files.isEmpty()) {
        const QJsonObject f = files.first().toObject();
        r.commandLine = text(f.value(QStringLiteral("commandLine")));
        r.errorCode = text(f.value(QStringLiteral("errorCode")));
        r.url = text(f.value(QStringLiteral("url")));
        r.size = sizeOf(f.value(QStringLiteral("size")));
    }
    r.zels = texts(o.value(QStringLiteral("zels")));
    r.dependency = texts(o.value(QStringLiteral("dependency")));
    r.supercedes = texts(o.value(QStringLiteral("supercedes")));
    record = std::move(r);
    return Ok;
}

namespace {

std::vector<std::wstring> splitSequence(const QString& value)
{
    std::vector<std::wstring> out;
    for (const QString& item : value.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
        if (out.size() >= ChainUpdatesReader::kMaxSequence) break;
        out.push_back(item.toStdWString());
    }
    return out;
}

}  // namespace

std::vector<std::wstring> ChainUpdatesReader::ReadSequence(const std::wstring& path)
{
    return splitSequence(qs(ReadIniText(path, L"UPDATES_SEQUENCE", L"UPDATES_SEQUENCE", L"")));
}

ChainUpdatesReader::Result ChainUpdatesReader::ReadContents(const std::wstring& path, Contents& out)
{
    out = Contents();
    const Result file = CheckFile(path);
    if (file != Ok) return file;
    out.sequence = splitSequence(ProfileIni::getString(qs(path), QStringLiteral("UPDATES_SEQUENCE"),
                                                       QStringLiteral("UPDATES_SEQUENCE"), QString()));
    const auto entries = ProfileIni::getSection(qs(path), QStringLiteral("UPDATES"));
    out.entries.reserve(entries.size());
    for (const auto& entry : entries) {
        const QString key = entry.first.toCaseFolded();
        if (!out.entries.contains(key)) out.entries.insert(key, entry.second.toStdWString());
    }
    return Ok;
}

ChainUpdatesReader::Result ChainUpdatesReader::Read(const Contents& contents, const std::wstring& identifier,
                                                    UpdateRecord& record)
{
    if (identifier.empty()) return NoEntry;
    const auto it = contents.entries.constFind(qs(identifier).toCaseFolded());
    if (it == contents.entries.constEnd() || it->empty()) return NoEntry;
    return ParseRecord(*it, record);
}

bool ChainUpdatesReader::IsBraced(const std::wstring& text)
{
    return text.size() >= 2 && text.front() == L'{' && text.back() == L'}';
}
