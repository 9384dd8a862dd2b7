// A setup product initialised from an arbitrary setup INI (the bytes after
// the first, as the file), in the setup mode, platform and web-install kind
// the first byte picks, then asked for its paths, transforms and language
// packs. Packages the INI names are looked for in a private scratch folder.
#include "FuzzInput.h"
#include "config/CIniReader.h"
#include "module/CModule.h"
#include "product/CLangPack.h"
#include "product/CProduct.h"
#include "product/ISetupManager.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace {
struct FuzzManager : ISetupManager {
    int mode = 1, platform = 2;
    bool web = false;
    std::wstring root;
    int GetSetupMode() const override { return mode; }
    int GetPlatform() const override { return platform; }
    bool IsWebInstall() const override { return web; }
    std::wstring GetSourceRoot() const override { return root; }
    std::wstring GetSetupPath() const override { return root; }
    std::wstring GetLocalSetupPath() const override { return root + L"local/"; }
    std::wstring GetLanguage() const override { return L"en-us"; }
    std::vector<std::wstring> GetSelectedLanguages() const override { return {L"de-de", L"en-us"}; }
    std::wstring GetDeploymentName() const override { return L"fuzz"; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const QString ini = FuzzInput::writeScratch("setup.ini", data + 1, size - 1);
    FuzzManager manager;
    manager.mode = 1 + data[0] % 7;
    manager.platform = (data[0] & 0x10) ? 3 : 2;
    manager.web = (data[0] & 0x20) != 0;
    manager.root = (QFileInfo(ini).absolutePath() + QLatin1Char('/')).toStdWString();
    CModule::setAllowedFolders(manager.root);
    CModule::setRetryDelayMs(0);
    CIniReader::clearSectionCacheForTests();
    CIniReader reader;
    reader.iniPath = ini.toStdWString();
    for (const wchar_t* name : {L"P", L"SETUP"}) {
        CProduct product(name, &manager, &reader);
        (void)product.Initialize();
        (void)product.GetExePath();
        (void)product.GetExeFullPath();
        (void)product.GetExeParams();
        (void)product.GetBkImagePath();
        (void)product.GetDescription();
        (void)product.GetDiskCostInBytes();
        std::wstring line = L"A=1";
        product.AppendTransforms(line);
        product.AppendImageTransforms(line);
        (void)product.GetLangPackPath(L"fr-fr");
        (void)product.GetSelectedMediaLanguage();
        (void)product.IsLanguageSupported();
        const std::wstring temp = product.GetTempExeFullPath();
        if (temp.rfind(manager.GetLocalSetupPath(), 0) != 0) std::abort();
        for (CLangPack* pack : product.GetLangPacks()) (void)pack->IsReal();
        if (!product.GetLangPacks().empty()) {
            std::unique_ptr<CProduct> lp(CProduct::CreateLangPackProduct(&product, product.GetLangPacks().front()));
            (void)lp->GetExePath();
        }
        product.SetSubComponents();
    }
    QDir(QString::fromStdWString(manager.GetLocalSetupPath())).removeRecursively();
    return 0;
}
