#pragma once

#include "config/CConfigReader.h"
#include "enums/SetupEnums.h"
#include "msi/IFeatureHost.h"
#include "msi/MsiTypes.h"
#include "msidb/MediaData.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CDirectoryManager;
class CFeature;
class CFeatureManager;
class CLangPack;
class ISetupManager;
class MediaPackage;
class ProgramFile;

// One custom shortcut of a product's package: Shortcut key, Name (long part)
// and Arguments of the installer's Shortcut table.
struct ShortcutStrings {
    std::wstring shortcut;
    std::wstring name;
    std::wstring arguments;
};

// The install state, install action and admin action of one language of a
// product.
struct LanguageState {
    Setup::tagINSTALLSTATE installState = Setup::INSTALLSTATE_UNKNOWN;
    Setup::tagINSTALLSTATE installAction = Setup::INSTALLSTATE_UNKNOWN;
    Setup::tagINSTALLSTATE adminAction = Setup::INSTALLSTATE_UNKNOWN;
};

// The callbacks a setup INI names (VC_FUNC, INSTALL_FINALIZE, DISKCOST_FUNC).
using VersionCheckCallback = int (*)(int setupMode, void* product, int* state, int* action, const wchar_t* param,
                                     wchar_t* message, wchar_t* title, unsigned* size);
using FinalizeCallback = int (*)();
using DiskCostCallback = bool (*)(void* product);

// One installable unit of a setup: a main product, prerequisite,
// postrequisite, shared requisite or sub-component (made from its setup-INI
// section), a language-pack product or an update product (derived from
// another). It owns its language packs, media records, feature and directory
// managers and its package handles. Every member starts with a defined value;
// operations return bool or installer result codes and never throw. Runs on
// the setup's thread only.
class CProduct : public IFeatureHost {
public:
    // Language-pack kinds (LPMODE).
    enum LpMode { LP_NONE = 0, LP_FULL = 1, LP_NO_UI = 2, LP_UI_ONLY = 4, LP_NO_ADD_LP = 9, LP_MLD = 16,
                  LP_MLD_ADR = 32, LP_MLD_INV = 64, LP_MUI = 128 };
    // What kind of product this is.
    enum Kind { KIND_SECTION = 0, KIND_LANGPACK = 1, KIND_UPDATE = 2 };

    // A product of a setup-INI section: name, install type (1 in setup modes
    // 2 and 3), platform and launch shortcut are read; the rest waits for
    // Initialize.
    CProduct(const std::wstring& name, ISetupManager* manager, CConfigReader* config);
    // A derived product (language-pack or update product) of manager, made
    // from parent (may be null). Not initialised from a section.
    CProduct(ISetupManager* manager, CProduct* parent);
    ~CProduct() override;
    CProduct(const CProduct&) = delete;
    CProduct& operator=(const CProduct&) = delete;

    // ---- initialisation -------------------------------------------------
    // Fills the product from its section and package, in order; false at the
    // first failing step (what was set stays). lastInitStep() tells which.
    bool Initialize();
    int lastInitStep() const { return m_initStep; }
    bool LoadPackageSettings();
    void DetectPackagePlatform();
    bool ReadPackageProperties();
    bool ReadOpenPackageProperties();
    // The product code of the package on the media (ProductCode of its
    // Property table), for a maintenance or removal run whose command line
    // names none; the code stays empty when the package cannot be read.
    void ReadMediaProductCode();
    // The property of the open package (opening a read-only copy when none is).
    bool readOpenPackageProperty(const std::wstring& name, std::wstring& value);
    bool ReadInstallDirTag();
    bool ReadContentPathTag();
    bool LoadCallbacks();
    void LoadIgnoredErrors();
    bool ResolveDownloadUrl();
    bool ResolveDownloadSizes();
    // The names a language-pack product's creation uses for the two above.
    bool InitDownloadUrl() { return ResolveDownloadUrl(); }
    bool InitDownloadSizes() { return ResolveDownloadSizes(); }

    // ---- package --------------------------------------------------------
    // True when a package handle is open, else reads the package.
    bool OpenMsi();
    // Opens path with the transforms and global properties; 0 on failure
    // (reported). persistMode: 0 read-only (the setup's shared reading of
    // the file, PackageCache, when no transform is applied), 1 transacted (the changes
    // committed to path), 2 transacted with the changes kept in the open
    // database only (never committed: path is the held package of the
    // media). outputPath, when given, is where a commit would write.
    MsiHandle OpenMsi(const std::wstring& path, int persistMode, const std::wstring& outputPath = {});
    // Whether OpenMsi applies a transform of its own (language, configuration,
    // deployment, stock, or one named beside the package) to what it opens:
    // a read-only open without one takes the shared reading (and should it
    // come to apply one after all, a database of its own first).
    bool HasTransformsToApply() const;
    std::wstring GetTempExeFullPath();
    bool OpenTempPackage();
    // The package of GetExeFullPath() as held open ("/proc/<pid>/fd/<n>",
    // MediaPackage) when no other account can change it: read through that
    // name, it needs no working copy. Empty when it is not such a file
    // (then the product reads a copy of its own).
    std::wstring HeldPackagePath();
    // HeldPackagePath(), or GetExeFullPath() where it is empty: the name
    // the product's read-only opens of its package go through.
    std::wstring PackageReadPath();
    MsiHandle GetMsiContext();
    bool InitializeMsi();
    bool AbortMsiInitialization();
    void LoadBonusFeatures(CConfigReader* config);
    void LoadMedia();
    bool ReadInstalledMedia(MsiHandle session, std::vector<std::unique_ptr<MediaData>>& media);
    bool RewriteMediaTable(MsiHandle database);
    // Links the SUBCOMPONENT products. A link that would make this product
    // its own sub-component (directly or through others) is refused and
    // logged; false then, true otherwise.
    bool SetSubComponents();
    // The installed-product identifier from the media's identity library.
    bool GetZel(wchar_t* buffer, unsigned& size);
    // Writes every NAME=VALUE item of the executable parameters into db's
    // Property table; false when the text is malformed or a write fails.
    bool WriteParameterProperties(MsiHandle db);

    // ---- paths and descriptive properties -------------------------------
    std::wstring GetExePath();
    // What "%lang%" stands for (m_languages must not be empty): the product's
    // language when the first selected language's pack is unavailable, or
    // when the default language is used and the product does not offer the
    // first selected one; else that first selected language.
    std::wstring LanguagePlaceholderValue();
    std::wstring GetExeFullPath();
    std::wstring GetExeParams() const;
    std::wstring GetBkImagePath();
    CLangPack* FindLangPack(const std::wstring& language) const;
    bool GetInstallPath(wchar_t* buffer, unsigned& size) const;
    bool GetContentPath(wchar_t* buffer, unsigned& size) const;
    static std::wstring ExpandedPath(const std::wstring& path);
    std::wstring GetDisplayName() const;
    std::wstring GetDescription();
    const std::map<std::wstring, int64_t>& GetDiskCost();
    uint64_t GetDiskCostInBytes();
    void AddDiskCostToSystemDrive(std::map<std::wstring, int64_t>& cost) const;
    void GetBlockedProductList(std::vector<CProduct*>& out) const;
    const std::vector<CFeature*>& GetBonusFeature() const { return m_bonusFeatures; }
    bool GetCustomShortcuts(std::vector<ShortcutStrings>& out);
    bool GetCustomShortcutList(std::vector<std::wstring>& names, std::wstring& text);
    int GetMvQuillaryConfigType() const { return m_quillaryConfigType; }
    void SetMvQuillaryConfigType(int type) { m_quillaryConfigType = type; }
    void SetMvQuillaryConfigData(const std::wstring& data) { m_quillaryConfigData = data; }
    std::wstring GetMvQuillaryConfigData() const { return m_quillaryConfigData; }
    std::wstring GetLanguageSectionName() const;
    std::wstring GetDownloadSection() const;
    std::wstring GetDiskPrompt() const;
    std::wstring GetConfigTransformName(const std::wstring& deploymentName);
    // A property of the product: in setup modes 2 and 3 from the property
    // map first; else from the package (a read-only copy of it is opened and
    // kept when none is open). The ProductCode of an installed instance of a
    // multi-instance product is the instance's own code. Buffer rules as
    // GetPropertyMapValue.
    bool GetMsiProperty(const std::wstring& name, wchar_t* buffer, unsigned& size);
    // Modes 2 and 3: into the property map. Else into the package's Property
    // table; with globalOnly only names of MLVN_GLOBAL_PROP_LIST (also kept
    // in the map).
    bool SetMsiProperty(const std::wstring& name, const std::wstring& value, bool globalOnly = false);
    bool GetProperty(const std::wstring& name, wchar_t* buffer, unsigned& size) const;
    void SetProperty(const std::wstring& name, const std::wstring& value);
    bool IsMsiProperty(const std::wstring& name) const { return m_globalPropertyNames.count(name) != 0; }
    std::wstring GetProductFullPathInAdminImage() const;
    bool IsInstallPathOverridden();
    bool IsContentPathOverridden();
    void OverrideInstallPath(bool on);
    // The user's folders: false for an empty path, a product that does not
    // take the setup's path, own pages without a feature manager, or a path
    // holding a double quote (it would end the quoted value early).
    bool SetInstallPath(const std::wstring& path);
    bool SetContentPath(const std::wstring& path);
    // EXE_PARAM with its first folder tags replaced by the install and
    // content paths.
    std::wstring ExpandExeParams() const;
    // text with every occurrence of the tag item (from tag to its first ">")
    // replaced by value; unchanged without the tag or its ">".
    static std::wstring ReplacePathTag(const std::wstring& text, const std::wstring& tag, const std::wstring& value);
    std::wstring GetProductInstalledInfoMessage();
    std::wstring GetProductInstalledInfoURL();

    // ---- messages, costs, handles ----------------------------------------
    void SetMessage(uint32_t type, const std::wstring& text, const std::wstring& title);
    void SetMessage(Setup::tagINSTALLSTATE state, Setup::tagINSTALLSTATE action, const std::wstring& text);
    // The same with the text and title taken from the message library.
    void SetMessage(uint32_t type, unsigned textId, unsigned titleId);
    void SetMessageType(uint32_t type);
    bool IsMessageOverrideable(uint32_t type) const;
    bool IsMessageOverrideable() const;
    // Copies of the texts: they stay valid whatever happens to the product.
    std::wstring GetMessageW(uint32_t type) const;
    std::wstring GetMessageTitle(uint32_t type) const;
    uint32_t GetMessageType() const { return m_messageType; }
    void DeleteMessage(uint32_t request, bool force);
    void AddExternalCost(const std::wstring& directory, int64_t bytes);
    void SetExternalCost(const std::wstring& directory, int64_t bytes) { m_externalCost[directory] = bytes; }
    void ClearExternalCost() { m_externalCost.clear(); }
    void DeleteMsiContext(uint32_t force);
    void DeleteFeatureManager();
    std::wstring GetVersionCheckParam() const;
    void SetAlertUrl(const std::wstring& url) { m_alertUrl = url; }
    void SetAlertUrlTitle(const std::wstring& title) { m_alertUrlTitle = title; }
    void ResetURLData() { m_alertUrl.clear(); m_alertUrlTitle.clear(); }

    // ---- language packs and transforms -----------------------------------
    bool HasLanguagePack() const;
    bool IsLanguageSupported();
    void OnLanguageChanged();
    CLangPack* AddLangPack(const std::wstring& languageOrPath, bool isPath);
    bool CreateLangPackList();
    // The name the initialisation uses for CreateLangPackList.
    bool LoadLanguagePacks() { return CreateLangPackList(); }
    bool RemoveLangPack(CLangPack* pack);
    CLangPack* SetDefaultLanguagePack(const std::wstring& language);
    static CProduct* CreateLangPackProduct(CProduct* parent, CLangPack* pack);
    // The configuration transform of a language-pack product, made from its
    // parent's (CProductInstallLangPack.cpp): the parent's configuration
    // transforms applied to a private copy of this product's package, less
    // the file, component, registry and shortcut tables, with this product's
    // disk prompts, as a transform against the package into configTransform
    // (in the local setup folder). 0 also when the parent has no own UI;
    // 232 when nothing differs; 1603 for a copy or open that fails; the
    // installer's code of a failed application, import or generation. On
    // every failure (and 232) configTransform is left empty and no
    // half-made file stays; the temporary copies are always removed.
    uint32_t CreateLangPackTransform();
    void AppendTransforms(std::wstring& commandLine);
    void AppendImageTransforms(std::wstring& commandLine);
    // The command line with the transform added; unchanged (and logged) when
    // its TRANSFORMS item opens a quote it never closes.
    static std::wstring AddTransformToCommandLine(const std::wstring& commandLine, const std::wstring& transform);
    std::wstring GetTransformFileName(const std::wstring& suffix);
    uint32_t ApplyTransformsToDatabase(MsiHandle database);
    bool RemoveTransform(const std::wstring& transform);
    void DeleteTransform(const std::wstring& transform);
    void InsertTransform(const std::wstring& transform, int position);
    std::wstring GetLangPackPath(const std::wstring& language) const;
    std::wstring GetLangPackPathRoot(const std::wstring& language, const std::wstring& path) const;
    std::wstring GetLangPackTransformName() const;
    std::wstring GetMsiTransformName() const { return GetLangPackTransformName(); }
    std::wstring GetSelectedMediaLanguage();
    std::wstring GetMUIDefaultLanguage();
    // MUIDEFAULTLANGUAGE of an installed product's package, in setup modes 2
    // and 3 (else empty), as GetMUIDefaultLanguage gives it.
    std::wstring GetInstalledMUIDefaultLanguage(const std::wstring& productCode);
    // Appends the installed MUI language packs of this product (of its
    // parent for a language-pack product): the installed products holding
    // the component MUILPCODE of the installed package names, other than
    // the product itself and its MUI default language, each with its allied
    // products when withAllied is set. False when the product is not a
    // language-pack product or parent, is not installed, has no MUILPCODE,
    // or out is empty at the end.
    bool GetMUIInstalledLanguagePacks(std::vector<std::wstring>& out, bool withAllied);
    // The shared components (each with its MUI default language and allied
    // products, and their own shared components, walked once each, at most
    // 32 levels deep) that only this product code uses, from the
    // shared-components registry key.
    bool GetSharedComponents(std::vector<std::wstring>& out, const std::wstring& productCode);
    bool InitPatchState();
    Setup::tagPATCHSTATE GetMsiPatchState();
    // A locked (3) or merged (5) package state is the product's too and
    // cannot be overwritten.
    Setup::tagPATCHSTATE GetPatchState();
    void SetPatchState(Setup::tagPATCHSTATE state);
    // Records the patch state (and merged patches) in the product's package
    // inside the deployment image; false when it cannot be written.
    bool SetMsiPatchState();
    // Kind 128 only: the message and link shown when the selected language's
    // MUI pack is not installed; false for other kinds.
    bool SetMUIInstalledLevelledAlert();
    bool IsPatchAppended() const;
    bool IsPatchMerged(const std::wstring& patch) const;

    // ---- install state and actions (CProductState.cpp, CProductAction.cpp) ----
    // None of these fails: they change the install state, install action and
    // admin action and the product's messages only.
    // Decides the install state from the setup mode, the platform, the
    // installed-product store and the product's checks; always true.
    bool InitInstallState();
    // The state of an installer package from the installed product of its
    // code, its installed version and the products related by its
    // UpgradeCode (versions compared numerically, part by part).
    Setup::tagINSTALLSTATE InitInstalledVersionState();
    // Decides the install action and admin action; requester (may be null)
    // is the product that asks. Always true.
    bool InitInstallAction(CProduct* requester = nullptr);
    // Sets the action with requester bookkeeping and passes it on to the
    // requisites and sub-components. CANT_INSTALL / SKIP_INSTALL are final.
    // A product reached again while it passes on its own change takes the
    // value without passing it on again, so requisites that name each other
    // never loop.
    void SetInstallAction(Setup::tagINSTALLSTATE action, CProduct* requester = nullptr, bool flag = false);
    void SetAdminAction(Setup::tagINSTALLSTATE action, CProduct* requester = nullptr);
    void SetInstallState(Setup::tagINSTALLSTATE state);
    // The product's state for an empty language, else that language pack's
    // (CANT_INSTALL without one).
    Setup::tagINSTALLSTATE GetInstallState(const std::wstring& language = std::wstring()) const;
    Setup::tagINSTALLSTATE GetInstallAction() const { return m_installAction; }
    Setup::tagINSTALLSTATE GetAdminAction() const { return m_adminAction; }
    // A BLOCKING_PRODUCTS entry is installed (modes 1 and 7 only).
    bool IsBlocked();
    bool IsPlatformSupported();
    bool IsSomeVersionInstalled() const { return IsAnyVersionInstalled(); }

    // ---- requisites (CProductRequisites.cpp) ------------------------------
    // Links PREREQUISITE, SHAREDREQUISITE and POSTREQUISITE products (modes
    // 1, 4-7); each once per list, duplicates dropped. False when the setup
    // cannot give a named requisite.
    bool LoadRequisites();
    bool LinkRequisites(const std::vector<std::wstring>& names, int kind);
    std::vector<CProduct*>* GetRequisiteList(int kind);
    // Some product of the setup's list (not left out) needs this one.
    bool IsPrerequisite();
    bool IsSharedrequisite();
    bool IsPostrequisite();
    bool IsPrerequisiteOfInstalled();
    bool IsSharedRequisiteOfInstalled();
    bool IsPostrequisiteOfInstalled();
    bool IsRequiredByInstall();
    // False (message 0xA0) at the first requisite that cannot be installed.
    bool CheckPrerequisites(CProduct* requester);
    bool CheckSharedRequisites(CProduct* requester);
    bool IsHiddenSharedRequisite();
    bool IsSelectedLanguageIgnored() const;
    bool IsUnrequestedSubComponent() const;
    // p is among the products that asked for this one, directly or through
    // them (each product looked at once).
    bool IsRequestedBy(const CProduct* p) const;
    bool IsAdminRequestedBy(const CProduct* p) const;
    // q needs this product as a pre-, shared or postrequisite (directly).
    bool NeedsDirectly(const CProduct* q) const;

    // ---- update products (CProductUpdate.cpp) -----------------------------
    // The update products of the setup folder's "updates.ini", in install
    // order; out is emptied first and owns the new products. Always true.
    static bool CreateUpdateProducts(ISetupManager* manager, std::vector<CProduct*>& out);
    // True when the update may be installed: no conditions, or the
    // condition library answers 1 for one of its targets.
    bool CheckCondition();
    // 0 when the package may be run: opens the package once and checks the
    // signature of what was opened (opened then holds it, for the run); an
    // error code otherwise (2 missing, a trust code). Every package is
    // checked, update or not; a product without a package file passes.
    uint32_t CheckSignature();
    uint32_t CheckSignature(ProgramFile& opened);
    // Checks the package and runs exactly the checked file with the product's
    // parameters: 577 (and nothing run) when the check fails, else the
    // program's exit code (-1 when it cannot start). Stored as the install
    // result.
    uint32_t RunCheckedPackage(const std::vector<std::wstring>& arguments);
    // The installed product's information as the condition library expects
    // it (compact JSON; "{}" for an unknown identifier).
    static std::wstring buildProdInfo(const std::wstring& identifier);
    // Every update of the install-requesters set is installed.
    bool IsDependencySatisfied() const;
    const std::vector<std::wstring>& GetUpdateTargets() const { return m_targetIds; }

    // ---- web download (CProductDownload.cpp) -----------------------------
    // Fetches the product's package through the setup manager's web
    // downloader and blocks until the download ends: 1603 without a web
    // downloader; without a download address 0 when the package is in the
    // web-install folder, else 1603; otherwise the downloader's result (0,
    // 1602 cancelled, its codes), or 577 when the fetched content fails its
    // signature check. A failed download is a failure also for an update
    // whose package file exists. Sends DOWNLOAD_START and DOWNLOAD_END,
    // and the start marker before the run's first download and the cancel
    // marker once after a cancel.
    uint32_t DownloadProduct();
    // Per cent of the unpacked size extracted so far (100 for a size of 0;
    // not capped). Safe from any thread while DownloadProduct waits.
    int32_t GetDownloadProgress() const;
    // Bytes extracted so far by the product's download; 0 without one.
    int64_t GetExtractedDownloadSize() const;
    // The unpacked size less what the current download extracted (0 when
    // that is more).
    uint64_t GetRemainingDownloadSize() const;
    // The product's download (null until one was started).
    std::atomic<void*> m_download{nullptr};
    // ---- installer command line (CProductInstallCommandLine.cpp) ----------
    // The installer property text of the product's package run: items
    // " NAME=value" for its action (install, update, re-install, repair,
    // uninstall; forImage: unpacking into an administrative image). Every
    // value that is not a fixed word of the engine is written in double
    // quotes with each double quote inside doubled, so no value can end its
    // item and add properties. Environment references are expanded in the
    // configured parameters and transform paths only.
    std::wstring BuildCommandLine(bool forImage = false);
    std::wstring BuildPropertyText(bool forImage = false) { return BuildCommandLine(forImage); }
    // Appends " INSTALLDIR=<folder>" (quoted) for the package's INSTALLDIR,
    // else the parent's when the parent is a package with its own UI;
    // nothing in setup modes 2 and 3 or without a folder.
    void AppendInstallDir(std::wstring& commandLine);
    // Appends " INSTALLDIR=<folder>/" (quoted) of the installed product's
    // InstallLocation when that folder exists.
    static void AppendInstallLocation(std::wstring& commandLine, const std::wstring& productCode);
    // value in double quotes, every double quote in it doubled.
    static std::wstring QuotePropertyValue(const std::wstring& value);
    // MUILANG of an MUI product (kind 128): the selected language when the
    // product offers it, else its default media language; empty otherwise.
    std::wstring GetMuiLanguage() const;
    // The property map as NAME="value" items, each followed by a blank (the
    // member form of GetMsiPropertyString(session, name) would hide that one).
    std::wstring GetMsiPropertyItems() const;
    // The feature lists ADDLOCAL, REINSTALL, REMOVE (non-empty ones) as
    // properties: into the package, in setup modes 2 and 3 into the map.
    void WriteFeatureSelection();
    void SetInstallProperties() { WriteFeatureSelection(); }
    // The setup properties (EULA status in deployment modes, MUILANG,
    // SETUP_PACKAGENAME, SETUP_PACKAGECODE, SETUP_UNINSTALLKEYS,
    // SETUP_ISLANGUAGEPACK, SETUP_PRODUCTDEPENDENCIES, PACKAGEZEL) into the
    // package's Property table after its disk prompts, in setup modes 2 and 3
    // into the property map. Values are bound, never put into SQL text.
    void WriteSetupProperties();
    // The required shared properties into db's Property table, in key order.
    // Always true.
    bool WriteSharedProperties(MsiHandle db);
    // The executable parameters' NAME=VALUE items into db's Property table
    // (WriteParameterProperties); a malformed text writes nothing (logged).
    // Always true.
    bool WriteExeParamsToDatabase(MsiHandle db)
    {
        WriteParameterProperties(db);
        return true;
    }

    // ---- install and uninstall (CProductInstall.cpp) ------------------------
    // Installs by the routine of the product's kind (update, package, program,
    // patch) after the signature check of the package; 577 without running
    // anything when that fails. The result is kept as the install result.
    uint32_t Install();
    // Removes an installer product (a product not installed, 1605, counts as
    // removed); a program product runs nothing and gives 0.
    uint32_t Uninstall();
    // The INSTALL_FINALIZE callback's result; 0 without one.
    int InstallFinalize();
    // FAILED and IGNORE_FAILURE not set.
    bool IsBlockingFailure() const;
    // One of the update's targets is among the identifiers (exact match).
    bool HasInstalledTarget(const std::set<std::wstring>& identifiers) const;
    // Collects the values of SHAREDPROPERTIES_AVAILABLE and hands them to the
    // shared requisites (and theirs, each product once). Always true.
    bool PropagateSharedProperties();
    // Re-installs (actions update, re-install, repair) or removes, with this
    // product, the installed products of codes; failures are logged and
    // ignored; the result of the last configured one (0 when none).
    uint32_t InstallRelatedProducts(const std::vector<std::wstring>& codes);
    bool NeedsInstallSource() const;
    // Records the installed product's end-user agreement as accepted: "EULA"
    // = 1 (DWORD) in HKLM under the package's MLVN_EULA_STATUS_REG_PATH with
    // "[Manufacturer]" and "[ProductName]" replaced by the installed
    // product's publisher and name. 1603 when the package cannot be read or
    // names no path (or the path is no plain key path), the store's error
    // for missing information, 0 when written.
    uint32_t SetEulaStatus();

    // ---- transforms the setup makes (CProductInstallTransforms.cpp) ----------
    // The standalone transform of a package with its own UI, a shared
    // requisite or a product with shared requisites: what the setup changes
    // in the package (shared-component registration, shared properties, the
    // hidden requisite's system-component flag, the setup properties) as a
    // transform against the package with its own transforms, into
    // configTransform (local setup folder, or the image folder in deployment
    // modes). 0 or 232 for success; an insert that fails is an error and no
    // transform is made; a failed summary removes the half-made file.
    uint32_t CreateStandaloneTransform();
    uint32_t OpenReferenceDatabase(MsiHandle& reference);
    uint32_t GenerateTransform(MsiHandle reference, const std::wstring& suffix, std::wstring& path);
    // The shared-component rows (Component, Feature, FeatureComponents, one
    // Registry row per shared requisite, numbered 1, 2, ... 10, ...); the
    // first failing insert's code, else 0.
    uint32_t AddSharedComponentRegistration(MsiHandle db);
    // SystemComponent = #1 beside the package's UninstallString row, else
    // ARPSYSTEMCOMPONENT = 1; 0 or the failing write's code.
    uint32_t AddSystemComponentFlag(MsiHandle db);
    // Adds a transform with this product's disk prompts to commandLine when
    // they differ from the package's (private names in the local setup
    // folder); failures are reported and leave commandLine unchanged.
    void ApplyDiskPromptTransform(std::wstring& commandLine);
    std::wstring GetFirstDiskPrompt() const;

    // ---- package, patch, program and update runs (CProductInstall*.cpp) -----
    uint32_t DoMsiInstall();
    uint32_t DoMspInstall();
    uint32_t DoExeInstall();
    uint32_t DoExternalUpdateInstall();
    // The allied products (ALLIEDPRODUCTS of the installed product) of this
    // product, or of another installed product; false when it cannot be read.
    bool GetAlliedProducts(std::vector<std::wstring>& out);
    bool GetAlliedProducts(std::vector<std::wstring>& out, const std::wstring& productCode);
    bool GetInstalledLangPackProducts(std::vector<std::wstring>& out, bool withShared);

    // ---- launch shortcut (CProductLaunch.cpp) ----------------------------
    // The shortcut name the installed-product registry records for this
    // product's code; empty without a product code, without LAUNCH_SHORTCUT,
    // when the registry cannot be read or has no record of the product.
    std::wstring GetInstalledShortcut();
    // The installed shortcut as a path: the name itself when it is empty or
    // names an existing file, else the first existing one of
    // <user programs>/<name>, <user programs>/Melverin/<name>, then the same
    // below the all-users programs folder, each with its registry tags
    // expanded; empty when none exists or the name would leave its folder.
    std::wstring GetLaunchPath();

    // ---- exported accessors and requisite pairs (CProductMutual.cpp) --------
    std::wstring GetAlertUrl() const { return m_alertUrl; }
    std::wstring GetAlertUrlTitle() const { return m_alertUrlTitle; }
    bool IsMUIProductInstalled() const { return m_muiInstalled; }
    // Appends the products of the setup's product list, installed in no
    // version and needed by another product as a prerequisite or shared
    // requisite, that are a prerequisite of product while product is one of
    // theirs, or else a shared requisite of product while product is one of
    // theirs.
    void GetMutuallyDependentProductList(std::vector<CProduct*>& out, CProduct* product);

    // ---- IFeatureHost ----------------------------------------------------
    int GetSetupMode() const override;
    std::vector<std::wstring*> GetLangPackPropertyStrings() override;

    // ---- accessors -------------------------------------------------------
    const std::wstring& GetName() const { return m_name; }
    std::wstring GetProductCode() const { return m_productCode; }
    std::wstring GetProductName() const { return m_productName; }
    std::wstring GetProductVersion() const { return m_productVersion; }
    std::wstring GetLogPath() const { return m_logPath; }
    std::wstring GetLanguage() const { return m_language; }
    std::wstring GetDownloadUrl() const { return m_downloadUrl; }
    int64_t GetDownloadUncompSize() const { return m_downloadUncompSize; }
    int64_t GetDownloadCompSize() const { return m_downloadCompSize; }
    MsiHandle GetMsiHandle() const { return m_msiHandle; }
    void SetExePath(const std::wstring& path) { m_packagePath = path; }
    void SetExeParam(const std::wstring& params) { m_exeParams = params; }
    void SetProductName(const std::wstring& name) { m_productName = name; }
    bool IsMsi() const { return m_isMsi; }
    bool IsMsp() const { return m_isMsp; }
    bool Is64BitPackage() const { return m_is64BitPackage; }
    bool IsUpdate() const { return m_isUpdate; }
    bool IsLangPackProduct() const { return m_isLangPackProduct; }
    bool IsDerived() const { return m_isDerived; }
    Kind GetKind() const { return m_isUpdate ? KIND_UPDATE : m_isLangPackProduct ? KIND_LANGPACK : KIND_SECTION; }
    bool IsMvQuillary() const;
    bool IsMvHome() const;
    bool IsUsingGlobalInstallPath() const { return m_usesGlobalInstallPath; }
    bool IsUsingGlobalContentPath() const { return m_usesGlobalContentPath; }
    bool IsAnyVersionInstalled() const;
    // An installer package whose costs are not set up yet and that can be
    // installed (not installed in some version, not CANT_INSTALL).
    bool IsInitializable() const;
    // The product codes (else names) of the prerequisites, shared
    // requisites, postrequisites and sub-components: each followed by ",",
    // each list closed by ";".
    std::wstring GetDependencyText() const;
    CProduct* GetParent() const { return m_parent; }
    const std::vector<CLangPack*>& GetLangPacks() const { return m_langPacks; }
    const std::vector<std::wstring>& GetLanguages() const { return m_languages; }
    std::map<std::wstring, LanguageState>& GetLanguageStates() { return m_languageStates; }
    const std::vector<std::unique_ptr<MediaData>>& GetMediaList() const { return m_mediaList; }
    const std::vector<CProduct*>& GetSubComponents() const { return m_subComponents; }
    const std::vector<CProduct*>& GetParents() const { return m_parents; }
    CFeatureManager* GetFeatureManager() const { return m_featureManager; }
    CDirectoryManager* GetDirectoryManager() const { return m_directoryManager; }

    // Members, in the order of the product model. Public so that the
    // setup manager and the install operations read and set them as the
    // product's own code does.
    int m_installType = 0;
    std::wstring m_name;
    int m_platform = 0;
    OsRequirement m_osRequirement;
    bool m_isDerived = false;
    bool m_inUiSequence = false;
    bool m_hasOwnUi = false;
    bool m_isUpdate = false;
    bool m_usesGlobalInstallPath = true;
    bool m_usesGlobalContentPath = true;
    std::wstring m_displayName;
    std::wstring m_productCode;
    std::wstring m_transformedProductCode;  // a shared requisite's code after its transforms
    std::wstring m_productName;
    std::wstring m_productVersion;
    std::wstring m_logPath;
    std::wstring m_packagePath;
    std::wstring m_backgroundImagePath;
    std::wstring m_exeParams;
    std::wstring m_exeLangs;
    std::wstring m_ignoreLangs;
    std::wstring m_removePath;
    std::wstring m_installPath;
    std::wstring m_contentPath;
    std::wstring m_launchShortcut;
    bool m_isMsi = false;
    bool m_isMsp = false;
    bool m_is64BitPackage = false;
    bool m_allowAddRemove = true;
    bool m_useExternalUi = true;
    bool m_compressed = true;
    bool m_adminInstall = true;
    std::wstring m_msiFileName;
    std::wstring m_tempPackagePath;
    std::shared_ptr<MediaPackage> m_mediaPackage;  // GetExeFullPath() held open, once
    MsiHandle m_msiHandle = 0;
    MsiHandle m_prevMsiHandle = 0;
    MsiHandle m_msiContextHandle = 0;
    std::set<std::wstring> m_globalPropertyNames;
    int m_eulaIndex = 0;
    std::wstring m_eulaPath;
    bool m_eulaState = false;
    std::wstring m_documentLink, m_supportLink, m_systemRequireLink;
    std::wstring m_documentFallbackLink, m_supportFallbackLink, m_systemRequireFallbackLink;
    std::wstring m_infotainmentPath;
    int m_infotainmentInterval = 0;
    std::wstring m_configTransform;
    std::vector<std::wstring> m_embeddedTransforms;
    std::vector<std::wstring> m_stockTransforms;
    std::vector<std::wstring> m_transforms;
    std::wstring m_languageTransform;
    Setup::tagPATCHSTATE m_msiPatchState = Setup::PATCHSTATE_NONE;
    Setup::tagPATCHSTATE m_patchState = Setup::PATCHSTATE_NONE;
    std::vector<std::wstring> m_patches;
    std::map<std::wstring, int> m_patchStates;
    std::wstring m_description;
    std::wstring m_installedInfoMessage;
    std::wstring m_installedInfoUrl;
    uint32_t m_messageType = 0;
    std::wstring m_infoText, m_infoTitle, m_warningText, m_warningTitle, m_errorText, m_errorTitle;
    std::wstring m_alertUrl;
    std::wstring m_alertUrlTitle;
    std::map<std::wstring, std::wstring> m_extraFiles;
    std::vector<CProduct*> m_prerequisites;
    std::vector<CProduct*> m_postrequisites;
    std::vector<CProduct*> m_sharedRequisites;
    int m_requestersCount = 0;
    int m_adminRequestersCount = 0;
    // The products that asked for this one's install (for an update product:
    // the earlier updates it waits for), and for its admin install.
    std::set<CProduct*> m_requesters;
    std::set<CProduct*> m_adminRequesters;
    // The last walk over the requesters that reached this product (each walk
    // takes a number of its own, so walks never mistake one another's marks).
    mutable std::atomic<uint64_t> m_walkMark{0};
    std::vector<CProduct*> m_subComponents;
    std::vector<CProduct*> m_parents;
    bool m_isSharedComponent = false;
    bool m_isHiddenComponent = false;
    bool m_isHidden = false;
    bool m_isSubComponent = false;
    std::vector<std::wstring> m_blockingProducts;
    std::vector<std::wstring> m_removeProducts;
    std::vector<std::wstring> m_sharedPropertiesAvailable;
    std::map<std::wstring, std::wstring> m_sharedValues;
    std::map<std::wstring, std::wstring> m_requiredSharedProperties;
    std::vector<std::wstring> m_uiProperties;
    bool m_installAlways = false;
    bool m_removePrevVersionFlag = false;
    bool m_removePrevVersion = false;
    bool m_minorUpgradePrevVersion = false;
    bool m_minorUpgradeFlag = false;
    bool m_ignoreFailure = false;
    bool m_rollbackable = true;
    bool m_anotherVersionInstalled = false;
    bool m_higherVersionInstalled = false;
    VersionCheckCallback m_versionCheckCallback = nullptr;
    std::wstring m_versionCheckParam;
    std::wstring m_versionCheckDescription;
    FinalizeCallback m_finalizeCallback = nullptr;
    DiskCostCallback m_diskCostCallback = nullptr;
    std::map<std::wstring, int64_t> m_externalCost;
    int64_t m_fixedDiskCost = 0;  // DISKCOST
    // The bytes of a package that has no costed feature tree (a product
    // outside the UI sequence): its files and reserved space, read once; -1
    // until read.
    int64_t m_packageBytes = -1;
    Setup::tagINSTALLSTATE m_installState = Setup::INSTALLSTATE_UNKNOWN;
    Setup::tagINSTALLSTATE m_installAction = Setup::INSTALLSTATE_UNKNOWN;
    Setup::tagINSTALLSTATE m_adminAction = Setup::INSTALLSTATE_UNKNOWN;
    bool m_muiInstalled = false;
    std::map<std::wstring, LanguageState> m_languageStates;
    uint32_t m_installResult = 0;
    std::set<int> m_acceptedResults;
    CFeatureManager* m_featureManager = nullptr;
    CDirectoryManager* m_directoryManager = nullptr;
    std::vector<CFeature*> m_bonusFeatures;
    std::map<std::wstring, std::wstring> m_propertyMap;
    std::vector<std::unique_ptr<MediaData>> m_mediaList;
    int m_langPackMode = LP_NONE;
    std::vector<CLangPack*> m_langPacks;  // owned unless m_isLangPackProduct
    bool m_useDefaultLanguage = false;
    std::wstring m_language;         // default media language, lower case
    std::wstring m_currentLanguage;
    std::vector<std::wstring> m_languages;
    bool m_isLangPackProduct = false;
    bool m_localPackage = false;     // fixed package path
    std::wstring m_muiLpLink;
    bool m_msiInitialized = false;
    CProduct* m_parent = nullptr;
    CConfigReader* m_config = nullptr;
    ISetupManager* m_manager = nullptr;
    std::wstring m_downloadUrl;
    void* m_currentDownload = nullptr;
    int64_t m_downloadUncompSize = 0;
    int64_t m_downloadCompSize = 0;
    int m_quillaryConfigType = 0;
    std::wstring m_quillaryConfigData;
    std::vector<std::wstring> m_targetIds;
    std::map<std::wstring, int64_t> m_diskCost;
    // Adds m_packageBytes (read when first needed) on the drive of the
    // product's install path, else the system drive.
    void AddPackageCost(std::map<std::wstring, int64_t>& cost);
    std::wstring m_conditions;
    bool m_passingAction = false;  // inside SetInstallAction's passing on
    bool m_passingAdmin = false;   // inside SetAdminAction's passing on

    bool m_propagatingShared = false;  // inside PropagateSharedProperties

private:
    void messageFromRequisite(CProduct* r);
    bool checkRequisites(const std::vector<CProduct*>& list, CProduct* requester);
    bool neededBy(int kind, bool installed);
    void InitSubComponentActions();
    void PropagateInstallAction(Setup::tagINSTALLSTATE action, bool flag);
    void PropagateAdminAction(Setup::tagINSTALLSTATE action);
    void UpdateSubComponentActions(Setup::tagINSTALLSTATE action);
    void UpdateLangPackActions();

    int mode() const;
    bool setPath(const std::wstring& path, bool install);
    std::wstring replacePlaceholders(std::wstring text, bool lang) const;
    bool resolveSizesFrom(const std::wstring& section);
    std::vector<std::wstring> downloadSections() const;
    uint32_t applyTransformList(MsiHandle db, const std::vector<std::wstring>& list, bool stopAtFailure);
    bool copyPackage(const std::wstring& source, const std::wstring& target);
    void sharedComponentsOf(const std::wstring& productCode, std::vector<std::wstring>& out,
                            std::set<std::wstring>& visited, int depth);
    void closeHandle(MsiHandle& handle);

    int m_initStep = 0;
};

// New ComponentId for every component and a new ProductCode in db (bound
// values; committed after the first and every 1024th update and at the end).
bool RenewPackageCodes(MsiHandle db);
// The product code is installed on this machine.
bool IsProductInstalled(const wchar_t* productCode);
