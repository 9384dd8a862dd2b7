// The product identifiers the service reads of the installed products: the
// records the installed-product registry library hands back (its stand-in
// reads them from the files the input makes) and a deployment's setup INI.
// Input: the registry's installed products, its deployment data and the
// deployment INI, separated by NUL bytes.
#include "FuzzInput.h"
#include "Zel.h"
#include "ZelReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

namespace {

QString g_zelFolder;

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

// A record of the setup INI is whole: four parts, joined into its identifier.
void checkIniRecords(const ZELList& records) {
    for (const ZelRecord& r : records)
        if (r.identifier != QStringList{r.prodLineCode, r.release, r.thirdPart, r.buildNumber}.join(QLatin1Char('&')))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The package component is looked for beside the program.
    static QCoreApplication app(*argc, *argv);
    // The reader loads and unloads the component on every call; held here it
    // stays mapped, so the fuzzer's coverage counters inside it stay valid.
    dlopen((QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kZelComponentFile)).toLocal8Bit().constData(),
           RTLD_NOW | RTLD_NODELETE);
    const QString root = QFileInfo(FuzzInput::scratchFile("root")).absoluteFilePath();
    qputenv("QUILLARY_ROOT", root.toLocal8Bit());
    g_zelFolder = root + QStringLiteral("/var/lib/quillary/ProgramData/Melverin/zel2");
    QDir().mkpath(g_zelFolder);
    QDir().mkpath(root + QStringLiteral("/deployment"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> parts = FuzzInput::split(data, size, '\0');
    const QString deployment = QFileInfo(FuzzInput::scratchFile("root")).absoluteFilePath() + QStringLiteral("/deployment");
    const QString ini = deployment + QStringLiteral("/setup.ini");
    write(g_zelFolder + QStringLiteral("/installed.json"), parts.value(0));
    write(deployment + QStringLiteral("/zel2-deployment.json"), parts.value(1));
    write(ini, parts.value(2));
    QFile::remove(g_zelFolder + QStringLiteral("/calls.log"));  // the stand-in's record of calls

    ZELList installed, withPackages, found, fromIni, products;
    ZelReader::getInstalledProducts(installed, false);
    for (int i = 0; i < installed.size(); ++i)
        for (int j = i + 1; j < installed.size(); ++j)
            if (installed[i].identifier == installed[j].identifier) std::abort();
    for (const ZelRecord& r : installed) (void)ZelReader::getUnitTypeName(r.unitType);  // cached per type
    QStringList identifiers;
    ZelReader::getZelValues(installed, identifiers);
    if (identifiers.size() != installed.size()) std::abort();
    ZelReader::getInstalledProducts(withPackages, true);
    QStringList packages;
    ZelReader::getInstalledPackageZels(packages);
    if (packages.size() > ZelReader::kMaxPackageIndex) std::abort();
    if (!installed.isEmpty()) ZelReader::findInstalledProducts(normalizeZel(installed.first().packageZel), found);
    for (const QString& p : packages) (void)ZelReader::getZelWithoutBuild(p);
    ZelReader::readSetupIniProducts(ini, fromIni);
    checkIniRecords(fromIni);
    ZelReader::getDeploymentProducts(ini, products);
    // Each product of the INI is kept, or the registry has its product line and release.
    for (const ZelRecord& r : fromIni) {
        bool kept = false;
        for (const ZelRecord& p : products)
            kept = kept || p.identifier == r.identifier ||
                   (p.prodLineCode.compare(r.prodLineCode, Qt::CaseInsensitive) == 0 &&
                    p.release.compare(r.release, Qt::CaseInsensitive) == 0);
        if (!kept) std::abort();
    }
    return 0;
}
