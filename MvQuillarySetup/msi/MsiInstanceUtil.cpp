#include "msi/MsiInstanceUtil.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiProductStore.h"
#include "msidb/MsiDbUtil.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QUuid>

bool IsMultiInstanceProduct(const std::wstring& productCode)
{
    QString value;
    return MsiProductStore::getProductInfo(QString::fromStdWString(productCode), QStringLiteral("InstanceType"), value) ==
               MsiResult::Success &&
           value == QLatin1String("1");
}

uint32_t PrepareInstancePackage(const std::wstring& productCode, std::wstring& path)
{
    path.clear();
    QString package;
    const uint32_t r =
        MsiProductStore::getProductInfo(QString::fromStdWString(productCode), QStringLiteral("LocalPackage"), package);
    if (r != MsiResult::Success) return r;
    const QString folder = KnownFolders::tempFolder();
    QDir().mkpath(folder);
    const QString copy = folder + QLatin1String("/instance-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                         QLatin1String(".msi");
    if (!QFile::copy(package, copy)) return 2;  // the cached package is missing
    MsiHandle db = 0;
    uint32_t o = MsiDatabase::open(copy, MsiDatabase::OpenMode::Transact, db);
    if (o == MsiResult::Success) {
        if (!SetDatabaseProperty(db, L"ProductCode", productCode)) o = MsiResult::FunctionFailed;
        else o = MsiDatabase::commit(db);
        MsiHandleTable::instance().close(db);
    }
    if (o != MsiResult::Success) {
        QFile::remove(copy);
        return o;
    }
    path = copy.toStdWString();
    return 0;
}
