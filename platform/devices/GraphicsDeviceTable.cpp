#include "devices/GraphicsDeviceTable.h"

#include "devices/VulkanDevices.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

constexpr qint64 kMaxTableBytes = 4 * 1024 * 1024;
constexpr int kMaxAdapters = 64;
constexpr int kMaxFormats = 256;

QString readLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

bool readHexId(const QJsonValue& value, uint32_t& out)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d < 0 || d > 0xFFFFFFFFu || d != double(uint32_t(d))) return false;
        out = uint32_t(d);
        return true;
    }
    if (!value.isString()) return false;
    QString text = value.toString().trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) text = text.mid(2);
    if (text.isEmpty() || text.size() > 8) return false;
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    if (!ok) return false;
    out = v;
    return true;
}

}  // namespace

QString GraphicsDeviceTable::defaultPath()
{
    return KnownFolders::root() + QLatin1String("/var/lib/quillary/devices.json");
}

QString GraphicsDeviceTable::sysRoot()
{
    QString root = KnownFolders::root();
    if (root.endsWith(QLatin1Char('/'))) root.chop(1);
    const QString recorded = root + QLatin1String("/sys");
    return QFileInfo(recorded).isDir() ? recorded : QStringLiteral("/sys");
}

bool GraphicsDeviceTable::packVersion(const QString& text, uint64_t& out)
{
    static const QRegularExpression form(QStringLiteral("^\\d{1,5}(\\.\\d{1,5}){0,3}$"));
    const QString t = text.trimmed();
    if (!form.match(t).hasMatch()) return false;
    const QStringList parts = t.split(QLatin1Char('.'));
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint part = i < parts.size() ? parts[i].toUInt() : 0;
        if (part > 0xFFFF) return false;
        v = (v << 16) | part;
    }
    out = v;
    return true;
}

std::vector<GraphicsAdapter> GraphicsDeviceTable::drmAdapters(const QString& sys)
{
    std::vector<GraphicsAdapter> out;
    static const QRegularExpression cardName(QStringLiteral("^card\\d+$"));
    QDir drm(sys + QLatin1String("/class/drm"));
    QStringList cards = drm.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    cards = cards.filter(cardName);
    std::sort(cards.begin(), cards.end(), [](const QString& a, const QString& b) {
        return a.mid(4).toInt() < b.mid(4).toInt();
    });
    for (const QString& card : cards) {
        if (int(out.size()) >= kMaxAdapters) break;
        const QString device = drm.filePath(card) + QLatin1String("/device");
        GraphicsAdapter a;
        a.drmCard = card;
        uint32_t id = 0;
        if (readHexId(readLine(device + QLatin1String("/vendor")), id)) a.vendorId = id;
        if (readHexId(readLine(device + QLatin1String("/device")), id)) a.deviceId = id;
        const QFileInfo driver(device + QLatin1String("/driver"));
        if (driver.isSymLink()) a.driverName = QFileInfo(driver.symLinkTarget()).fileName();
        if (!a.driverName.isEmpty()) {
            uint64_t v = 0;
            if (packVersion(readLine(sys + QLatin1String("/module/") + a.driverName + QLatin1String("/version")), v))
                a.driverVersion = v;
        }
        out.push_back(a);
    }
    return out;
}

void GraphicsDeviceTable::mergeVulkan(std::vector<GraphicsAdapter>& adapters, const std::vector<VulkanDeviceFacts>& devices)
{
    for (const VulkanDeviceFacts& facts : devices) {
        const GraphicsAdapter mapped = VulkanDevices::toAdapter(facts);
        GraphicsAdapter* card = nullptr;
        for (GraphicsAdapter& a : adapters)
            if (!a.drmCard.isEmpty() && a.vendorId == mapped.vendorId && a.deviceId == mapped.deviceId && !a.d3d9.present)
                card = &a;
        if (!card) {
            if (int(adapters.size()) < kMaxAdapters) adapters.push_back(mapped);
            continue;
        }
        // The card keeps its own driver; the device brings its views.
        card->d3d9 = mapped.d3d9;
        card->d3d10 = mapped.d3d10;
        card->d3d11 = mapped.d3d11;
        if (!card->driverVersion) card->driverVersion = mapped.driverVersion;
        if (card->driverName.isEmpty()) card->driverName = mapped.driverName;
    }
}

GraphicsDeviceTable::Status GraphicsDeviceTable::fail(const QString& why)
{
    m_adapters.clear();
    m_error = why;
    m_status = Status::Damaged;
    return m_status;
}

GraphicsDeviceTable::Status GraphicsDeviceTable::load(const QString& path)
{
    m_adapters.clear();
    m_error.clear();
    QFile file(path);
    if (!file.exists()) {
        const QString sys = sysRoot();
        m_adapters = drmAdapters(sys);
        // The Vulkan devices belong to this machine, not to a recorded one.
        if (sys == QLatin1String("/sys")) mergeVulkan(m_adapters, VulkanDevices::query());
        m_status = Status::Missing;
        return m_status;
    }
    if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("the device table cannot be read"));
    const QByteArray bytes = file.read(kMaxTableBytes + 1);
    if (bytes.size() > kMaxTableBytes) return fail(QStringLiteral("the device table is larger than 4 MiB"));
    return parse(bytes);
}

bool GraphicsDeviceTable::readApi(const QJsonObject& adapter, const char* key, GraphicsApiDevice& out)
{
    const QJsonValue value = adapter.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isObject()) return false;
    const QJsonObject api = value.toObject();
    out.present = true;
    const QJsonValue types = api.value(QLatin1String("types"));
    if (types.isUndefined()) {
        out.types = {QStringLiteral("HAL")};
    } else {
        if (!types.isArray()) return false;
        for (const QJsonValue& t : types.toArray()) {
            if (!t.isString()) return false;
            out.types << t.toString().toUpper();
        }
    }
    const QJsonValue version = api.value(QLatin1String(qstrcmp(key, "d3d11") == 0 ? "featureLevel" : "version"));
    if (!version.isUndefined() && !version.isString()) return false;
    out.version = version.toString();
    const QJsonValue caps = api.value(QLatin1String("caps"));
    if (!caps.isUndefined() && !caps.isObject()) return false;
    out.caps = caps.toObject();
    const QJsonValue formats = api.value(QLatin1String("formats"));
    if (formats.isUndefined()) return true;
    if (!formats.isObject() || formats.toObject().size() > kMaxFormats) return false;
    const QJsonObject fo = formats.toObject();
    for (auto it = fo.begin(); it != fo.end(); ++it) {
        if (!it.value().isObject()) return false;
        const QJsonObject f = it.value().toObject();
        GraphicsApiDevice::Format format;
        format.qualityLevels.insert(1, 1);
        const QJsonValue uses = f.value(QLatin1String("uses"));
        if (!uses.isUndefined()) {
            if (!uses.isArray()) return false;
            for (const QJsonValue& u : uses.toArray()) {
                if (!u.isString()) return false;
                format.uses << u.toString().toLower();
            }
        }
        const QJsonValue ms = f.value(QLatin1String("multisample"));
        if (!ms.isUndefined()) {
            if (!ms.isObject()) return false;
            const QJsonObject m = ms.toObject();
            for (auto mi = m.begin(); mi != m.end(); ++mi) {
                bool ok = false;
                const int count = mi.key().toInt(&ok);
                if (!ok || count < 0 || count > 255 || !mi.value().isDouble()) return false;
                const double levels = mi.value().toDouble();
                if (levels < 0 || levels > 1e6) return false;
                format.qualityLevels.insert(count, int(levels));
            }
        }
        out.formats.insert(it.key().toUpper(), format);
    }
    return true;
}

GraphicsDeviceTable::Status GraphicsDeviceTable::parse(const QByteArray& bytes)
{
    m_adapters.clear();
    m_error.clear();
    if (bytes.size() > kMaxTableBytes) return fail(QStringLiteral("the device table is larger than 4 MiB"));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("the device table is no JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject()) return fail(QStringLiteral("the device table is no JSON object"));
    const QJsonValue list = doc.object().value(QLatin1String("adapters"));
    if (!list.isArray()) return fail(QStringLiteral("the device table has no \"adapters\" list"));
    const QJsonArray adapters = list.toArray();
    if (adapters.size() > kMaxAdapters) return fail(QStringLiteral("the device table lists more than 64 adapters"));
    std::vector<GraphicsAdapter> drm;
    bool drmRead = false;
    for (int i = 0; i < adapters.size(); ++i) {
        const QString where = QStringLiteral("adapter %1: ").arg(i);
        if (!adapters[i].isObject()) return fail(where + QStringLiteral("not an object"));
        const QJsonObject o = adapters[i].toObject();
        GraphicsAdapter a;
        const QJsonValue card = o.value(QLatin1String("drm"));
        if (!card.isUndefined()) {
            if (!card.isString()) return fail(where + QStringLiteral("\"drm\" is no text"));
            if (!drmRead) {
                drm = drmAdapters(sysRoot());
                drmRead = true;
            }
            a.drmCard = card.toString();
            for (const GraphicsAdapter& d : drm)
                if (d.drmCard == a.drmCard) a = d;
        }
        const QJsonValue vendor = o.value(QLatin1String("vendorId"));
        if (!vendor.isUndefined() && !readHexId(vendor, a.vendorId)) return fail(where + QStringLiteral("bad \"vendorId\""));
        const QJsonValue device = o.value(QLatin1String("deviceId"));
        if (!device.isUndefined() && !readHexId(device, a.deviceId)) return fail(where + QStringLiteral("bad \"deviceId\""));
        const QJsonValue driver = o.value(QLatin1String("driverVersion"));
        if (!driver.isUndefined() && !(driver.isString() && packVersion(driver.toString(), a.driverVersion)))
            return fail(where + QStringLiteral("bad \"driverVersion\" (a.b.c.d, parts up to 65535)"));
        const QJsonValue name = o.value(QLatin1String("driver"));
        if (!name.isUndefined()) {
            if (!name.isString()) return fail(where + QStringLiteral("\"driver\" is no text"));
            a.driverName = name.toString();
        }
        if (!readApi(o, "d3d9", a.d3d9)) return fail(where + QStringLiteral("bad \"d3d9\""));
        if (!readApi(o, "d3d10", a.d3d10)) return fail(where + QStringLiteral("bad \"d3d10\""));
        if (!readApi(o, "d3d11", a.d3d11)) return fail(where + QStringLiteral("bad \"d3d11\""));
        m_adapters.push_back(a);
    }
    m_status = Status::Ok;
    return m_status;
}
