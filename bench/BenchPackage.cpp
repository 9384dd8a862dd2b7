/*
 * Prepares benchmark input in two steps. A payload method fills a folder and appends the file
 * names, relative to it, to a list; build then turns that folder and list into a package and its
 * cabinet, using external tools and deleting the payload at the end. Failures come back as false,
 * so a caller must check each step before the next.
 */
#include "BenchPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>

bool BenchPackage::run(const QString& program, const QStringList& args, QByteArray* out)
{
    QProcess p;
    if (!out) p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    // The wait also fails when the program never started. After a time-out, p's destructor kills
    // the process. *out is left untouched on failure.
    if (!p.waitForFinished(900000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed (%d): %s\n", qPrintable(program), qPrintable(args.join(QLatin1Char(' '))),
                     p.exitCode(), p.readAllStandardError().constData());
        return false;
    }
    if (out) *out = p.readAllStandardOutput();
    return true;
}

void BenchPackage::keepInside(const QString& folder)
{
    // Changes this process's own environment, which later child processes inherit, so call it
    // before anything looks these folders up.
    for (const char* name : {"QUILLARY_ROOT", "HOME", "TMPDIR"}) {
        const QString place = folder + QLatin1String("/env/") + QLatin1String(name);
        QDir().mkpath(place);
        qputenv(name, place.toLocal8Bit());
    }
}

bool BenchPackage::writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as failure too.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool BenchPackage::randomPayload(const QString& folder, qint64 megabytes, QStringList& files, quint32 seed)
{
    QRandomGenerator generator(seed);
    for (int i = 0; i < 4; ++i) {
        // Each file gets a quarter: 10 megabytes give 2621440 bytes, filled as 655360 words of 32
        // bits. The filling covers every byte, so zeroing first would be wasted. One generator
        // runs on through all four files, so they differ, yet a seed repeats the same set.
        QByteArray bytes(megabytes * 1024 * 1024 / 4, Qt::Uninitialized);
        generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        files << QStringLiteral("part%1.bin").arg(i);
        if (!writeFile(folder + QLatin1Char('/') + files.back(), bytes)) return false;
    }
    return true;
}

bool BenchPackage::programPayload(const QString& folder, qint64 megabytes, QStringList& files)
{
    const QString system = QStringLiteral("/usr/lib/x86_64-linux-gnu");
    qint64 left = megabytes * 1024 * 1024;
    for (const QString& name : QDir(system).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        const QString from = system + QLatin1Char('/') + name;
        const qint64 size = QFileInfo(from).size();
        // A file too big for what is left is passed over, not the end of the search. With 1048576
        // bytes left, one of 2000000 is skipped and a later one of 300000 still fits, leaving
        // 748576.
        if (size <= 0 || size > left || !QFileInfo(from).isReadable()) continue;
        // Numbered by the files taken so far, so skipped ones leave no gaps.
        const QString to = QStringLiteral("f%1.bin").arg(files.size());
        if (!QFile::copy(from, folder + QLatin1Char('/') + to)) continue;
        files << to;
        left -= size;
        if (left < 64 * 1024) break;
    }
    return !files.isEmpty();
}

bool BenchPackage::build(const QString& folder, const QStringList& files, const Product& product, QString& msi, QString& cab)
{
    QString components, refs;
    for (int i = 0; i < files.size(); ++i) {
        components += QStringLiteral("<Component Id=\"C%1\" Guid=\"%2%3}\">"
                                     "<File Id=\"F%1\" Name=\"%4\" Source=\"%4\" KeyPath=\"yes\"/></Component>\n")
                          .arg(i)
                          .arg(product.guidPrefix)
                          .arg(i + 16, 12, 16, QLatin1Char('0'))
                          .arg(files[i]);
        refs += QStringLiteral("<ComponentRef Id=\"C%1\"/>").arg(i);
    }
    // All five values go in with one arg call, so a percent sign inside one is not taken for a
    // placeholder.
    const QString wxs = QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="%3" Name="%4" Language="1033" Version="1.0.0.0" Manufacturer="Melverin"
           UpgradeCode="%5">
    <Package InstallerVersion="200" Compressed="yes" Manufacturer="Melverin"/>
    <Media Id="1" Cabinet="bench.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder"><Directory Id="INSTALLDIR" Name="Bench">
%1    </Directory></Directory></Directory>
    <Feature Id="Main" Title="Main" Level="1">%2</Feature>
  </Product>
</Wix>
)")
                            .arg(components, refs, product.code, product.name, product.guidPrefix + QStringLiteral("000000000002}"));
    if (!writeFile(folder + QLatin1String("/bench.wxs"), wxs.toUtf8())) return false;
    msi = folder + QLatin1String("/bench.msi");
    QProcess wixl;
    // The Source names in the .wxs are bare file names, so wixl has to run in their folder.
    wixl.setWorkingDirectory(folder);
    wixl.start(QStringLiteral("wixl"), {QStringLiteral("-o"), msi, folder + QLatin1String("/bench.wxs")});
    if (!wixl.waitForFinished(900000) || wixl.exitCode() != 0) {
        std::fprintf(stderr, "wixl failed: %s\n", wixl.readAllStandardError().constData());
        return false;
    }
    // Needs the finished package, as it adds the table to it in place.
    if (!product.extraTable.isEmpty() && !run(QStringLiteral("msibuild"), {msi, QStringLiteral("-i"), product.extraTable})) return false;
    QByteArray bytes;
    // msiinfo writes the cabinet to its standard output, which run collects in bytes.
    if (!run(QStringLiteral("msiinfo"), {QStringLiteral("extract"), msi, QStringLiteral("bench.cab")}, &bytes)) return false;
    cab = folder + QLatin1String("/bench.cab");
    if (!writeFile(cab, bytes)) return false;
    for (const QString& f : files) QFile::remove(folder + QLatin1Char('/') + f);  // only the package and cabinet stay
    return true;
}
