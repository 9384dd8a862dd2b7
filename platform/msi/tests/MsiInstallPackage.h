#pragma once

// Packages for the installing side, built for real by wixl: a product with
// a component of its own and a component it can share with a second
// product (same component code, same file at the same place), files in a
// folder and a sub-folder, and Registry rows of several types.

#include "MsiTestPackage.h"
#include "msi/CompoundFile.h"
#include "msi/MsiStreamName.h"

#include <QRandomGenerator>

#include <functional>

namespace MsiInstallPackage {

// What a built package installs: its product code, the word its own
// component and file are named after, and the folder under Program Files.
struct Product {
    QString productCode;  // braced
    QString name;         // short word: the product's own component and file
    QString folder = QStringLiteral("Shared Tools");
};

inline QString source(const Product& product)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="%1" Name="Product %2" Language="1033" Version="2.0.1.0" Manufacturer="Melverin"
           UpgradeCode="{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}">
    <Package InstallerVersion="200" Compressed="yes" Manufacturer="Melverin"/>
    <Media Id="1" Cabinet="main.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="%3">
          <Component Id="SharedComp" Guid="{5A5A5A5A-1111-2222-3333-444444444444}">
            <File Id="SharedFile" Name="shared.dll" Source="shared.dll" KeyPath="yes"/>
            <RegistryValue Root="HKLM" Key="Software\Melverin\Shared" Name="Path" Value="[INSTALLDIR]" Type="string"/>
          </Component>
          <Component Id="OwnComp" Guid="{%4-1111-2222-3333-555555555555}">
            <File Id="OwnFile" Name="%2.exe" Source="%2.exe" KeyPath="yes"/>
            <RegistryValue Root="HKLM" Key="Software\Melverin\%2" Name="Count" Value="42" Type="integer"/>
            <RegistryValue Root="HKLM" Key="Software\Melverin\%2" Name="Version" Value="[ProductVersion]" Type="string"/>
          </Component>
          <Directory Id="DataDir" Name="data">
            <Component Id="DataComp" Guid="{%4-1111-2222-3333-666666666666}">
              <File Id="DataFile" Name="%2-data.bin" Source="%2-data.bin" KeyPath="yes"/>
            </Component>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Title="Main" Level="1">
      <ComponentRef Id="SharedComp"/>
      <ComponentRef Id="OwnComp"/>
      <Feature Id="Data" Title="Data" Level="1">
        <ComponentRef Id="DataComp"/>
      </Feature>
    </Feature>
  </Product>
</Wix>
)")
        .arg(product.productCode, product.name, product.folder, QStringLiteral("%1").arg(qHash(product.name), 8, 16, QLatin1Char('0')).right(8).toUpper());
}

inline QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Builds <folder>/<name>.msi; empty with *error on failure.
inline QString build(const QString& folder, const Product& product, QString* error = nullptr)
{
    QDir().mkpath(folder);
    TestEnv::writeFile(folder + QLatin1String("/shared.dll"), randomBytes(70000, 7));
    TestEnv::writeFile(folder + QLatin1Char('/') + product.name + QLatin1String(".exe"), randomBytes(40000, qHash(product.name)));
    TestEnv::writeFile(folder + QLatin1Char('/') + product.name + QLatin1String("-data.bin"), randomBytes(150000, qHash(product.name) + 1));
    const QString wxs = folder + QLatin1Char('/') + product.name + QLatin1String(".wxs");
    TestEnv::writeFile(wxs, source(product).toUtf8());
    const QString msi = folder + QLatin1Char('/') + product.name + QLatin1String(".msi");
    QString err;
    MsiTestPackage::tool(QStringLiteral("wixl"), {QStringLiteral("-o"), msi, wxs}, &err);
    if (!err.isEmpty() || !QFile::exists(msi)) {
        if (error) *error = err.isEmpty() ? QStringLiteral("wixl made no package") : err;
        return QString();
    }
    return msi;
}

// Whether cached holds what package does but its embedded cabinet
// "main.cab": the same storages and streams with the same bytes, and no
// cabinet stream; *why says what differs.
inline bool isPackageWithoutCabinet(const QString& cached, const QString& package, QString* why)
{
    const std::u16string cabinet = MsiStreamName::encode(u"main.cab", false);
    CompoundFile::Storage a, b;
    if (!CompoundFile::read(TestEnv::readFile(cached), a, why) || !CompoundFile::read(TestEnv::readFile(package), b, why)) return false;
    if (!b.stream(cabinet)) {
        *why = QStringLiteral("the package has no cabinet");
        return false;
    }
    if (a.stream(cabinet)) {
        *why = QStringLiteral("the cached copy holds the cabinet");
        return false;
    }
    std::function<bool(const CompoundFile::Storage&, const CompoundFile::Storage&, bool)> same =
        [&](const CompoundFile::Storage& x, const CompoundFile::Storage& y, bool root) {
            size_t streams = 0;
            for (const CompoundFile::Stream& s : y.streams) {
                if (root && s.name == cabinet) continue;
                const CompoundFile::Stream* t = x.stream(s.name);
                if (!t || t->data != s.data) return false;
                ++streams;
            }
            if (streams != x.streams.size() || x.storages.size() != y.storages.size()) return false;
            for (const CompoundFile::Storage& s : y.storages)
                if (!x.storage(s.name) || !same(*x.storage(s.name), s, false)) return false;
            return true;
        };
    if (!same(a, b, true)) {
        *why = QStringLiteral("the cached copy's streams differ from the package's");
        return false;
    }
    return true;
}

}  // namespace MsiInstallPackage
