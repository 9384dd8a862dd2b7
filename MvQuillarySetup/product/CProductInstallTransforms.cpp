// CProduct: the standalone and disk-prompt transforms the setup makes of a
// product's package.
#include "product/CProduct.h"

#include "install/InstallResult.h"
#include "install/ScratchFiles.h"
#include "msg/MsgUtil.h"
#include "msi/CMsiContext.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiTransform.h"
#include "msidb/MsiDbUtil.h"
#include "product/ISetupManager.h"
#include "util/FileUtil.h"
#include "util/PathUtil.h"

#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

const wchar_t kComponent[] = L"C__MLVNPerMachineInstallSharedComponent";
const wchar_t kFeature[] = L"MLVNInstallSharedComponentFeature";
const wchar_t kRegistryRow[] = L"MLVNRegistryPerMachineInstallSharedComponent";

struct Handle {
    MsiHandle h = 0;
    ~Handle()
    {
        if (h) MsiRecord::closeHandle(h);
    }
};

}  // namespace

std::wstring CProduct::GetFirstDiskPrompt() const
{
    if (!m_mediaList.empty() && !m_mediaList.front()->promptText.empty()) return m_mediaList.front()->promptText;
    return m_productName;
}

uint32_t CProduct::AddSharedComponentRegistration(MsiHandle db)
{
    uint32_t r = InsertComponentRow(db, {kComponent, FileUtil::CreateGuidString(), L"TARGETDIR", L"4", L"",
                                         std::wstring(kRegistryRow) + L"1"});
    if (r == 0)
        r = InsertFeatureRow(db, {kFeature, L"", kFeature, L"Feature for Install Framework Shared MSI Component", L"0",
                                  L"1", L"TARGETDIR", L"16"});
    if (r == 0) r = InsertFeatureComponentsRow(db, {kFeature, kComponent});
    int n = 0;
    for (CProduct* requisite : m_sharedRequisites) {
        if (r != 0) break;
        if (!requisite) continue;
        const std::wstring code =
            requisite->m_transformedProductCode.empty() ? requisite->GetProductCode() : requisite->m_transformedProductCode;
        r = InsertRegistryRow(db, {std::wstring(kRegistryRow) + std::to_wstring(++n), L"2",
                                   L"Software\\Melverin\\Installer\\SharedComponents\\" + code, L"[ProductCode]",
                                   L"[ProductName]", kComponent});
    }
    if (r != 0)
        QYLOG(ERROR, QStringLiteral("CProduct::AddSharedComponentRegistration: a row of %1 cannot be added: %2")
                         .arg(qs(m_name))
                         .arg(r));
    return r;
}

uint32_t CProduct::AddSystemComponentFlag(MsiHandle db)
{
    std::wstring key, component;
    if (ReadUninstallStringRow(db, key, component) && !key.empty())
        return InsertRegistryRow(db, {L"RegistryUninstall_SystemComponent", L"2", key, L"SystemComponent", L"#1", component});
    return SetDatabaseProperty(db, L"ARPSYSTEMCOMPONENT", L"1") ? 0u : InstallResult::Failure;
}

uint32_t CProduct::OpenReferenceDatabase(MsiHandle& reference)
{
    CMsiContext::Instance().DeleteAllMsiContexts();
    closeHandle(reference);
    const std::wstring package = GetExeFullPath();
    const uint32_t r = MsiDatabase::open(qs(PackageReadPath()), MsiDatabase::OpenMode::ReadOnly, reference);
    if (r != 0) {
        reference = 0;
        MsgUtil::ThrowSystemMessage(r, package, 16);
        return r;
    }
    return ApplyTransformsToDatabase(reference);
}

uint32_t CProduct::GenerateTransform(MsiHandle reference, const std::wstring& suffix, std::wstring& path)
{
    const int md = mode();
    if (md == 1 || md == 7)
        path = PathUtil::CombinePath(m_manager ? m_manager->GetLocalSetupPath() : std::wstring(), GetTransformFileName(suffix));
    else
        path = PathUtil::CombinePath(m_manager ? m_manager->GetDeploymentImageFolder() : std::wstring(),
                                     GetTransformFileName(m_manager ? m_manager->GetEffectiveDeploymentName() : std::wstring()));
    const QString file = qs(path);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QString why;
    const uint32_t generated = MsiTransform::generate(m_msiHandle, reference, file, &why);
    if (generated != 0) {
        if (generated != InstallResult::NothingDiffers)
            QYLOG(ERROR, QStringLiteral("CProduct::GenerateTransform: %1: %2").arg(file, why));
        return generated;
    }
    const uint32_t summary = MsiTransform::createSummaryInfo(m_msiHandle, reference, file, 63, 0, &why);
    if (summary == 0 || summary == InstallResult::NothingDiffers) return summary;
    QFile::remove(file);
    path.clear();
    return summary;
}

uint32_t CProduct::CreateStandaloneTransform()
{
    const bool shared = IsSharedrequisite();
    const bool hidden = IsHiddenSharedRequisite();
    const bool changes = !m_sharedRequisites.empty() || (shared && !m_requiredSharedProperties.empty()) || hidden ||
                         (m_isMsi && m_hasOwnUi);
    const bool needCode = shared && !m_languageTransform.empty();
    if (!changes && !needCode) return 0;
    Handle reference;
    const uint32_t opened = OpenReferenceDatabase(reference.h);
    if (opened != 0) return opened;
    if (needCode) m_transformedProductCode = GetDatabaseProperty(reference.h, L"ProductCode");
    if (!changes) return 0;
    if (!m_hasOwnUi) {
        // A working copy of the package: the changes never reach the package.
        closeHandle(m_msiHandle);
        if (!OpenTempPackage()) return 1359;
        ReadOpenPackageProperties();
    }
    if (!m_msiHandle) return 1359;
    uint32_t r = 0;
    if (!m_sharedRequisites.empty()) r = AddSharedComponentRegistration(m_msiHandle);
    if (r == 0 && shared && !m_requiredSharedProperties.empty()) {
        ApplyTransformsToDatabase(m_msiHandle);
        WriteSharedProperties(m_msiHandle);
    }
    if (r == 0 && hidden) r = AddSystemComponentFlag(m_msiHandle);
    const int level = m_manager ? m_manager->GetUiLevel() : 3;
    if (r == 0 && m_isMsi && m_hasOwnUi && level != 1 && level != 2) WriteSetupProperties();
    if (r != 0) return r;
    return GenerateTransform(reference.h, L"standalone", m_configTransform);
}

void CProduct::ApplyDiskPromptTransform(std::wstring& commandLine)
{
    const QString local = qs(m_manager ? m_manager->GetLocalSetupPath() : std::wstring());
    ScratchFiles scratch(local.isEmpty() ? ScratchFiles::defaultFolder() : local, QStringLiteral("_media"));
    if (!scratch.ok()) {
        MsgUtil::ThrowSystemMessage(uint32_t(scratch.error()), local.toStdWString(), 16);
        return;
    }
    const QString package = qs(GetExeFullPath());
    const QString media = scratch.file(QStringLiteral(".msi"));
    const QString transform = scratch.base() + QLatin1String(".mst");
    Handle reference, db;
    if (MsiDatabase::open(package, MsiDatabase::OpenMode::ReadOnly, reference.h) != 0) {
        MsgUtil::ThrowSystemMessage(0, MsgUtil::LoadStringW(21013), 16);
        return;
    }
    if (!ScratchFiles::copy(package, media) || MsiDatabase::open(media, MsiDatabase::OpenMode::Transact, db.h) != 0) {
        MsgUtil::ThrowSystemMessage(0, MsgUtil::LoadStringW(21015), 16);
        return;
    }
    if (!RewriteMediaTable(db.h) || MsiDatabase::commit(db.h) != 0) return;
    QString why;
    const uint32_t generated = MsiTransform::generate(db.h, reference.h, transform, &why);
    if (generated == InstallResult::NothingDiffers) return;
    if (generated == 0 && MsiTransform::createSummaryInfo(db.h, reference.h, transform, 63, 0, &why) == 0) {
        QFile::setPermissions(transform, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        scratch.keepBase();
        commandLine = AddTransformToCommandLine(commandLine, transform.toStdWString());
        return;
    }
    QFile::remove(transform);
    QYLOG(ERROR, QStringLiteral("CProduct::ApplyDiskPromptTransform: Failed to create the DiskPrompt transform. %1").arg(why));
}
