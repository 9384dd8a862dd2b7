#pragma once

// Test packages made for real: a small WiX source compiled by wixl, then
// tables that wixl cannot write added with msibuild (Condition, ReserveCost,
// extra rows). Shared by the tests of the installer-database layer and of
// the setup engine's row readers.

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace MsiTestPackage {

// The WiX source of the demo product: two features (the second under the
// first, with a property reference in its description), two components,
// two files, a registry value named UninstallString, a shortcut, media with
// an embedded cabinet, and Property rows the tests read.
inline QString demoSource()
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{6A1D2B3C-4D5E-4F60-8172-93A4B5C6D7E8}" Name="Demo Product" Language="1033" Version="1.2.3.4"
           Manufacturer="Melverin" UpgradeCode="{12345678-1234-1234-1234-123456789012}">
    <Package InstallerVersion="200" Compressed="yes" Comments="demo package" Manufacturer="Melverin"/>
    <Media Id="1" Cabinet="demo.cab" EmbedCab="yes" DiskPrompt="Disk 1"/>
    <Property Id="APPS_FOLDER" Value="C:\Apps\"/>
    <Property Id="MLVN_GLOBAL_PROP_LIST" Value="INSTALLDIR; contentpath"/>
    <Property Id="QUOTED" Value="it's here"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramMenuFolder"/>
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Demo">
          <Component Id="MainComp" Guid="{11111111-2222-3333-4444-555555555555}">
            <File Id="ReadmeFile" Name="readme.txt" Source="readme.txt" KeyPath="yes">
              <Shortcut Id="ReadmeShortcut" Directory="ProgramMenuFolder" Name="Read Me" Description="About [ProductName]"
                        WorkingDirectory="INSTALLDIR" Advertise="no" Arguments="/x"/>
            </File>
            <RegistryValue Root="HKLM" Key="Software\Melverin\Demo" Name="UninstallString" Value="remove" Type="string"/>
          </Component>
          <Component Id="ExtraComp" Guid="{22222222-3333-4444-5555-666666666666}">
            <File Id="ExtraFile" Name="extra.dat" Source="extra.dat" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Title="Main" Description="Install to [APPS_FOLDER] now" Level="1">
      <ComponentRef Id="MainComp"/>
      <Feature Id="Extras" Title="Extras" Description="More for [ProductName]" Level="3">
        <ComponentRef Id="ExtraComp"/>
      </Feature>
    </Feature>
  </Product>
</Wix>
)");
}

// Runs a tool; returns its standard output, or an empty text and records
// the failure in *error.
inline QByteArray tool(const QString& program, const QStringList& args, QString* error = nullptr)
{
    const TestEnv::ProcessResult r = TestEnv::run(program, args, 60000);
    if (!r.started || !r.finished || r.exitCode != 0) {
        if (error) *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QLatin1String(": ") + QString::fromLocal8Bit(r.err);
        return QByteArray();
    }
    return r.out;
}

// Writes an .idt table file (tab-separated: names, types, table and keys, rows).
inline bool writeIdt(const QString& path, const QStringList& lines)
{
    return TestEnv::writeFile(path, (lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n")).toUtf8());
}

// Builds <folder>/demo.msi from demoSource() and adds the Condition,
// ReserveCost and MlvnPreCalcFileCost tables and the media's volume label with msibuild. Returns the
// package path, empty on failure (with *error).
inline QString buildDemo(const QString& folder, QString* error = nullptr)
{
    QDir().mkpath(folder);
    TestEnv::writeFile(folder + QLatin1String("/readme.txt"), "read me\n");
    TestEnv::writeFile(folder + QLatin1String("/extra.dat"), QByteArray(100, 'x'));
    TestEnv::writeFile(folder + QLatin1String("/demo.wxs"), demoSource().toUtf8());
    const QString msi = folder + QLatin1String("/demo.msi");
    QString err;
    tool(QStringLiteral("wixl"), {QStringLiteral("-o"), msi, folder + QLatin1String("/demo.wxs")}, &err);
    if (!err.isEmpty() || !QFile::exists(msi)) {
        if (error) *error = err;
        return QString();
    }
    writeIdt(folder + QLatin1String("/Condition.idt"),
             {QStringLiteral("Feature_\tLevel\tCondition"), QStringLiteral("s38\ti2\tS255"),
              QStringLiteral("Condition\tFeature_\tLevel"), QStringLiteral("Extras\t0\tVersionNT < 600"),
              QStringLiteral("Main\t5\t")});
    writeIdt(folder + QLatin1String("/ReserveCost.idt"),
             {QStringLiteral("ReserveKey\tComponent_\tReserveFolder\tReserveLocal\tReserveSource"),
              QStringLiteral("s72\ts72\tS72\ti4\ti4"), QStringLiteral("ReserveCost\tReserveKey"),
              QStringLiteral("Cache\tMainComp\tINSTALLDIR\t1048576\t0"),
              QStringLiteral("Shrink\tExtraComp\t\t-2048\t-1")});
    // The engine's own table of precalculated file costs (sizes as texts).
    writeIdt(folder + QLatin1String("/MlvnPreCalcFileCost.idt"),
             {QStringLiteral("Feature\tDirectory\tSize"), QStringLiteral("s38\ts72\ts20"),
              QStringLiteral("MlvnPreCalcFileCost\tFeature\tDirectory"), QStringLiteral("Main\tINSTALLDIR\t5368709120"),
              QStringLiteral("Main\tCommonDocFolder\t-4096"), QStringLiteral("Extras\tINSTALLDIR\t100")});
    tool(QStringLiteral("msibuild"),
         {msi, QStringLiteral("-i"), folder + QLatin1String("/Condition.idt"), QStringLiteral("-i"),
          folder + QLatin1String("/ReserveCost.idt"), QStringLiteral("-i"),
          folder + QLatin1String("/MlvnPreCalcFileCost.idt"), QStringLiteral("-q"),
          QStringLiteral("UPDATE `Media` SET `VolumeLabel`='DISK1', `Source`='src' WHERE `DiskId`=1")},
         &err);
    if (!err.isEmpty()) {
        if (error) *error = err;
        return QString();
    }
    return msi;
}

// "msiinfo export" of one table.
inline QByteArray exportTable(const QString& msi, const QString& table)
{
    return tool(QStringLiteral("msiinfo"), {QStringLiteral("export"), msi, table});
}

// The data rows of an exported table (after the three header lines), split
// into fields.
inline QList<QStringList> exportedRows(const QString& msi, const QString& table)
{
    QList<QStringList> rows;
    const QStringList lines = QString::fromUtf8(exportTable(msi, table)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (int i = 3; i < lines.size(); ++i) rows << lines[i].split(QLatin1Char('\t'));
    return rows;
}

}  // namespace MsiTestPackage

namespace MsiTestPackage {

using ProcessResultLines = QStringList;

// The changed rows between two packages as msidiff shows them: "+row" and
// "-row" lines (file headers left out).
inline QStringList diffLines(const QString& from, const QString& to)
{
    const TestEnv::ProcessResult r = TestEnv::run(QStringLiteral("msidiff"), {from, to}, 60000);
    QStringList lines;
    for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        QString l = line;
        if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
        if (l.startsWith(QLatin1String("+++")) || l.startsWith(QLatin1String("---"))) continue;
        if (l.startsWith(QLatin1Char('+')) || l.startsWith(QLatin1Char('-'))) lines << l;
    }
    return lines;
}

}  // namespace MsiTestPackage
