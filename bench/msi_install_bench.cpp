// Installing a package of 100 MB (four files of 25 MB in its embedded
// cabinet) against "gcab -x" of the same cabinet into a folder on the same
// file system: the best of five runs each, and their ratio (goal: at most
// 1.5). A plain program; run a Release build. MSI_BENCH_MB changes the size.
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"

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

namespace {

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    if (out) *out = p.readAllStandardOutput();
    return true;
}

double bestOf(int runs, const std::function<bool()>& step, const std::function<void()>& reset)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        reset();
        QElapsedTimer timer;
        timer.start();
        if (!step()) return -1;
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    reset();
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const QString root = dir.path() + QLatin1String("/root");
    QDir().mkpath(root);
    qputenv("QUILLARY_ROOT", root.toLocal8Bit());
    qputenv("HOME", (dir.path() + QLatin1String("/home")).toLocal8Bit());
    QDir().mkpath(dir.path() + QLatin1String("/home"));
    QCoreApplication app(argc, argv);

    const int megabytes = qEnvironmentVariableIsSet("MSI_BENCH_MB") ? qEnvironmentVariableIntValue("MSI_BENCH_MB") : 100;
    const QString work = dir.path() + QLatin1String("/pkg");
    QDir().mkpath(work);
    QString components, refs;
    QRandomGenerator generator(7);
    for (int i = 0; i < 4; ++i) {
        QByteArray bytes(megabytes * 1024 * 1024 / 4, Qt::Uninitialized);
        for (qsizetype j = 0; j + 4 <= bytes.size(); j += 4) {
            const quint32 v = generator.generate();
            std::memcpy(bytes.data() + j, &v, 4);
        }
        QFile f(work + QStringLiteral("/part%1.bin").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 1;
        components += QStringLiteral("<Component Id=\"C%1\" Guid=\"{BE000000-0000-4000-8000-00000000000%1}\">"
                                     "<File Id=\"F%1\" Name=\"part%1.bin\" Source=\"part%1.bin\" KeyPath=\"yes\"/></Component>\n")
                          .arg(i);
        refs += QStringLiteral("<ComponentRef Id=\"C%1\"/>").arg(i);
    }
    const QString wxs = QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{BE000000-0000-4000-8000-000000000001}" Name="Bench" Language="1033" Version="1.0.0.0" Manufacturer="Melverin"
           UpgradeCode="{BE000000-0000-4000-8000-000000000002}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="bench.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder"><Directory Id="INSTALLDIR" Name="Bench">
%1    </Directory></Directory></Directory>
    <Feature Id="Main" Level="1">%2</Feature>
  </Product>
</Wix>
)")
                            .arg(components, refs);
    {
        QFile f(work + QLatin1String("/bench.wxs"));
        f.open(QIODevice::WriteOnly);
        f.write(wxs.toUtf8());
    }
    const QString msi = work + QLatin1String("/bench.msi");
    if (!run(QStringLiteral("wixl"), {QStringLiteral("-o"), msi, work + QLatin1String("/bench.wxs")})) return 1;
    QByteArray cab;
    if (!run(QStringLiteral("msiinfo"), {QStringLiteral("extract"), msi, QStringLiteral("bench.cab")}, &cab)) return 1;
    const QString cabPath = work + QLatin1String("/bench.cab");
    {
        QFile f(cabPath);
        f.open(QIODevice::WriteOnly);
        f.write(cab);
    }
    const QString out = root + QLatin1String("/gcab-out");

    const double gcab = bestOf(5, [&] { return run(QStringLiteral("gcab"), {QStringLiteral("-x"), QStringLiteral("-C"), out, cabPath}); },
                               [&] {
                                   QDir(out).removeRecursively();
                                   QDir().mkpath(out);
                               });
    const QString code = QStringLiteral("{BE000000-0000-4000-8000-000000000001}");
    const double install = bestOf(5,
                                  [&] {
                                      QString error;
                                      const uint32_t r = MsiInstaller::installPackage(msi, {}, &error);
                                      if (r != 0) std::fprintf(stderr, "install: %u %s\n", r, qPrintable(error));
                                      return r == 0;
                                  },
                                  [&] {
                                      if (MsiProductStore::queryProductState(code) == 5) MsiInstaller::removeProduct(code);
                                  });
    if (gcab <= 0 || install <= 0) return 1;
    std::printf("package %d MB: gcab -x %.3f s, install %.3f s, ratio %.2f (goal 1.5)\n", megabytes, gcab, install, install / gcab);
    return 0;
}
