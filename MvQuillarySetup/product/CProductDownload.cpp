/*
 * Fetches the package of a product during a web install and reports how far the fetch has come.
 * DownloadProduct relies on the URL and sizes that Initialize resolved, and publishes the running
 * download in m_download. The size and progress getters load that pointer and ask CWebUtil for the
 * extracted bytes, so they give live figures while DownloadProduct waits.
 */
#include "product/CProduct.h"

#include "enums/SetupEnums.h"
#include "product/ISetupManager.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"
#include "web/CWebUtil.h"

#include "Logging.h"

#include <QString>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

// The marker kinds a product download sends.
constexpr int kStartMarker = 2;
constexpr int kCancelMarker = 6;
// The result of a package whose content fails its signature check.
constexpr uint32_t kBadSignature = 577;

}  // namespace

uint32_t CProduct::DownloadProduct()
{
    CWebUtil* web = m_manager ? m_manager->GetWebUtil() : nullptr;
    if (!web) return 1603;
    if (m_downloadUrl.empty()) {
        std::wstring path = m_packagePath;
        // LoadPackageSettings leaves %lang% in the path for language pack modes, so it is filled
        // in here with the product's own language.
        StrUtil::ReplaceAll(path, L"%lang%", m_language);
        return PathUtil::FileExists(PathUtil::CombinePath(m_manager->GetWebInstallFolder(), path)) ? 0 : 1603;
    }
    // No return lies between this and DOWNLOAD_END, so a failed download is also reported as
    // ended.
    m_manager->NotifyWebProgress(Setup::DOWNLOAD_START, m_name);
    // The manager holds the flag, so products sharing it send one start marker between them.
    if (!m_manager->IsStartMarkerSent()) {
        m_manager->DownloadMarker(kStartMarker);
        m_manager->SetStartMarkerSent();
    }
    Download* download = nullptr;
    // A negative size is raised to 0 first; cast directly, -1 would become 18446744073709551615.
    uint32_t result = uint32_t(web->DownloadPackage(m_name, m_manager->GetRootUrl(), m_downloadUrl,
                                                    uint64_t(std::max<int64_t>(m_downloadUncompSize, 0)),
                                                    uint64_t(std::max<int64_t>(m_downloadCompSize, 0)), false, download));
    if (result == 0 && download) {
        // Stored before the wait so that the getters can see the download while it runs.
        m_download = download;
        result = uint32_t(web->Wait(download));
    }
    if (web->IsCancelled() && !m_manager->IsCancelMarkerSent()) {
        m_manager->DownloadMarker(kCancelMarker);
        m_manager->SetCancelMarkerSent();
    }
    if (result != 0 && m_isUpdate && PathUtil::FileExists(GetExeFullPath())) {
        // A package left from before is no proof of this download: the
        // failure stands.
        QYLOG(DEBUG, QStringLiteral("CProduct::DownloadProduct: WebUtil download failed; the update path (%1) exists "
                                    "but is not taken as downloaded.")
                         .arg(qs(GetExeFullPath())));
    }
    // What was fetched becomes part of the setup's source: nothing of it is
    // used before it passes the signature check.
    if (result == 0 && web->VerifyDownloadedContent() != 0) {
        QYLOG(ERROR, QStringLiteral("CProduct::DownloadProduct: the content of %1 failed its signature check").arg(qs(m_name)));
        result = kBadSignature;
    }
    m_manager->NotifyWebProgress(Setup::DOWNLOAD_END, m_name);
    return result;
}

int64_t CProduct::GetExtractedDownloadSize() const
{
    void* download = m_download.load();
    CWebUtil* web = m_manager ? m_manager->GetWebUtil() : nullptr;
    if (!download || !web) return 0;
    return int64_t(web->GetExtractedBytes(static_cast<Download*>(download)));
}

int32_t CProduct::GetDownloadProgress() const
{
    const int64_t extracted = GetExtractedDownloadSize();
    // An unknown size counts as complete and avoids a division by zero. With a size of 2048, 512
    // extracted bytes give 25.
    if (m_downloadUncompSize <= 0) return 100;
    return int32_t(extracted * 100 / m_downloadUncompSize);
}

uint64_t CProduct::GetRemainingDownloadSize() const
{
    const int64_t extracted = GetExtractedDownloadSize();
    // Returning 0 here keeps the difference from going negative and wrapping round in the unsigned
    // result.
    if (m_downloadUncompSize <= 0 || extracted >= m_downloadUncompSize) return 0;
    return uint64_t(m_downloadUncompSize - extracted);
}
