#include "updates/InstalledZelList.h"

#include "Logging.h"
#include "zel2.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstring>

int32_t InstalledZelList::ParseIdentifier(const void* data, size_t size, std::wstring& identifier)
{
    identifier.clear();
    if (!data || size != kRecordBytes) return kBadLength;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::u16string units;
    for (size_t i = 0; i < kIdentifierUnits; ++i) {
        const char16_t c = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (c == 0) {
            identifier = QString::fromUtf16(units.data(), qsizetype(units.size())).toStdWString();
            return 0;
        }
        units.push_back(c);
    }
    return kInvalidData;
}

int32_t InstalledZelList::EnumerateInstalledZelRecords(std::vector<Record>& out)
{
    out.clear();
    const bool verbose = Logging::instance().getLoggingLevel() == DEBUG;
    int32_t count = 0;
    const int started = InitInstalled(&count, verbose);
    if (started != 0) return started;
    if (count < 0 || count > kMaxRecords) {
        QYLOG(ERROR, QStringLiteral("EnumerateInstalledZelRecords: refused record count %1").arg(count));
        UnInit();
        return kBadCount;
    }
    for (int32_t i = 0; i < count; ++i) {
        Zel2Record block;
        std::memset(&block, 0, sizeof block);
        GetInstalledAll(i, &block);
        Record r;
        r.bytes.resize(kRecordBytes);
        std::memcpy(r.bytes.data(), &block, kRecordBytes);
        out.push_back(std::move(r));
    }
    return UnInit();
}

int32_t InstalledZelList::CollectInstalledZelIds(std::set<std::wstring>& out)
{
    std::vector<Record> records;
    int32_t status = EnumerateInstalledZelRecords(records);
    for (const Record& r : records) {
        std::wstring id;
        if (ParseIdentifier(r.bytes.data(), r.bytes.size(), id) != 0) {
            QYLOG(ERROR, QStringLiteral("CollectInstalledZelIds: a record without a terminated identifier is left out"));
            if (status == 0) status = kInvalidData;
            continue;
        }
        out.insert(id);
    }
    return status;
}

namespace {

// A text field of the record: up to its first zero, at most its room.
QString field(const char16_t* text, size_t room)
{
    size_t n = 0;
    while (n < room && text[n]) ++n;
    return QString::fromUtf16(text, qsizetype(n));
}

}  // namespace

std::wstring InstalledZelList::BuildProductInfo(const std::wstring& identifier)
{
    std::vector<Record> records;
    EnumerateInstalledZelRecords(records);
    for (const Record& r : records) {
        std::wstring id;
        if (ParseIdentifier(r.bytes.data(), r.bytes.size(), id) != 0 || id != identifier) continue;
        Zel2Record z;
        std::memcpy(&z, r.bytes.data(), kRecordBytes);
        QJsonObject o;
        o.insert(QStringLiteral("identifier"), QString::fromStdWString(id));
        o.insert(QStringLiteral("productName"), field(z.productName, 260));
        o.insert(QStringLiteral("productCode"), field(z.productCode, 260));
        o.insert(QStringLiteral("upgradeCode"), field(z.upgradeCode, 260));
        o.insert(QStringLiteral("buildNumber"), field(z.buildNumber, 260));
        o.insert(QStringLiteral("unitType"), z.unitType);
        o.insert(QStringLiteral("installDir"), field(z.installDir, 260));
        o.insert(QStringLiteral("prodLineCode"), field(z.prodLineCode, 260));
        o.insert(QStringLiteral("release"), field(z.release, 520));
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)).toStdWString();
    }
    return L"{}";
}
