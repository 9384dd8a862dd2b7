// How the setup engine's readers grow with long inputs. Profile INIs: one
// section of 1,000 and of 100,000 keys read whole (ProfileIni::getSection),
// and files of 1,000 and 100,000 sections listed (getSectionNames). Costing:
// packages of 1,000 and 10,000 features (one component and one file each)
// costed the way the feature tree costs them in a session: every feature set
// local, its own cost asked and its component costs enumerated, then the
// whole tree's cost from the root. Crafted profile INIs: a section of 1,000
// and of 10,000 keys, and files of as many sections, whose names all share
// the low bits of the fixed (unkeyed) name hash, so a table bucketing names
// by that hash would walk every earlier name for each new one; the keyed
// table reads them as fast as any names. Update products: chained-updates files
// of 400 and 4,000 updates, each waiting for another, made into products. Each prints the time per key or feature
// at both sizes and the ratio of the total times beside the ratio of the
// sizes; a linear reader keeps the first within 1.5x of the second. The C
// library's allocator runs with its own thresholds, so a large run pays for
// the fresh pages it makes the kernel give it, as a caller would.
#include "msi/CFeatureManager.h"
#include "msi/CMsiContext.h"
#include "msi/IFeatureHost.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiSession.h"
#include "product/CProduct.h"
#include "product/ISetupManager.h"
#include "profileini/ProfileIni.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>


namespace {

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(text.toUtf8()) >= 0;
}

// The time of one run in seconds: the best of several samples (the machine
// may be busy with other work), each sample the mean of as many runs as fill
// 20 ms, so that a short run is not measured against the timer's and the
// scheduler's granularity. Seven samples, or fewer (at least five) once the
// samples have taken three seconds.
double timed(const std::function<bool()>& run)
{
    constexpr double kSampleSeconds = 0.02, kBudgetSeconds = 3.0;
    constexpr int kSamples = 7, kMinSamples = 5;
    double best = 1e30, spent = 0;
    for (int sample = 0; sample < kSamples && (sample < kMinSamples || spent < kBudgetSeconds); ++sample) {
        QElapsedTimer timer;
        timer.start();
        int runs = 0;
        double elapsed = 0;
        do {
            if (!run()) {
                std::fprintf(stderr, "a run failed\n");
                return -1;
            }
            ++runs;
            elapsed = double(timer.nsecsElapsed()) / 1e9;
        } while (elapsed < kSampleSeconds);
        spent += elapsed;
        best = std::min(best, elapsed / runs);
    }
    return best;
}

void report(const char* what, const char* unit, int small, double smallTime, int large, double largeTime)
{
    const double sizeRatio = double(large) / small;
    const double timeRatio = largeTime / smallTime;
    std::printf("%-34s %7d %-8s %10.3f us/%s   %7d %-8s %10.3f us/%s   time ratio %7.1f  size ratio %6.1f  (%s)\n", what,
                small, unit, smallTime / small * 1e6, unit, large, unit, largeTime / large * 1e6, unit, timeRatio, sizeRatio,
                timeRatio <= 1.5 * sizeRatio ? "linear" : "NOT LINEAR");
}

QString oneSection(int keys)
{
    QString text = QStringLiteral("[Big]\r\n");
    text.reserve(keys * 24);
    // Names of one width, so both sizes have the same bytes per key.
    for (int i = 0; i < keys; ++i) text += QStringLiteral("Key%1=value %1\r\n").arg(i, 6, 10, QLatin1Char('0'));
    return text;
}

QString manySections(int sections)
{
    QString text;
    text.reserve(sections * 24);
    for (int i = 0; i < sections; ++i) text += QStringLiteral("[Section%1]\r\nKey=%1\r\n").arg(i, 6, 10, QLatin1Char('0'));
    return text;
}

// The fixed hash INI names were once bucketed by, for ASCII names: FNV-1a
// over the lower-cased characters, then mixed. Names found with it make a
// crafted file that floods a table whose hash an outsider can compute.
uint32_t fixedNameHashMix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return uint32_t(h);
}

// n names of seven characters ("k" and six of [0-9a-z]) whose fixed hash has
// 16 low bits of zero, so they share one home slot in every table of up to
// 65,536 slots. Found by an exhaustive walk that hashes each candidate from
// its prefix's state, a step and the mix per candidate.
void collide(int depth, uint64_t state, char* name, int n, QStringList& names)
{
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (const char* c = kAlphabet; *c && names.size() < n; ++c) {
        name[depth] = *c;
        const uint64_t next = (state ^ uint64_t(uint8_t(*c))) * 1099511628211ull;
        if (depth < 6)
            collide(depth + 1, next, name, n, names);
        else if ((fixedNameHashMix(next) & 0xffffu) == 0)
            names << QString::fromLatin1(name, 7);
    }
}

QStringList collidingNames(int n)
{
    QStringList names;
    names.reserve(n);
    char name[7] = {'k'};
    collide(1, (1469598103934665603ull ^ uint64_t('k')) * 1099511628211ull, name, n, names);
    return names;
}

QString collidingKeys(const QStringList& names)
{
    QString text = QStringLiteral("[Big]\r\n");
    for (const QString& name : names) text += name + QStringLiteral("=1\r\n");
    return text;
}

QString collidingSections(const QStringList& names)
{
    QString text;
    for (const QString& name : names) text += QLatin1Char('[') + name + QStringLiteral("]\r\nKey=1\r\n");
    return text;
}

// An .idt table file: names, types, table and keys, rows.
bool writeIdt(const QString& path, const QStringList& head, const QStringList& rows)
{
    return writeText(path, (head + rows).join(QLatin1String("\r\n")) + QLatin1String("\r\n"));
}

// A package of n features under one root feature, each with a component of
// its own holding one file of 1,000 bytes.
QString buildPackage(const QString& folder, int n)
{
    QDir().mkpath(folder);
    const QString msi = folder + QLatin1String("/scale.msi");
    QStringList features{QStringLiteral("Root\t\tRoot\t\t1\t1\tINSTALLDIR\t0")}, components, featureComponents, files;
    for (int i = 0; i < n; ++i) {
        const QString f = QStringLiteral("F%1").arg(i), c = QStringLiteral("C%1").arg(i);
        features << QStringLiteral("%1\tRoot\t%1\t\t%2\t1\tINSTALLDIR\t0").arg(f).arg(i + 2);
        components << QStringLiteral("%1\t\tINSTALLDIR\t0\t\t").arg(c);
        featureComponents << QStringLiteral("%1\t%2").arg(f, c);
        files << QStringLiteral("File%1\t%2\tf%1.dat\t1000\t\t\t0\t%3").arg(i).arg(c).arg(i + 1);
    }
    bool ok = writeIdt(folder + QLatin1String("/Feature.idt"),
                       {QStringLiteral("Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes"),
                        QStringLiteral("s38\tS38\tL64\tL255\tI4\ti2\tS72\ti2"), QStringLiteral("Feature\tFeature")},
                       features) &&
              writeIdt(folder + QLatin1String("/Component.idt"),
                       {QStringLiteral("Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath"),
                        QStringLiteral("s72\tS38\ts72\ti2\tS255\tS72"), QStringLiteral("Component\tComponent")},
                       components) &&
              writeIdt(folder + QLatin1String("/FeatureComponents.idt"),
                       {QStringLiteral("Feature_\tComponent_"), QStringLiteral("s38\ts72"),
                        QStringLiteral("FeatureComponents\tFeature_\tComponent_")},
                       featureComponents) &&
              writeIdt(folder + QLatin1String("/File.idt"),
                       {QStringLiteral("File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence"),
                        QStringLiteral("s72\ts72\tl255\ti4\tS72\tS20\tI2\ti4"), QStringLiteral("File\tFile")},
                       files) &&
              writeIdt(folder + QLatin1String("/Directory.idt"),
                       {QStringLiteral("Directory\tDirectory_Parent\tDefaultDir"), QStringLiteral("s72\tS72\tl255"),
                        QStringLiteral("Directory\tDirectory")},
                       {QStringLiteral("TARGETDIR\t\tSourceDir"), QStringLiteral("INSTALLDIR\tTARGETDIR\tScale")}) &&
              writeIdt(folder + QLatin1String("/Property.idt"),
                       {QStringLiteral("Property\tValue"), QStringLiteral("s72\tl0"), QStringLiteral("Property\tProperty")},
                       {QStringLiteral("ProductName\tScale"), QStringLiteral("INSTALLLEVEL\t1")}) &&
              writeIdt(folder + QLatin1String("/Condition.idt"),
                       {QStringLiteral("Feature_\tLevel\tCondition"), QStringLiteral("s38\ti2\tS255"),
                        QStringLiteral("Condition\tFeature_\tLevel")},
                       {}) &&
              writeIdt(folder + QLatin1String("/ReserveCost.idt"),
                       {QStringLiteral("ReserveKey\tComponent_\tReserveFolder\tReserveLocal\tReserveSource"),
                        QStringLiteral("s72\ts72\tS72\ti4\ti4"), QStringLiteral("ReserveCost\tReserveKey")},
                       {}) &&
              writeIdt(folder + QLatin1String("/MlvnPreCalcFileCost.idt"),
                       {QStringLiteral("Feature\tDirectory\tSize"), QStringLiteral("s38\ts72\ts20"),
                        QStringLiteral("MlvnPreCalcFileCost\tFeature\tDirectory")},
                       {}) &&
              writeIdt(folder + QLatin1String("/MlvnExecuteSequence.idt"),
                       {QStringLiteral("Action\tCondition\tSequence"), QStringLiteral("s72\tS255\tI2"),
                        QStringLiteral("MlvnExecuteSequence\tAction")},
                       {QStringLiteral("CostInitialize\t\t100"), QStringLiteral("FileCost\t\t200"),
                        QStringLiteral("CostFinalize\t\t300")});
    if (!ok) return QString();
    MsiHandle db = 0;
    if (MsiDatabase::open(msi, MsiDatabase::OpenMode::Create, db) != MsiResult::Success) return QString();
    for (const char* table : {"Feature", "Component", "FeatureComponents", "File", "Directory", "Property", "Condition",
                              "ReserveCost", "MlvnPreCalcFileCost", "MlvnExecuteSequence"})
        if (MsiDatabase::importTable(db, folder + QLatin1Char('/') + QLatin1String(table) + QLatin1String(".idt")) != MsiResult::Success)
            ok = false;
    if (ok) ok = MsiDatabase::commit(db) == MsiResult::Success;
    MsiHandleTable::instance().close(db);
    return ok ? msi : QString();
}

// Opens a session, costs it and then every feature in turn as the feature
// tree does, and checks the root's whole cost against the hand sum.
bool costPackage(const QString& msi, int n)
{
    MsiHandle session = 0;
    if (MsiSession::openPackage(msi, session) != MsiResult::Success) return false;
    bool ok = MsiSession::sequence(session, QStringLiteral("MlvnExecuteSequence")) == MsiResult::Success;
    for (int i = 0; ok && i < n; ++i) {
        const QString f = QStringLiteral("F%1").arg(i);
        qint64 cost = 0, temp = 0;
        ok = MsiSession::setFeatureState(session, f, MsiSession::Local) == MsiResult::Success &&
             MsiSession::getFeatureCost(session, f, MsiSession::SelfOnly, MsiSession::Local, cost) == MsiResult::Success &&
             cost == 2;
        QString drive;
        unsigned needed = 0;
        ok = ok && MsiSession::enumComponentCosts(session, QStringLiteral("C%1").arg(i), 0, MsiSession::Local, 3, drive,
                                                  needed, cost, temp) == MsiResult::Success;
    }
    qint64 whole = 0;
    ok = ok && MsiSession::getFeatureCost(session, QStringLiteral("Root"), MsiSession::Children, MsiSession::Local, whole) ==
                   MsiResult::Success &&
         whole == 2 * qint64(n);
    MsiSession::close(session);
    return ok;
}

struct InstallHost : IFeatureHost {
    int GetSetupMode() const override { return 1; }
};

// The setup engine's own costing of the product's feature tree: the tree
// loaded from the package, its states taken from a prepared session and
// every feature costed through it; the manager's total is the hand sum.
bool costFeatureTree(const QString& msi, int n, const QString& copy)
{
    MsiHandle db = 0;
    if (MsiDatabase::open(msi, MsiDatabase::OpenMode::Transact, db, copy) != MsiResult::Success) return false;
    const MsiHandle session = CMsiContext::Instance().GetDatabaseContext(db);
    bool ok = session != 0;
    if (ok) {
        InstallHost host;
        CFeatureManager manager(db, &host, L"C:\\Scale", L"");
        manager.SetSession(session);
        ok = manager.LoadFeatureTree() && manager.Initialize() && manager.InitFeatureStates(session) &&
             manager.InitCost(session);
        manager.SetSession(0);
        int64_t total = 0;
        for (const auto& entry : manager.Cost()) total += entry.second;
        ok = ok && total == int64_t(n) * 1024;
    }
    CMsiContext::Instance().DeleteMsiContext(true);
    MsiHandleTable::instance().close(db);
    return ok;
}

// A setup folder whose "updates.ini" chains n updates, each waiting for the
// one before it (named in reverse sequence order, so the order is rebuilt).
struct UpdatesHost : ISetupManager {
    std::wstring setupPath, folder;
    std::wstring GetSetupPath() const override { return setupPath; }
    std::wstring GetLogFolder() const override { return folder; }
    std::wstring GetDownloadFolder() const override { return folder; }
};

bool writeChain(const QString& folder, int n)
{
    QDir().mkpath(folder);
    QString text = QStringLiteral("[UPDATES_SEQUENCE]\r\nUPDATES_SEQUENCE=");
    for (int i = n - 1; i >= 0; --i) text += QStringLiteral("U%1%2").arg(i).arg(i > 0 ? "," : "");
    text += QStringLiteral("\r\n[UPDATES]\r\n");
    for (int i = 0; i < n; ++i) {
        const QString dependency = i > 0 ? QStringLiteral("\"dependency\":[\"U%1\"],").arg(i - 1) : QString();
        text += QStringLiteral("U%1={\"id\":\"{0A11F0C1-0000-4000-8000-%2}\",%3\"displayName\":\"Update %1\","
                               "\"files\":[{\"url\":\"https://127.0.0.1/u%1.msp\",\"size\":1024}]}\r\n")
                    .arg(i)
                    .arg(i, 12, 10, QLatin1Char('0'))
                    .arg(dependency);
    }
    return writeText(folder + QStringLiteral("/updates.ini"), text);
}

bool makeUpdates(const QString& folder, int n)
{
    UpdatesHost host;
    host.setupPath = folder.toStdWString() + L"/";
    host.folder = folder.toStdWString() + L"/work";
    std::vector<CProduct*> products;
    const bool ok = CProduct::CreateUpdateProducts(&host, products) && int(products.size()) == n &&
                    products.front()->GetName() == L"U0";
    for (CProduct* p : products) delete p;
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    // Everything machine-wide stays below the temporary folder.
    qputenv("QUILLARY_ROOT", root.path().toLocal8Bit());
    qputenv("HOME", root.path().toLocal8Bit());
    QCoreApplication app(argc, argv);

    const int smallKeys = 1000, largeKeys = 100000;
    double times[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? smallKeys : largeKeys;
        const QString path = root.path() + QStringLiteral("/keys%1.ini").arg(n);
        if (!writeText(path, oneSection(n))) return 1;
        times[k] = timed([&] { return ProfileIni::getSection(path, QStringLiteral("Big")).size() == n; });
    }
    report("profile INI: one section read", "key", smallKeys, times[0], largeKeys, times[1]);
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? smallKeys : largeKeys;
        const QString path = root.path() + QStringLiteral("/sections%1.ini").arg(n);
        if (!writeText(path, manySections(n))) return 1;
        times[k] = timed([&] { return ProfileIni::getSectionNames(path).size() == n; });
    }
    report("profile INI: section names", "section", smallKeys, times[0], largeKeys, times[1]);
    const int smallCrafted = 1000, largeCrafted = 10000;
    const QStringList colliding = collidingNames(largeCrafted);
    if (colliding.size() != largeCrafted) return 1;
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? smallCrafted : largeCrafted;
        const QString path = root.path() + QStringLiteral("/colliding-keys%1.ini").arg(n);
        if (!writeText(path, collidingKeys(colliding.mid(0, n)))) return 1;
        times[k] = timed([&] { return ProfileIni::getSection(path, QStringLiteral("Big")).size() == n; });
    }
    report("profile INI: colliding keys read", "key", smallCrafted, times[0], largeCrafted, times[1]);
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? smallCrafted : largeCrafted;
        const QString path = root.path() + QStringLiteral("/colliding-sections%1.ini").arg(n);
        if (!writeText(path, collidingSections(colliding.mid(0, n)))) return 1;
        times[k] = timed([&] { return ProfileIni::getSectionNames(path).size() == n; });
    }
    report("profile INI: colliding sections", "section", smallCrafted, times[0], largeCrafted, times[1]);
    // SCALE_INI_ONLY=1 stops after the profile-INI figures.
    if (qEnvironmentVariableIntValue("SCALE_INI_ONLY") > 0) return 0;

    const int smallFeatures = qEnvironmentVariableIntValue("SCALE_SMALL") > 0 ? qEnvironmentVariableIntValue("SCALE_SMALL") : 1000;
    const int largeFeatures = qEnvironmentVariableIntValue("SCALE_LARGE") > 0 ? qEnvironmentVariableIntValue("SCALE_LARGE") : 10000;
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? smallFeatures : largeFeatures;
        const QString msi = buildPackage(root.path() + QStringLiteral("/pkg%1").arg(n), n);
        if (msi.isEmpty()) {
            std::fprintf(stderr, "the package of %d features could not be built\n", n);
            return 1;
        }
        times[k] = timed([&] { return costPackage(msi, n); });
    }
    report("costing: features of a session", "feature", smallFeatures, times[0], largeFeatures, times[1]);
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? smallFeatures : largeFeatures;
        const QString folder = root.path() + QStringLiteral("/pkg%1").arg(n);
        times[k] = timed([&] { return costFeatureTree(folder + QLatin1String("/scale.msi"), n, folder + QLatin1String("/copy.msi")); });
    }
    report("costing: the engine's feature tree", "feature", smallFeatures, times[0], largeFeatures, times[1]);
    const int smallUpdates = 400, largeUpdates = 4000;
    for (int k = 0; k < 2; ++k) {
        const int n = k == 0 ? smallUpdates : largeUpdates;
        const QString folder = root.path() + QStringLiteral("/updates%1").arg(n);
        if (!writeChain(folder, n)) return 1;
        times[k] = timed([&] { return makeUpdates(folder, n); });
    }
    report("update products of a chain", "update", smallUpdates, times[0], largeUpdates, times[1]);
    return 0;
}
