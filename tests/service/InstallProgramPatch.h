#pragma once

// A real patch (.msp) for a package of MsiInstallPackage, for the install
// program's end-to-end test: it replaces the product's program (from a
// cabinet of its own) and raises a registry value. Built as the installer
// layer's own patch tests build theirs: an updated copy of the package, a
// transform between it and the package, and a patch database holding the
// cabinet, the patch summary and the transform.
#include "MsiInstallPackage.h"
#include "msi/CompoundFile.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiPropertySet.h"
#include "msi/MsiRecord.h"
#include "msi/MsiTransform.h"

#include <algorithm>

namespace InstallProgramPatch {

// <work>/<name>.msp for the product of base (productCode), with patchCode; the
// product's program becomes newProgram. Empty with *error on a failure.
inline QString build(const QString& work, const QString& name, const QString& base, const QString& productCode,
                     const QString& patchCode, const QByteArray& newProgram, QString* error)
{
    QString err;
    QDir().mkpath(work);
    const QString updated = work + QStringLiteral("/updated.msi");
    QFile::remove(updated);
    QFile::copy(base, updated);
    QFile(updated).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    TestEnv::writeFile(work + QStringLiteral("/OwnFile"), newProgram);
    MsiTestPackage::tool(QStringLiteral("gcab"),
                         {QStringLiteral("-c"), QStringLiteral("-n"), work + QStringLiteral("/patch.cab"), work + QStringLiteral("/OwnFile")}, &err);
    if (err.isEmpty())
        MsiTestPackage::tool(QStringLiteral("msibuild"),
                             {updated, QStringLiteral("-q"),
                              QStringLiteral("UPDATE `File` SET `FileSize`=%1, `Sequence`=4 WHERE `File`='OwnFile'").arg(newProgram.size()),
                              QStringLiteral("-q"), QStringLiteral("INSERT INTO `Media` (`DiskId`,`LastSequence`,`Cabinet`) VALUES (2, 4, '#patch.cab')"),
                              QStringLiteral("-q"), QStringLiteral("UPDATE `Registry` SET `Value`='#43' WHERE `Name`='Count'")},
                             &err);
    const QString mst = work + QStringLiteral("/tr.mst");
    if (err.isEmpty()) {
        MsiHandle a = 0, b = 0;
        if (MsiDatabase::open(base, MsiDatabase::OpenMode::ReadOnly, a) != 0 ||
            MsiDatabase::open(updated, MsiDatabase::OpenMode::ReadOnly, b) != 0 ||
            MsiTransform::generate(b, a, mst, &err) != 0 || MsiTransform::createSummaryInfo(b, a, mst, 0, 0, &err) != 0)
            if (err.isEmpty()) err = QStringLiteral("the transform cannot be made");
        MsiRecord::closeHandle(a);
        MsiRecord::closeHandle(b);
    }
    const QString msp = work + QLatin1Char('/') + name + QStringLiteral(".msp");
    QFile::remove(msp);
    if (err.isEmpty())
        MsiTestPackage::tool(QStringLiteral("msibuild"),
                             {msp, QStringLiteral("-a"), QStringLiteral("patch.cab"), work + QStringLiteral("/patch.cab")}, &err);
    CompoundFile::Storage patch, transform;
    if (err.isEmpty() && (!CompoundFile::read(TestEnv::readFile(msp), patch, &err) ||
                          !CompoundFile::read(TestEnv::readFile(mst), transform, &err)) && err.isEmpty())
        err = QStringLiteral("the patch cannot be read back");
    if (!err.isEmpty()) {
        if (error) *error = err;
        return QString();
    }
    const unsigned char patchClass[16] = {0x86, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    patch.clsid = QByteArray(reinterpret_cast<const char*>(patchClass), 16);
    const std::u16string summaryName(MsiPropertySet::streamName);
    patch.streams.erase(std::remove_if(patch.streams.begin(), patch.streams.end(),
                                       [&](const auto& s) { return s.name == summaryName; }),
                        patch.streams.end());
    patch.streams.push_back({summaryName, MsiPropertySet::write({{2, QStringLiteral("Patch")}, {7, productCode},
                                                                  {8, QStringLiteral(":Tr1")}, {9, patchCode}, {14, 200}})});
    transform.name = u"Tr1";
    patch.storages.push_back(transform);
    TestEnv::writeFile(msp, CompoundFile::write(patch));
    return msp;
}

}  // namespace InstallProgramPatch
