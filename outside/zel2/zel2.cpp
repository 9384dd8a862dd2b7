// Stand-in for the installed-product registry library, driven by JSON files
// that tests and demos write:
//   <ProgramData>/Melverin/zel2/installed.json
//     {"products": [{"identifier": "...", "productName": "...", "productCode": "...",
//                    "upgradeCode": "...", "buildNumber": "...", "unitType": 5,
//                    "installDir": "...", "packageZel": "...", "prodLineCode": "...",
//                    "release": "...", "thirdPart": "...", "shortcutName": "..."}, ...],
//      "packages": ["L1&2015&X&B42", ...],
//      "unitTypes": {"5": "Application", ...},
//      "failing": [2],                 indexes whose GetInstalledAll fails
//      "endlessPackages": true,        GetInstalledPackageZel never reports the end
//      "unterminated": [1],            indexes whose identifier fills its 260 units without a closing zero
//      "count": 100000}                the count InitInstalled reports instead of the number of products
//   <deployment folder>/zel2-deployment.json   {"products": [...]} for InitDeployment
// A missing or unreadable file makes Init* fail. Calls are recorded, one line
// each, in <ProgramData>/Melverin/zel2/calls.log ("InitInstalled verbose=1").
#include "zel2.h"

#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <algorithm>
#include <cstring>

namespace {

// Guards g_open and g_isOpen. It is not recursive, so a function that holds it must release it
// before calling fill or open, which lock it themselves.
QMutex g_mutex;
QJsonObject g_open;   // the document Init* opened
// Tells an open document without entries from no document at all: GetInstalledPackageZel answers
// 259 for the first and 87 for the second.
bool g_isOpen = false;

QString folder() { return KnownFolders::commonAppData() + QStringLiteral("/Melverin/zel2"); }

// Opens and closes the log for each line, so the line has been handed to the file when record
// returns. A log that cannot be opened is passed over, and the recorded call goes on with its
// result unchanged.
void record(const QString& line) {
    QDir().mkpath(folder());
    QFile log(folder() + QStringLiteral("/calls.log"));
    if (log.open(QIODevice::Append)) log.write((line + QLatin1Char('\n')).toUtf8());
}

// out is assigned only at the very end, so the caller's object keeps its value when the file is
// missing, the JSON is broken or its root is an array.
bool load(const QString& path, QJsonObject& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) return false;
    out = doc.object();
    return true;
}

// capacity counts UTF-16 units, the closing zero included, and must be at least 1, because
// capacity - 1 is unsigned and would wrap at 0. A longer text is cut: with capacity 260, a text of
// 300 units keeps its first 259 and to[259] becomes 0.
void copyText(char16_t* to, size_t capacity, const QString& text) {
    const size_t n = std::min<size_t>(capacity - 1, static_cast<size_t>(text.size()));
    std::memcpy(to, text.utf16(), n * sizeof(char16_t));
    to[n] = 0;
}

// Serves GetInstalledAll and GetDeploymentData alike from the document opened last, since both
// Init functions store into g_open. On 87 or 13 the caller's record is left untouched.
int fill(int32_t index, Zel2Record* rec) {
    QMutexLocker lock(&g_mutex);
    const QJsonArray products = g_open.value(QStringLiteral("products")).toArray();
    if (!g_isOpen || !rec || index < 0 || index >= products.size()) return 87;
    // Comes after the range check, so a listed index beyond the last product gives 87, not 13.
    if (g_open.value(QStringLiteral("failing")).toArray().contains(index)) return 13;
    const QJsonObject p = products.at(index).toObject();
    // Clears what a reused record still holds, so that the units behind each text are zero as
    // well.
    std::memset(rec, 0, sizeof(*rec));
    // A missing key, or a value that is not a string, becomes an empty text, so an incomplete
    // product still fills the record.
    auto t = [&](const char* key) { return p.value(QLatin1String(key)).toString(); };
    // The capacities here and below repeat the array lengths of Zel2Record. copyText sees only a
    // pointer, so a changed length there has to be changed here too.
    copyText(rec->identifier, 260, t("identifier"));
    copyText(rec->productName, 260, t("productName"));
    copyText(rec->productCode, 260, t("productCode"));
    copyText(rec->upgradeCode, 260, t("upgradeCode"));
    copyText(rec->buildNumber, 260, t("buildNumber"));
    rec->unitType = p.value(QStringLiteral("unitType")).toInt();
    copyText(rec->installDir, 260, t("installDir"));
    copyText(rec->packageZel, 260, t("packageZel"));
    copyText(rec->prodLineCode, 260, t("prodLineCode"));
    copyText(rec->release, 520, t("release"));
    copyText(rec->thirdPart, 1300, t("thirdPart"));
    copyText(rec->shortcutName, 260, t("shortcutName"));
    // Has to follow the copies, as it overwrites all 260 units including the zero. A reader that
    // looks for the end without a limit runs on into productName, the next field.
    if (g_open.value(QStringLiteral("unterminated")).toArray().contains(index))
        for (char16_t& c : rec->identifier) c = u'X';
    return 0;
}

// The call is recorded before anything can fail, so the log shows failed attempts too. On 2,
// neither *count nor the document opened earlier changes.
int open(const QString& path, int32_t* count, const QString& call) {
    QMutexLocker lock(&g_mutex);
    record(call);
    QJsonObject doc;
    if (!count || !load(path, doc)) return 2;
    g_open = doc;
    g_isOpen = true;
    *count = static_cast<int32_t>(doc.value(QStringLiteral("products")).toArray().size());
    // Lets the file promise more than it holds: with three products and a "count" of 100000,
    // *count is 100000 while fill answers 87 from index 3 on.
    if (doc.contains(QStringLiteral("count"))) *count = static_cast<int32_t>(doc.value(QStringLiteral("count")).toDouble());
    return 0;
}

}  // namespace

extern "C" {

int InitInstalled(int32_t* count, bool verbose) {
    return open(folder() + QStringLiteral("/installed.json"), count,
                QStringLiteral("InitInstalled verbose=%1").arg(verbose ? 1 : 0));
}

int GetInstalledAll(int32_t index, Zel2Record* record) { return fill(index, record); }

int GetInstalledPackageZel(int32_t index, char16_t* buffer, int32_t capacity) {
    QMutexLocker lock(&g_mutex);
    const QJsonArray packages = g_open.value(QStringLiteral("packages")).toArray();
    if (!g_isOpen || !buffer || capacity <= 0) return 87;
    // Decided before the range check, so no index ends the enumeration: index 7 yields "P7"
    // whatever "packages" holds.
    if (g_open.value(QStringLiteral("endlessPackages")).toBool()) {
        copyText(buffer, static_cast<size_t>(capacity), QStringLiteral("P%1").arg(index));
        return 0;
    }
    if (index < 0 || index >= packages.size()) return ZEL2_NO_MORE_ITEMS;
    if (!packages.at(index).isString()) return 13;  // a damaged entry: that index only
    copyText(buffer, static_cast<size_t>(capacity), packages.at(index).toString());
    return 0;
}

// Reads installed.json afresh instead of g_open, so it needs neither an Init call nor the lock,
// and gives the same names after InitDeployment.
int GetUnitTypeString(int32_t unitType, char16_t* buffer, int32_t capacity) {
    QJsonObject doc;
    if (!buffer || capacity <= 0 || !load(folder() + QStringLiteral("/installed.json"), doc)) return 2;
    const QJsonValue name = doc.value(QStringLiteral("unitTypes")).toObject().value(QString::number(unitType));
    if (!name.isString()) return 1168;
    copyText(buffer, static_cast<size_t>(capacity), name.toString());
    return 0;
}

// Only the folder of deploymentIni matters; the file it names is not opened here.
// "/data/kit/setup.ini" leads to "/data/kit/zel2-deployment.json". A null path returns 87 before
// the call is recorded.
int InitDeployment(const char16_t* deploymentIni, int32_t* count, bool verbose) {
    if (!deploymentIni) return 87;
    const QString ini = QString::fromUtf16(deploymentIni);
    return open(QFileInfo(ini).absolutePath() + QStringLiteral("/zel2-deployment.json"), count,
                QStringLiteral("InitDeployment verbose=%1").arg(verbose ? 1 : 0));
}

int GetDeploymentData(int32_t index, Zel2Record* record) { return fill(index, record); }

// Works from the file, whatever document is open. The first failed write ends it with 5 and leaves
// the products written so far in place; calls.log gets its line only after full success.
int PublishInstalledToRegistry() {
    QJsonObject doc;
    if (!load(folder() + QStringLiteral("/installed.json"), doc)) return 2;
    Registry registry(Registry::Hive::LocalMachine, Registry::View::Bits64);
    const QString keys[] = {QStringLiteral("SOFTWARE\\Melverin\\Zel2"),
                            QStringLiteral("SOFTWARE\\Wow6432Node\\Melverin\\Zel2")};
    // Both keys go before any product is written, so one that left the file or changed its
    // "wow6432" does not linger. NotFound is the normal case on a first publication.
    for (const QString& key : keys) {
        const Registry::Status status = registry.deleteKey(key);
        if (status != Registry::Status::Ok && status != Registry::Status::NotFound) return 5;
    }
    const QJsonObject unitTypes = doc.value(QStringLiteral("unitTypes")).toObject();
    for (const QJsonValue& entry : doc.value(QStringLiteral("products")).toArray()) {
        const QJsonObject p = entry.toObject();
        auto t = [&](const char* name) { return p.value(QLatin1String(name)).toString(); };
        QString unitText = t("unitTypeText");
        // Unit type 5 named "Application" gives "App", in capitals "APP", and so "APP -
        // Application".
        if (unitText.isEmpty()) {
            const QString name = unitTypes.value(QString::number(p.value(QStringLiteral("unitType")).toInt())).toString();
            unitText = name.left(3).toUpper() + QStringLiteral(" - ") + name;
        }
        const QString key = keys[p.value(QStringLiteral("wow6432")).toBool() ? 1 : 0] + QLatin1Char('\\') + t("identifier");
        const std::pair<const char*, QString> values[] = {{"UnitType", unitText}, {"PRODUCTLINE", t("prodLineCode")},
                                                         {"ProductName", t("productName")},
                                                         {"ProductCode", t("productCode")}, {"RELEASE", t("release")}};
        for (const auto& value : values)
            if (registry.writeString(key, QLatin1String(value.first), value.second) != Registry::Status::Ok) return 5;
    }
    record(QStringLiteral("PublishInstalledToRegistry"));
    return 0;
}

int GetInstalledZel2ForProductCode(const char16_t* productCode, Zel2Record* out) {
    int32_t index = -1;
    {
        // The lock ends with this block because fill takes it again; calling fill inside would
        // deadlock.
        QMutexLocker lock(&g_mutex);
        if (!productCode || !out || !g_isOpen) return 87;
        const QString code = QString::fromUtf16(productCode);
        record(QStringLiteral("GetInstalledZel2ForProductCode %1").arg(code));
        const QJsonArray products = g_open.value(QStringLiteral("products")).toArray();
        // The first match in file order wins, as the loop stops once index is set.
        for (qsizetype i = 0; i < products.size() && index < 0; ++i)
            if (products.at(i).toObject().value(QStringLiteral("productCode")).toString().compare(code, Qt::CaseInsensitive) == 0)
                index = static_cast<int32_t>(i);
    }
    // The position found is the index GetInstalledAll takes, so "failing" and "unterminated" apply
    // here too: a product that was found can still give 13.
    return index < 0 ? 1605 : fill(index, out);
}

// From here on the record and package getters answer 87 until the next successful Init call.
int UnInit() {
    QMutexLocker lock(&g_mutex);
    record(QStringLiteral("UnInit"));
    g_open = QJsonObject();
    g_isOpen = false;
    return 0;
}

}  // extern "C"
