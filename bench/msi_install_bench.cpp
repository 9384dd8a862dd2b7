// Installing a package beside unpacking its cabinet, as whole processes side
// by side: "quillary-msiexec /qn /i <package>" (the installer program: the
// package read, its cached copy (the database without the cabinet) and its
// digest made, the files written from the embedded cabinet, the product
// recorded) against "gcab -x" of the same cabinet into a folder on the same
// file system. Two payloads of MSI_BENCH_MB megabytes
// (default 200): incompressible (four files of random bytes) and program
// files (the regular files of the system's library folder, in name order,
// up to that size). The two sides run in turn, MSI_BENCH_RUNS times (default
// 5, 1 to 20), each after the last one's files are gone; each figure is the
// median of its runs, and the goal is a ratio of at most 1.5. A plain
// program; needs wixl, msiinfo and gcab; run a Release build.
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

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    if (!out) p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                     p.readAllStandardError().constData());
        return false;
    }
    if (out) *out = p.readAllStandardOutput();
    return true;
}

using BenchStats::loadAverage;
using BenchStats::median;
using BenchStats::seconds;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Four files of random bytes, megabytes in all.
bool randomPayload(const QString& folder, qint64 megabytes, QStringList& files)
{
    QRandomGenerator generator(7);
    for (int i = 0; i < 4; ++i) {
        QByteArray bytes(megabytes * 1024 * 1024 / 4, Qt::Uninitialized);
        generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        files << QStringLiteral("part%1.bin").arg(i);
        if (!writeFile(folder + QLatin1Char('/') + files.back(), bytes)) return false;
    }
    return true;
}

// Copies of the system library folder's regular files (no links), in name
// order, up to megabytes in all.
bool programPayload(const QString& folder, qint64 megabytes, QStringList& files)
{
    QStringList names = QDir(QStringLiteral("/usr/lib/x86_64-linux-gnu")).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    qint64 left = megabytes * 1024 * 1024;
    for (const QString& name : names) {
        const QString from = QStringLiteral("/usr/lib/x86_64-linux-gnu/") + name;
        const qint64 size = QFileInfo(from).size();
        if (size <= 0 || size > left || !QFileInfo(from).isReadable()) continue;
        const QString to = QStringLiteral("f%1.bin").arg(files.size());
        if (!QFile::copy(from, folder + QLatin1Char('/') + to)) continue;
        files << to;
        left -= size;
        if (left < 64 * 1024) break;
    }
    return !files.isEmpty();
}

// The package of files (in folder) and its cabinet beside it.
bool buildPackage(const QString& folder, const QStringList& files, QString& msi, QString& cab)
{
    QString components, refs;
    for (int i = 0; i < files.size(); ++i) {
        components += QStringLiteral("<Component Id=\"C%1\" Guid=\"{BE000000-0000-4000-8000-%2}\">"
                                     "<File Id=\"F%1\" Name=\"%3\" Source=\"%3\" KeyPath=\"yes\"/></Component>\n")
                          .arg(i)
                          .arg(i + 16, 12, 16, QLatin1Char('0'))
                          .arg(files[i]);
        refs += QStringLiteral("<ComponentRef Id=\"C%1\"/>").arg(i);
    }
    const QString wxs = QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="%3" Name="Bench" Language="1033" Version="1.0.0.0" Manufacturer="Melverin"
           UpgradeCode="{BE000000-0000-4000-8000-000000000002}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="bench.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder"><Directory Id="INSTALLDIR" Name="Bench">
%1    </Directory></Directory></Directory>
    <Feature Id="Main" Level="1">%2</Feature>
  </Product>
</Wix>
)")
                            .arg(components, refs, kProductCode);
    if (!writeFile(folder + QLatin1String("/bench.wxs"), wxs.toUtf8())) return false;
    msi = folder + QLatin1String("/bench.msi");
    QProcess wixl;
    wixl.setWorkingDirectory(folder);
    wixl.start(QStringLiteral("wixl"), {QStringLiteral("-o"), msi, folder + QLatin1String("/bench.wxs")});
    if (!wixl.waitForFinished(600000) || wixl.exitCode() != 0) {
        std::fprintf(stderr, "wixl failed: %s\n", wixl.readAllStandardError().constData());
        return false;
    }
    QByteArray bytes;
    if (!run(QStringLiteral("msiinfo"), {QStringLiteral("extract"), msi, QStringLiteral("bench.cab")}, &bytes)) return false;
    cab = folder + QLatin1String("/bench.cab");
    if (!writeFile(cab, bytes)) return false;
    for (const QString& f : files) QFile::remove(folder + QLatin1Char('/') + f);  // only the package and cabinet stay
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // Everything machine-wide and per user stays inside the folder.
    for (const char* name : {"QUILLARY_ROOT", "HOME", "TMPDIR"}) {
        const QString place = dir.path() + QLatin1String("/env/") + QLatin1String(name);
        QDir().mkpath(place);
        qputenv(name, place.toLocal8Bit());
    }
    const QString installer = QCoreApplication::applicationDirPath() + QLatin1String("/quillary-msiexec");
    const int megabytes = qEnvironmentVariableIsSet("MSI_BENCH_MB") ? qEnvironmentVariableIntValue("MSI_BENCH_MB") : 200;
    const int runsWanted = qEnvironmentVariableIntValue("MSI_BENCH_RUNS");
    const int runs = runsWanted >= 1 && runsWanted <= 20 ? runsWanted : 5;
    const QString out = dir.path() + QLatin1String("/env/QUILLARY_ROOT/gcab-out");

    struct Payload {
        const char* name;
        bool (*make)(const QString&, qint64, QStringList&);
    };
    for (const Payload& payload : {Payload{"incompressible", randomPayload}, Payload{"program files", programPayload}}) {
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
            gcab.push_back(seconds([&] { return run(QStringLiteral("gcab"), {QStringLiteral("-x"), QStringLiteral("-C"), out, cab}); }));
            QDir(out).removeRecursively();
            install.push_back(seconds([&] { return run(installer, {QStringLiteral("/qn"), QStringLiteral("/i"), msi}); }));
            if (gcab.back() < 0 || install.back() < 0) return 1;
            if (!run(installer, {QStringLiteral("/qn"), QStringLiteral("/x"), kProductCode})) return 1;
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
