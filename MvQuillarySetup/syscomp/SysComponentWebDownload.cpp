// The web-install download of system components, through the setup's one
// web downloader.
#include "syscomp/SysComponentInstall.h"

#include "web/CWebUtil.h"

namespace SysComponentInstall {

std::function<uint32_t(const std::wstring&, const std::wstring&, const std::wstring&, uint64_t, uint64_t, std::wstring&)>
WebComponentDownload(CWebUtil* web)
{
    if (!web) return {};
    return [web](const std::wstring& name, const std::wstring& rootUrl, const std::wstring& file,
                 uint64_t uncompressed, uint64_t compressed, std::wstring& lastError) -> uint32_t {
        Download* download = nullptr;
        uint32_t result = uint32_t(web->DownloadPackage(name, rootUrl, file, uncompressed, compressed, false, download));
        if (result == 0 && download) result = uint32_t(web->Wait(download));
        // A component is run by the setup: nothing fetched is used unchecked.
        if (result == 0) result = web->VerifyDownloadedContent();
        if (result != 0) {
            lastError = web->GetLastErrorMessage();
            if (lastError.empty()) lastError = CWebUtil::FormatErrorMessage(result);
        }
        return result;
    };
}

}  // namespace SysComponentInstall
