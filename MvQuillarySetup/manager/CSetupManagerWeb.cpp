#include "manager/CSetupManager.h"

#include "cmdline/CmdLineInfo.h"
#include "config/CConfigReader.h"
#include "context/CSetupContext.h"
#include "enums/SetupEnums.h"
#include "msg/MsgUtil.h"
#include "product/ProductText.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"
#include "web/CWebUtil.h"
#include "web/WebPaths.h"

#include "roots/KnownFolders.h"
#include "Logging.h"
#include "MvFetchor.h"

#include <QString>

namespace {

// Marker kinds and their SETUP keys.
const wchar_t* markerKey(int kind)
{
    switch (kind) {
    case 1: return L"SETUPMARKER";
    case 2: return L"STARTMARKER";
    case 4: return L"SUCCESSMARKER";
    case 6: return L"CANCELMARKER";
    case 8: return L"ERRORMARKER";
    default: return L"";
    }
}

// Every marker package has this size, packed and unpacked.
constexpr uint64_t kMarkerSize = 233;
// The system drive's room for the setup package's own unpacking.
constexpr int64_t kSetupReserve = 136314880;
// The result of downloaded content that fails its signature check.
constexpr unsigned kBadSignature = 577;

std::wstring stripBraces(std::wstring id)
{
    if (!id.empty() && id.front() == L'{') id.erase(0, 1);
    if (!id.empty() && id.back() == L'}') id.pop_back();
    return id;
}

}  // namespace

void CSetupManager::WebUtilDeleter::operator()(CWebUtil* web) const { delete web; }

void CSetupManager::PrepareWebInstall()
{
    if (m_webPrepared) return;
    m_webPrepared = true;
    if (m_context) {
        m_webInstallFolder = m_context->webInstallFolder;
        if (m_rootUrl.empty() && m_context->commandLine) m_rootUrl = m_context->commandLine->url;
    }
    if (!m_webInstall) return;
    if (!m_webUtil) m_webUtil.reset(new CWebUtil(this));
    SetWebInstallStart([](CSetupManager& manager) { return manager.StartWebInstall(); });
}

std::wstring CSetupManager::GetDownloadFolder() const
{
    if (m_context && !m_context->updatePath.empty()) return m_context->updatePath;
    return m_webInstallFolder;
}

std::wstring CSetupManager::BuildDownloadPath(const std::wstring& identifier, const std::wstring& subPath) const
{
    const std::wstring base = GetDownloadFolder();
    if (base.empty()) return {};
    std::wstring path = PathUtil::CombinePath(base, stripBraces(identifier));
    if (!subPath.empty()) path = PathUtil::CombinePath(path, subPath);
    return path;
}

bool CSetupManager::IsDownloadLogged(const std::wstring& url) const
{
    if (url.empty()) return false;
    return CWebUtil::QueryDownloadLog(m_rootUrl, url);
}

void CSetupManager::NotifyWebProgress(int type, const std::wstring& text)
{
    NotifyProgress(type, 0, text.c_str(), nullptr, nullptr);
}

std::wstring CSetupManager::GetSetupUrl() const
{
    std::wstring url;
    if (!m_config || !m_config->GetSetupUrl(url)) return {};
    StrUtil::ReplaceAll(url, L"%platform%", GetPlatformName());
    return url;
}

bool CSetupManager::LoadSetupPackageSizes()
{
    if (!m_webInstall || !m_config) return true;
    std::vector<uint64_t> uncompressed, compressed;
    // Malformed lists leave the sizes at 0 (nothing reserved, nothing checked).
    const bool ok = ProductText::ParseSizeList(m_config->GetText(L"SETUP", L"DOWNLOAD_UNCOMPSIZE"), uncompressed)
        && ProductText::ParseSizeList(m_config->GetText(L"SETUP", L"DOWNLOAD_COMPSIZE"), compressed);
    if (!ok) {
        if (!m_config->GetText(L"SETUP", L"DOWNLOAD_UNCOMPSIZE").empty())
            QYLOG(ERROR, QStringLiteral("CSetupManager::LoadSetupPackageSizes: malformed setup package sizes"));
        return true;
    }
    int platform = m_platformOverride;
    if (platform == 0) platform = IsDeploymentMode() ? m_deploymentPlatform : m_systemPlatform;
    const size_t at = (platform == 3 && uncompressed.size() == 2) ? 1 : 0;
    if (uncompressed.size() <= at) return true;
    m_setupPackageSize = uncompressed[at];
    // A compressed list shorter than the uncompressed one gives 0.
    m_setupPackageCompressedSize = compressed.size() > at ? compressed[at] : 0;
    return true;
}

std::map<std::wstring, int64_t> CSetupManager::AddDownloadCost()
{
    m_setupDriveCosts.clear();
    const std::wstring drive = WebPaths::DriveOf(m_webInstallFolder);
    if (m_setupPackageSize == 0 || m_webInstallFolder.empty() || drive.empty()) return m_setupDriveCosts;
    m_setupDriveCosts[drive] = int64_t(m_setupPackageSize);
    std::wstring system = WebPaths::DriveOf(KnownFolders::systemDrive().toStdWString());
    if (system.empty()) system = L"C:";
    m_setupDriveCosts[system] += int64_t(m_setupPackageCompressedSize) + kSetupReserve;
    return m_setupDriveCosts;
}

unsigned CSetupManager::DownloadSetupPackage()
{
    if (!m_webUtil) return 1603;
    const std::wstring setupUrl = GetSetupUrl();
    if (m_rootUrl.empty() || setupUrl.empty()) return 2;
    NotifyWebProgress(Setup::DOWNLOAD_START, L"SETUP_CONFIG");
    Download* download = nullptr;
    unsigned result = unsigned(m_webUtil->DownloadPackage(L"SETUP_CONFIG", m_rootUrl, setupUrl, m_setupPackageSize,
                                                          m_setupPackageCompressedSize, true, download));
    if (result == 0 && download) result = unsigned(m_webUtil->Wait(download));
    // The setup package becomes the setup's source: nothing in it is used
    // before its content passes the signature check.
    if (result == 0 && m_webUtil->VerifyDownloadedContent() != 0) result = kBadSignature;
    NotifyWebProgress(Setup::DOWNLOAD_END, L"SETUP_CONFIG");
    return result;
}

unsigned CSetupManager::DownloadMarker(int kind)
{
    if (!m_webUtil) return 1603;
    const std::wstring setupUrl = GetSetupUrl();
    if (m_rootUrl.empty() || setupUrl.empty()) return 2;
    const std::wstring key = markerKey(kind);
    const size_t slash = setupUrl.rfind(L'/');
    const std::wstring file = key + L"_" + GetPlatformName() + L".tar.lzma2";
    const std::wstring relative = slash == std::wstring::npos ? file : setupUrl.substr(0, slash) + L"/" + file;
    if (kind != 1) {
        // Fetched afresh every time: its record in the request log goes.
        if (DownloadRequest* request = MvFetchor::createDownloadRequest()) {
            request->setUrl(m_rootUrl.c_str(), relative.c_str(), nullptr);
            DownloadRequestLog::getInstance()->remove(request->getUrl());
            MvFetchor::destroy(request);
        }
        m_markerDownloading = true;
    }
    NotifyWebProgress(Setup::DOWNLOAD_START, key);
    Download* download = nullptr;
    const bool strict = kind == 1 || kind == 6;
    // Marker content is never read: it is kept apart from the setup's source.
    const std::wstring folder = PathUtil::CombinePath(m_webInstallFolder, L"Markers");
    unsigned result = unsigned(m_webUtil->DownloadPackage(key, m_rootUrl, relative, kMarkerSize, kMarkerSize, strict,
                                                          download, folder));
    if (result == 0 && download) result = unsigned(m_webUtil->Wait(download));
    NotifyWebProgress(Setup::DOWNLOAD_END, key);
    if (kind != 1) m_markerDownloading = false;
    return result;
}

void CSetupManager::DownloadDotNetPackage()
{
    if (!m_webUtil || !m_config) return;
    std::vector<std::wstring> urls;
    if (!m_config->GetUrls(L"DOTNET", urls) || urls.empty()) return;
    std::vector<uint64_t> uncompressed, compressed;
    ProductText::ParseSizeList(m_config->GetText(L"DOTNET", L"DOWNLOAD_UNCOMPSIZE"), uncompressed);
    ProductText::ParseSizeList(m_config->GetText(L"DOTNET", L"DOWNLOAD_COMPSIZE"), compressed);
    Download* download = nullptr;
    if (m_webUtil->DownloadPackage(L"SETUP_CONFIG", m_rootUrl, urls.front(), uncompressed.empty() ? 0 : uncompressed[0],
                                   compressed.empty() ? 0 : compressed[0], true, download) == 0
        && download)
        m_webUtil->Wait(download);
}

void CSetupManager::ApplyWebInstallSource()
{
    if (m_webInstall && !m_webInstallFolder.empty()) m_sourceRoot = m_webInstallFolder;
}

std::wstring CSetupManager::FormatDownloadError(unsigned long result) { return CWebUtil::FormatErrorMessage(result); }

std::wstring CSetupManager::GetDownloadErrorText() const
{
    return m_webUtil ? m_webUtil->GetLastErrorMessage() : std::wstring();
}

bool CSetupManager::StartWebInstall()
{
    PrepareWebInstall();
    if (!m_webInstall) return true;
    m_webResult = 0;
    if (m_rootUrl.empty()) {
        NotifyWebProgress(Setup::DLG_DOWNLOAD_LOSTCONNECTION, m_setupPath);
        QYLOG(INFO, QStringLiteral("CSetupManager::StartWebInstall: empty root url"));
        return false;
    }
    LoadSetupPackageSizes();
    if (!CheckForDiskCost()) {
        QYLOG(INFO, QStringLiteral("CSetupManager::StartWebInstall: CheckForDiskCost failed"));
        return false;
    }
    unsigned result = 0;
    if (m_webUtil) {
        if (!m_webUtil->Initialize()) result = 1603;
        if (result == 0 && m_context && m_context->UseSwarmlet() && !CWebUtil::CheckPeerClient()) result = 1603;
    }
    DownloadMarker(1);
    if (result == 0) {
        result = DownloadSetupPackage();
        if (result == 0) {
            ApplyWebInstallSource();
            return true;
        }
    }
    if (result == 2)
        MsgUtil::ThrowUserMessage(2, FormatDownloadError(2), 16);
    else if (result == 4)
        MsgUtil::ThrowUserMessage(185, L"Error IDS_FETCHOR_URL_VALID_FORBIDDEN.", 16);
    else if (m_webUtil)
        MsgUtil::ThrowUserMessage(63333, GetDownloadErrorText(), 16);
    QYLOG(INFO, QStringLiteral("CSetupManager::StartWebInstall: DownloadSetupPackage failed (%1)").arg(result));
    m_webResult = result;
    return false;
}

int64_t CSetupManager::GetDownloadSpeed() { return m_webUtil ? m_webUtil->GetDownloadSpeed() : 0; }

int64_t CSetupManager::GetDownloadTotalBytes() { return m_webUtil ? int64_t(m_webUtil->GetTotalDownloadSize()) : 0; }

int64_t CSetupManager::GetDownloadedBytes()
{
    if (!m_webUtil) return 0;
    const int64_t done = int64_t(m_webUtil->GetTotalDownloadSize()) - int64_t(m_webUtil->GetRemainingDownloadSize());
    return done < 0 ? 0 : done;
}

int64_t CSetupManager::GetDownloadTimeLeft()
{
    if (!m_webUtil) return -1;
    const int64_t remaining = int64_t(m_webUtil->GetRemainingDownloadSize());
    const int64_t speed = m_webUtil->GetDownloadSpeed();
    if (remaining == 0 || speed == 0) return -1;
    return remaining * 8 / speed;
}

void CSetupManager::CancelWebDownload()
{
    m_cancelRequested = true;
    m_cancelled = true;
    if (m_webUtil) m_webUtil->StopWaiting();
}
