// Installing a package beside unpacking its cabinet, as whole processes side
// by side: "quillary-msiexec /qn /i <package>" (the installer program: the
// package read, its cached copy (the database without the cabinet) and its
// digest made, the files written from the embedded cabinet, the product
// recorded) against "gcab -x" of the same cabinet into a folder on the same
// file system. Two payloads of MSI_BENCH_MB megabytes
// (default 200): incompressible (four files of random bytes) and program
// files (the regular files of the system's library folder, in name order,
// up to that size). The two sides run in turn, MSI_BENCH_RUNS times (default
// 5, 1 to 20), each after the last one's files are gone and written out;
// each figure is the median of its runs, and the goal is a ratio of at most
// 1.5. A plain program; needs wixl, msiinfo and gcab; run a Release build.
#include "BenchPackage.h"
#include "BenchStats.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

const QString kProductCode = QStringLiteral("{BE000000-0000-4000-8000-000000000001}");

using BenchStats::loadAverage;
using BenchStats::median;
using BenchStats::seconds;


bool randomPayload(const QString& folder, qint64 megabytes, QStringList& files)
{
    return BenchPackage::randomPayload(folder, megabytes, files, 7);
}

// The package of files (in folder) and its cabinet beside it.
bool buildPackage(const QString& folder, const QStringList& files, QString& msi, QString& cab)
{
    const BenchPackage::Product product{kProductCode, QStringLiteral("{BE000000-0000-4000-8000-"), QStringLiteral("Bench"), {}};
    return BenchPackage::build(folder, files, product, msi, cab);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // Everything machine-wide and per user stays inside the folder.
    BenchPackage::keepInside(dir.path());
    const QString installer = QCoreApplication::applicationDirPath() + QLatin1String("/quillary-msiexec");
    const int megabytes = qEnvironmentVariableIsSet("MSI_BENCH_MB") ? qEnvironmentVariableIntValue("MSI_BENCH_MB") : 200;
    const int runsWanted = qEnvironmentVariableIntValue("MSI_BENCH_RUNS");
    const int runs = runsWanted >= 1 && runsWanted <= 20 ? runsWanted : 5;
    const QString out = dir.path() + QLatin1String("/env/QUILLARY_ROOT/gcab-out");

    struct Payload {
        const char* name;
        bool (*make)(const QString&, qint64, QStringList&);
    };
    for (const Payload& payload : {Payload{"incompressible", randomPayload}, Payload{"program files", BenchPackage::programPayload}}) {
        const QString work = dir.path() + QLatin1Char('/') + QString::fromLatin1(payload.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        QDir().mkpath(work);
        QStringList files;
        QString msi, cab;
        if (!payload.make(work, megabytes, files) || !buildPackage(work, files, msi, cab)) return 1;
        std::vector<double> gcab, install;
        const double loadBefore = loadAverage();
        for (int i = 0; i < runs; ++i) {
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            BenchStats::settle(QFile::encodeName(dir.path()).constData());
            gcab.push_back(seconds([&] { return BenchPackage::run(QStringLiteral("gcab"), {QStringLiteral("-x"), QStringLiteral("-C"), out, cab}); }));
            QDir(out).removeRecursively();
            BenchStats::settle(QFile::encodeName(dir.path()).constData());
            install.push_back(seconds([&] { return BenchPackage::run(installer, {QStringLiteral("/qn"), QStringLiteral("/i"), msi}); }));
            if (gcab.back() < 0 || install.back() < 0) return 1;
            if (!BenchPackage::run(installer, {QStringLiteral("/qn"), QStringLiteral("/x"), kProductCode})) return 1;
            std::printf("%s run %d: gcab -x %.3f s, install %.3f s\n", payload.name, i, gcab.back(), install.back());
        }
        const double g = median(gcab), s = median(install);
        std::printf("%s, %d files, %d MB, package %lld bytes (medians of %d runs, load average %.1f to %.1f): "
                    "gcab -x %.3f s, quillary-msiexec /i %.3f s, ratio %.2f (goal at most 1.5)\n",
                    payload.name, int(files.size()), megabytes, static_cast<long long>(QFileInfo(msi).size()), runs,
                    loadBefore, loadAverage(), g, s, s / g);
        QDir(work).removeRecursively();
    }
    return 0;
}
