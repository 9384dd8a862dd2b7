#include "ZelReader.h"

#include "IniReader.h"
#include "Logging.h"
#include "Zel.h"
#include "zel2.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QXmlStreamReader>

#include <dlfcn.h>

#include <memory>

QString normalizeZel(const QString& identifier) {
    if (identifier.contains(QLatin1Char('&'))) return identifier;
    QString out = identifier;
    out.remove(QLatin1Char('{'));
    out.remove(QLatin1Char('}'));
    return out;
}

namespace {

bool verbose() { return Logging::instance().getLoggingLevel() == DEBUG; }

QString text(const char16_t* chars, size_t capacity) {
    size_t n = 0;
    while (n < capacity && chars[n]) ++n;
    return QString::fromUtf16(chars, static_cast<qsizetype>(n));
}

ZelRecord fromZel2(const Zel2Record& r, bool installed) {
    ZelRecord z;
    z.identifier = text(r.identifier, 260);
    z.productName = text(r.productName, 260);
    z.ProductCode = text(r.productCode, 260);
    z.upgradeCode = text(r.upgradeCode, 260);
    z.buildNumber = text(r.buildNumber, 260);
    z.unitType = r.unitType;
    z.packageZel = text(r.packageZel, 260);
    z.prodLineCode = text(r.prodLineCode, 260);
    z.release = text(r.release, 520);
    z.thirdPart = text(r.thirdPart, 1300);
    if (installed) {
        z.installDir = text(r.installDir, 260);
        z.shortcut_name = text(r.shortcutName, 260);
    }
    z.source = 1;
    return z;
}

bool containsIdentifier(const ZELList& list, const QString& identifier) {
    for (const ZelRecord& r : list)
        if (r.identifier == identifier) return true;
    return false;
}

// An element of a package listing: its "id" and its child elements.
struct XmlNode {
    QString name;
    QString id;
    std::vector<std::unique_ptr<XmlNode>> children;
};

// Reads the whole document into a tree; false when it does not parse or
// nests deeper than any listing needs.
bool readTree(const QString& xml, XmlNode& root) {
    constexpr int kMaxDepth = 256;
    QXmlStreamReader reader(xml);
    std::vector<XmlNode*> stack{&root};
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (static_cast<int>(stack.size()) > kMaxDepth) return false;
            auto node = std::make_unique<XmlNode>();
            node->name = reader.name().toString();
            node->id = reader.attributes().value(QStringLiteral("id")).toString();
            XmlNode* raw = node.get();
            stack.back()->children.push_back(std::move(node));
            stack.push_back(raw);
        } else if (reader.isEndElement()) {
            stack.pop_back();
        }
    }
    return !reader.hasError();
}

// Every element named "zelvalue" below the document element, in document order.
void collectZelValues(const XmlNode& node, bool belowDocument, std::vector<const XmlNode*>& out) {
    for (const auto& child : node.children) {
        if (belowDocument && child->name == QLatin1String("zelvalue")) out.push_back(child.get());
        collectZelValues(*child, true, out);
    }
}

}  // namespace

QString ZelReader::getZelWithoutBuild(const QString& identifier) {
    if (identifier.count(QLatin1Char('&')) < 3) return identifier;
    QStringList parts = identifier.split(QLatin1Char('&'));
    parts.removeLast();
    return parts.join(QLatin1Char('&'));
}

void ZelReader::getInstalledProducts(ZELList& out, bool withPackages) {
    if (!withPackages) {
        readInstalledAll(out);
        return;
    }
    ZELList packages, installed;
    readZelPackages(packages);
    readInstalledAll(installed);
    mergeZelLists(packages, installed, out);
}

void ZelReader::getInstalledPackageZels(QStringList& out) {
    int32_t count = 0;
    if (InitInstalled(&count, verbose()) != 0) return;
    char16_t buffer[260];
    for (int32_t index = 0; index < kMaxPackageIndex; ++index) {
        const int result = GetInstalledPackageZel(index, buffer, 260);
        if (result == ZEL2_NO_MORE_ITEMS) break;
        if (result == 0) out.append(text(buffer, 260));
    }
    UnInit();
}

void ZelReader::findInstalledProducts(const QString& packageZel, ZELList& out) {
    ZELList installed;
    readInstalledAll(installed);
    for (const ZelRecord& r : installed)
        if (normalizeZel(r.packageZel) == packageZel) out.append(r);
}

void ZelReader::getZelValues(const ZELList& records, QStringList& out) {
    for (const ZelRecord& r : records) out.append(r.identifier);
}

void ZelReader::getDeploymentProducts(const QString& deploymentIni, ZELList& out) {
    ZELList fromIni, fromRegistry;
    readSetupIniProducts(deploymentIni, fromIni);
    readDeploymentData(deploymentIni, fromRegistry);
    mergeZelLists(fromIni, fromRegistry, out);
}

QString ZelReader::getUnitTypeName(qint32 unitType) {
    static QHash<qint32, QString> cache;
    auto it = cache.constFind(unitType);
    if (it != cache.constEnd()) return *it;
    char16_t buffer[20] = {};
    const QString name = GetUnitTypeString(unitType, buffer, 20) == 0 ? text(buffer, 20) : QString();
    cache.insert(unitType, name);
    return name;
}

void ZelReader::mergeZelLists(const ZELList& first, const ZELList& second, ZELList& out) {
    out = second;
    for (const ZelRecord& r : first) {
        bool known = false;
        for (const ZelRecord& s : second)
            if (s.prodLineCode.compare(r.prodLineCode, Qt::CaseInsensitive) == 0 &&
                s.release.compare(r.release, Qt::CaseInsensitive) == 0) {
                known = true;
                break;
            }
        if (!known) out.append(r);
    }
}

void ZelReader::readInstalledAll(ZELList& out) {
    int32_t count = 0;
    if (InitInstalled(&count, verbose()) != 0) return;
    auto record = std::make_unique<Zel2Record>();
    for (int32_t index = 0; index < count; ++index) {
        if (GetInstalledAll(index, record.get()) != 0) continue;
        ZelRecord z = fromZel2(*record, true);
        if (!containsIdentifier(out, z.identifier)) out.append(z);
    }
    UnInit();
}

void ZelReader::readDeploymentData(const QString& deploymentIni, ZELList& out) {
    int32_t count = 0;
    if (InitDeployment(reinterpret_cast<const char16_t*>(deploymentIni.utf16()), &count, verbose()) != 0) return;
    auto record = std::make_unique<Zel2Record>();
    for (int32_t index = 0; index < count; ++index)
        if (GetDeploymentData(index, record.get()) == 0) out.append(fromZel2(*record, false));
    UnInit();
}

void ZelReader::readZelPackages(ZELList& out) {
    const QString path = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                                  QLatin1String(kZelComponentFile));
    // An absolute path only: the component is never looked for on a search path.
    void* module = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return;
    auto fn = reinterpret_cast<GetZelPackageFunction>(dlsym(module, kZelPackageExport));
    if (!fn) {
        dlclose(module);
        return;
    }
    const char16_t* result = fn();
    const QString xml = QString::fromUtf16(result, static_cast<qsizetype>(zelStringLength(result)));
    QYLOG(DEBUG, QStringLiteral("Zel values are:\n") + xml);
    if (!xml.isEmpty()) parseZelPackages(xml, out);
    dlclose(module);
}

void ZelReader::parseZelPackages(const QString& xml, ZELList& out) {
    XmlNode root;
    if (!readTree(xml, root)) return;
    std::vector<const XmlNode*> values;
    collectZelValues(root, false, values);
    for (const XmlNode* value : values) {
        const XmlNode* chain[4] = {};
        const XmlNode* at = value;
        bool complete = true;
        for (int i = 0; i < 4; ++i) {
            if (at->children.empty() || at->children.front()->id.isEmpty()) {
                complete = false;
                break;
            }
            at = chain[i] = at->children.front().get();
        }
        if (!complete) continue;
        ZelRecord z;
        z.prodLineCode = chain[0]->id;
        z.release = chain[1]->id;
        z.thirdPart = chain[2]->id;
        z.buildNumber = chain[3]->id;
        z.identifier = QStringList{z.prodLineCode, z.release, z.thirdPart, z.buildNumber}.join(QLatin1Char('&'));
        z.source = 0;
        if (!containsIdentifier(out, z.identifier)) out.append(z);
    }
}

void ZelReader::readSetupIniProducts(const QString& deploymentIni, ZELList& out) {
    const IniReader ini(deploymentIni);
    const QStringList sections = ini.value(QStringLiteral("SETUP"), QStringLiteral("EXE_SEQUENCE")).split(QLatin1Char(';'));
    for (const QString& section : sections) {
        if (ini.value(section, QStringLiteral("ACTION")).compare(QLatin1String("INSTALL"), Qt::CaseInsensitive) != 0)
            continue;
        bool registryForm = false;
        for (const char* key : {"ZEL2", "ZEL2_x86", "ZEL2_x64"})
            if (!ini.value(section, QLatin1String(key)).isEmpty()) registryForm = true;
        if (registryForm) continue;
        const QString zel = ini.value(section, QStringLiteral("ZEL"));
        const QStringList parts = zel.split(QLatin1Char('&'));
        if (zel.isEmpty() || parts.size() != 4) continue;
        ZelRecord z;
        z.identifier = zel;
        z.prodLineCode = parts[0];
        z.release = parts[1];
        z.thirdPart = parts[2];
        z.buildNumber = parts[3];
        z.source = 0;
        out.append(z);
    }
}
