// CProduct: the configuration transform of a language-pack product.
#include "product/CProduct.h"

#include "install/InstallResult.h"
#include "install/ScratchFiles.h"
#include "msg/MsgUtil.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSql.h"
#include "msi/MsiTransform.h"
#include "product/ISetupManager.h"
#include "product/ProductText.h"

#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

// Tables a language pack's transform leaves to its parent.
const wchar_t* const kDroppedTables[] = {L"MlvnCustomFile", L"Component", L"CreateFolder", L"FeatureComponents",
                                         L"File", L"Registry", L"Shortcut"};

struct Handle {
    MsiHandle h = 0;
    ~Handle()
    {
        if (h) MsiRecord::closeHandle(h);
    }
};

}  // namespace

uint32_t CProduct::CreateLangPackTransform()
{
    if (!m_parent || !m_parent->m_hasOwnUi) return 0;
    const std::vector<std::wstring> list = ProductText::SplitList(m_parent->m_configTransform);
    QString local = qs(m_manager ? m_manager->GetLocalSetupPath() : std::wstring());
    if (!local.isEmpty()) local = QDir::cleanPath(local);
    m_configTransform.clear();
    ScratchFiles scratch(local.isEmpty() ? ScratchFiles::defaultFolder() : local, QStringLiteral("_langpack"));
    if (!scratch.ok()) {
        MsgUtil::ThrowSystemMessage(uint32_t(scratch.error()), local.toStdWString(), 16);
        return InstallResult::Failure;
    }
    const QString package = qs(GetExeFullPath());
    const QString temp = scratch.file(QStringLiteral(".msi"));
    const QString reference = scratch.file(QStringLiteral("-ref.msi"));
    const QString transform = scratch.base() + QLatin1String(".mst");
    if (!scratch.copy(package, temp) || !scratch.copy(package, reference)) {
        MsgUtil::ThrowSystemMessage(uint32_t(errno ? errno : 5), package.toStdWString(), 16);
        return InstallResult::Failure;
    }
    Handle db, ref;
    if (MsiDatabase::open(temp, MsiDatabase::OpenMode::Transact, db.h) != 0) {
        MsgUtil::ThrowSystemMessage(MsiResult::OpenFailed, temp.toStdWString(), 16);
        return InstallResult::Failure;
    }
    // The reference is the package as it stands; a private copy opened for
    // changes that are never committed, so its tables can be dropped too.
    if (MsiDatabase::open(reference, MsiDatabase::OpenMode::Transact, ref.h) != 0) {
        MsgUtil::ThrowSystemMessage(MsiResult::OpenFailed, package.toStdWString(), 16);
        return InstallResult::Failure;
    }
    for (const std::wstring& t : list) {
        QString why;
        const uint32_t r = MsiTransform::apply(db.h, qs(t), &why);
        if (r != 0) {
            MsgUtil::ThrowSystemMessage(r, t, 16);
            QYLOG(ERROR, QStringLiteral("CProduct::CreateLangPackTransform: %1 cannot be applied: %2").arg(qs(t), why));
            return r;
        }
    }
    for (const wchar_t* table : kDroppedTables) {
        const QString sql = QStringLiteral("DROP TABLE `%1`").arg(QString::fromWCharArray(table));
        if (MsiDatabase::tableExists(db.h, QString::fromWCharArray(table))) MsiSql::run(db.h, sql, {});
        if (MsiDatabase::tableExists(ref.h, QString::fromWCharArray(table))) MsiSql::run(ref.h, sql, {});
    }
    // The package's own Media rows, whatever the parent's transforms made of
    // them, then this product's disk prompts.
    const QByteArray media = MsiDatabase::exportTable(ref.h, QStringLiteral("Media"));
    if (!media.isEmpty()) {
        if (MsiDatabase::tableExists(db.h, QStringLiteral("Media"))) MsiSql::run(db.h, QStringLiteral("DROP TABLE `Media`"), {});
        const QString idt = scratch.file(QStringLiteral("-Media.idt"));
        QString why;
        if (!MsiTransform::writeFile(idt, media, &why)) return InstallResult::Failure;
        const uint32_t r = MsiDatabase::importTable(db.h, idt);
        if (r != 0) return r;
    }
    if (MsiDatabase::commit(db.h) != 0) return InstallResult::Failure;
    RewriteMediaTable(db.h);
    if (MsiDatabase::commit(db.h) != 0) return InstallResult::Failure;

    QString why;
    const uint32_t generated = MsiTransform::generate(db.h, ref.h, transform, &why);
    if (generated != 0) {
        if (generated != InstallResult::NothingDiffers)
            QYLOG(ERROR, QStringLiteral("CProduct::CreateLangPackTransform: no transform for %1: %2").arg(qs(m_name), why));
        QFile::remove(transform);
        return generated;
    }
    const uint32_t summary = MsiTransform::createSummaryInfo(db.h, ref.h, transform, 63, 0, &why);
    if (summary != 0 && summary != InstallResult::NothingDiffers) {
        QYLOG(ERROR, QStringLiteral("CProduct::CreateLangPackTransform: the transform's summary failed: %1").arg(why));
        QFile::remove(transform);
        return summary;
    }
    QFile::setPermissions(transform, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    scratch.keepBase();
    m_configTransform = transform.toStdWString();
    return 0;
}
