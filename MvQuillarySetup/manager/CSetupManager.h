#pragma once

#include "config/CConfigReader.h"
#include "msi/MsiTypes.h"
#include "msidb/PackageCache.h"
#include "product/ISetupManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class MediaPackage;

class CConfigReader;
class CDriveSpaceManager;
class CSetupContext;
class CWebUtil;
struct RequirementCheckResult;

// The setup session: owns every product of a setup (main products,
// prerequisites, postrequisites and shared requisites, per setup mode and
// platform) and builds the installation list the install step walks. One a
// session; not copyable. Strings compare without regard to case.
class CSetupManager : public ISetupManager {
public:
    // Four list sets (products, prerequisites, postrequisites, shared
    // requisites), each with one list for modes 1-3, deployment x86,
    // deployment x64 and the tools mode.
    enum ListSet { PRODUCTS = 0, PREREQUISITES = 1, POSTREQUISITES = 2, SHAREDREQUISITES = 3 };

    // Neither pointer is owned; either may be null (then the folders are
    // empty and no product can be created). The setup mode is the command
    // line's (1 without one).
    CSetupManager(CSetupContext* context, CConfigReader* config);
    // Deletes the installation list's derived products and every product of
    // the sixteen lists.
    ~CSetupManager() override;
    CSetupManager(const CSetupManager&) = delete;
    CSetupManager& operator=(const CSetupManager&) = delete;

    // ---- what products ask ---------------------------------------------
    int GetSetupMode() const override { return m_setupMode; }
    // SETUP's PLATFORM (x86 2, x64 3) when given; else the deployment's
    // platform in deployment modes; else the running system's.
    int GetPlatform() const override;
    int GetSystemPlatform() const override { return m_systemPlatform; }
    int GetDeploymentPlatform() const override { return m_deploymentPlatform; }
    bool Is64BitOS() const override { return m_systemPlatform == 3; }
    std::wstring GetSourceRoot() const override { return m_sourceRoot; }
    std::wstring GetSetupPath() const override { return m_setupPath; }
    std::wstring GetLocalSetupPath() const override { return m_localSetupPath; }
    std::wstring GetLanguage() const override { return m_language; }
    std::vector<std::wstring> GetSelectedLanguages() const override { return m_selectedLanguages; }
    bool IsInProductSequence(const std::wstring& name) const override;
    bool IsWebInstall() const override { return m_webInstall; }
    bool IsFromMedia() const override { return m_fromMedia; }
    bool IsFromDeployment() const override { return m_fromDeployment; }
    bool UseRemovableDrive() const override { return m_useRemovableDrive; }
    // A deployment mode with DEPLOYMENT_MODE other than FULL.
    bool IsMinimalDeployment() const override { return IsDeploymentMode() && m_deploymentMode == 1; }
    bool IsSilentUi() const override { return m_uiLevel == 1 || m_uiLevel == 2; }
    std::wstring GetSetupUiLanguage() const override { return m_uiLanguage; }
    std::wstring GetDefaultMediaLanguage() const override { return m_defaultMediaLanguage; }
    std::wstring GetDeploymentImageFolder() const override { return m_deploymentImageFolder; }
    std::wstring GetEvalMsiPath() const override { return m_evalMsiPath; }
    std::wstring GetDeploymentName() const override { return m_deploymentName; }
    std::wstring GetEffectiveDeploymentName() const override { return m_activeDeploymentName; }
    std::wstring GetImageFolderName() const override { return m_imageFolderName; }
    std::wstring GetCommandLineProductCode() const override { return m_productCode; }
    std::wstring GetCommandLineProperty(const std::wstring& name) const override;
    std::map<std::wstring, std::wstring> GetGlobalMsiProperties() const override { return m_globalMsiProperties; }
    std::vector<MediaData> GetMediaList() const override;
    std::wstring GetLogFolder() const override { return m_logFolder; }
    std::vector<CProduct*> GetProductList() const override { return list(PRODUCTS); }
    CDependencyManager* GetDependencyManager() const override { return m_dependencyManager; }
    void SetDependencyManager(CDependencyManager* manager) override { m_dependencyManager = manager; }

    // The drive-space table registers itself here; not owned.
    CDriveSpaceManager* GetDriveSpaceManager() const { return m_driveSpaceManager; }
    void SetDriveSpaceManager(CDriveSpaceManager* manager) { m_driveSpaceManager = manager; }

    // Messages for the user that want an answer (message number, message-box
    // style, the answer given when nobody answers): the handler's answer.
    // Without a handler the message goes to the progress callbacks (with
    // text), whose response (preset when none answers) is the answer.
    using MessageHandler = std::function<int(int message, int style, int preset)>;
    void SetMessageHandler(MessageHandler handler) { m_messageHandler = std::move(handler); }
    int NotifyProgress(int message, int style, int preset, const std::wstring& text = std::wstring());

    // Modes 1 and 7 (other modes: true): rebuilds the installation list and
    // recounts the drive-space table; while a drive is short of space the
    // user is asked (OUTOFDISKSPACE, 28, Retry/Cancel) and Retry (4) counts
    // again, anything else gives false, which ends the run before anything
    // is installed. Also false when a set install path has no root.
    bool CheckForDiskCost();
    // The install path (INSTALL_PATH, or the caller's) has a root: a drive
    // ("C:"), "/" or a UNC start, and fits 259 characters. True when none is
    // set. A relative path, or one with a variable that would not expand,
    // has none.
    bool IsInstallPathRooted() const;
    static constexpr int kOutOfDiskSpace = 28;
    // Retries of a short drive asked at most, so an answer that always
    // retries still ends.
    static constexpr int kMaxDiskRetries = 1000;

    // ---- lookups: first match, or null ------------------------------------
    // A GUID key compares with the products' product codes, any other key
    // with their names.
    static CProduct* FindProductInList(const std::vector<CProduct*>* products, const std::wstring& key);
    CProduct* FindProduct(const std::wstring& key) override;
    CProduct* FindPrerequisite(const std::wstring& key);
    CProduct* FindPostrequisite(const std::wstring& key);
    CProduct* FindSharedRequisite(const std::wstring& key);
    // Prerequisites, then shared requisites, then postrequisites.
    CProduct* FindRequisite(const std::wstring& key) override;
    CProduct* FindInstallation(const std::wstring& key);

    // The product of that name from the lists, else a new one (kind 0
    // prerequisite, 1 postrequisite, 2 shared requisite) listed as a main
    // product when the sequence names it, else in the list of its kind.
    // True with null out for a requisite of the other platform. False (out
    // null) when its initialisation fails, or when the name is being
    // created already further up (requisites naming each other before they
    // exist): such a setup INI is refused.
    bool FindOrCreateRequisite(const std::wstring& name, int kind, CProduct*& out) override;
    // The checks of a product's own section (manager/CSetupManagerChecks.cpp),
    // the real ones of prereq/RequirementChecks over this setup's INI:
    // the section's operating-system requirement (CheckOS; text as the check
    // writes it, no title), its custom callback (CB_SOURCE_II, CB_FUNC; the
    // response's status 1, 2 or 128 and its four texts) and its graphics rule
    // file (TESSOR_XML_FILE beside the package; status and texts of the
    // hardware check). Each true when there is nothing to report.
    bool CheckOS(const std::wstring& name, std::wstring& text, std::wstring& title) override;
    bool CheckCustomCallback(const std::wstring& name, CallbackResponse& response) override;
    bool CheckProductGraphicCard(CProduct* product, CallbackResponse& response) override;

    // The current language list; its first entry is the selected language.
    // Until one is given it holds the SETUP section's DEFAULTMEDIALANGUAGE,
    // else the setup context's language, else "en-us".
    void SelectLanguages(const std::vector<std::wstring>& languages) { m_selectedLanguages = languages; }

    // ---- paths, languages, session (CSetupManagerSession.cpp) --------------
    // Hands each product of the installation list that uses the global
    // install folder its form of path: below the 32-bit program folder for
    // a 32-bit product on x64; a leading "[ProductName]" or
    // "[ProductNameGlob]" replaced by the product's name or display name,
    // else the package's MLVN_INSTALL_PATH (from its first backslash)
    // appended unless path holds it. The result goes through the
    // install-path normalisation, so a product name cannot lead the folder
    // out of its root; a folder that does not normalise is not set. An
    // installed product, one that cannot be installed, or one whose folder
    // was chosen for it keeps its folder.
    void SetInstallPath(const std::wstring& path);
    const std::wstring& GetInstallPath() const { return m_installPath; }
    // As SetInstallPath for the content folder (no placeholders, nothing
    // appended); installer packages get it as the CONTENTPATH property.
    void SetContentPath(const std::wstring& path);
    const std::wstring& GetContentPath() const { return m_contentLocation; }
    // The language lists: modes 1-3, deployment x86, deployment x64, tools.
    void SetLanguageList(int index, const std::vector<std::wstring>& languages);
    // Points the current language list at the mode's (deployment: the
    // platform's); other modes keep it.
    void SelectLanguageList();

    // The machine-wide one-setup-at-a-time lock: the named mutex
    // "Global\_MSISETUP_{6F113185-7109-419F-B105-7AE0DDF437C7}" (the same
    // installation token WinHelper hands out), created owned. Taken: Free,
    // handle names the lock until ReleaseSetupMutex (never inherited by
    // programs the setup starts). Busy: another setup holds it (for an account
    // other than root and the service's: one of its own, or root's). Error: it
    // could not be made, which is not a running setup.
    enum class MutexResult { Free, Busy, Error };
    static MutexResult AcquireSetupMutex(int& handle);
    static void ReleaseSetupMutex(int& handle);
    // The lock's file for the calling account.
    static std::wstring SetupMutexPath();

    // Installer result of the pre-install: 1603 when the platform does not
    // fit (message 279/89), in mode 1 the requirement or .NET check's
    // result, 1603 when the installation list is empty (the product states
    // are logged first) or a product's installer session cannot be prepared
    // (message 21001); else the result of setting the mode again. The run
    // state is then 1 for a custom installation (the command line's custom
    // switch), else 2.
    unsigned PreInstall();
    int GetRunState() const { return m_runState; }
    // Every product of the four lists with its install state, install action
    // and admin action; one setup-log line each. Returns the text written.
    std::wstring DumpProductStats();

    // ---- setup mode and product lists -------------------------------------
    // Switches the mode (1-7) and points the current lists at its set; no
    // checks, no products made (planning tools and tests).
    void SelectSetupMode(int mode);
    // Points the current lists at the mode's set (deployment: the target
    // platform's); stale lists of an earlier mode are deleted first.
    void SelectProductLists();
    // Creates the products of INSTALL_SEQUENCE (else EXE_SEQUENCE) whose
    // INSTALL_TYPE has a bit of mask and whose platform fits, in sequence
    // order; loads their requisites; decides every state, then every
    // action. False at the first product that cannot be created or
    // initialised, or when a product names itself or products need each
    // other before themselves as requisites (lastError() names it).
    bool CreateProductList(int mask = 0x7fffffff);
    const std::wstring& lastError() const { return m_lastError; }

    // Rebuilds the installation list: in modes 2 and 3 the installed
    // products; in the other modes every product to install with its
    // prerequisites and shared requisites before it, its language packs and
    // postrequisites after it; each product once.
    std::vector<CProduct*>* CreateInstallationList();
    void AddToInstallationList(CProduct* product, bool moveToEnd);
    void AddRequisitesToInstallationList(CProduct* owner, const std::vector<CProduct*>& requisites, bool moveToEnd);
    void AddUpdatesToInstallationList();
    // Empties the installation list, deleting its derived products.
    void DeleteInstallationList();
    const std::vector<CProduct*>& installationList() const { return m_installationList; }
    // Deletes the installation list and the products of the current lists
    // (all sixteen when all is set).
    void DeleteAllProducts(bool all);

    // The list of a set for the current mode and platform (empty before
    // SelectProductLists).
    std::vector<CProduct*> list(ListSet set) const;

    // ---- web installs (CSetupManagerWeb.cpp) -------------------------------
    // A web install fetches its setup package, markers and product packages
    // through the one web downloader the manager owns.
    std::wstring GetWebInstallFolder() const override { return m_webInstallFolder; }
    // The update folder of the setup context, else the web-install folder.
    std::wstring GetDownloadFolder() const override;
    bool IsDownloadLogged(const std::wstring& url) const override;
    CWebUtil* GetWebUtil() const override { return m_webUtil.get(); }
    std::wstring GetWebSourceRoot() const override { return m_webSourceRoot.empty() ? m_sourceRoot : m_webSourceRoot; }
    std::wstring BuildDownloadPath(const std::wstring& identifier, const std::wstring& subPath) const override;
    // To the progress callbacks (NotifyProgress), flags 0, no record.
    void NotifyWebProgress(int type, const std::wstring& text) override;
    unsigned DownloadMarker(int kind) override;
    bool IsStartMarkerSent() const override { return m_startMarkerSent; }
    void SetStartMarkerSent() override { m_startMarkerSent = true; }
    bool IsCancelMarkerSent() const override { return m_cancelMarkerSent; }
    void SetCancelMarkerSent() override { m_cancelMarkerSent = true; }
    std::vector<CProduct*> GetInstallationListCopy() const override { return m_installationList; }

    // Takes the web-install settings (the context's web-install folder, the
    // command line's URL unless SetRootUrl gave one), creates the web
    // downloader of a web install and registers StartWebInstall as the
    // web-install start of BeginWebInstall. Runs once (the constructor).
    void PrepareWebInstall();
    // The web-install start: setup-package sizes, disk check, downloader
    // (and the peer client when asked for), SETUPMARKER, the setup package
    // (whose content must pass its signature check), then the source root
    // moves to the web-install folder. False with the failure's user
    // message (GetWebResult() holds its result).
    bool StartWebInstall();
    bool LoadSetupPackageSizes();
    unsigned DownloadSetupPackage();
    void DownloadDotNetPackage();
    void ApplyWebInstallSource();
    // The first entry of SETUP's URL with "%platform%" replaced.
    std::wstring GetSetupUrl() const;
    static std::wstring FormatDownloadError(unsigned long result);
    std::wstring GetDownloadErrorText() const;
    // The setup-level disk costs of a web install (drive -> bytes).
    std::map<std::wstring, int64_t> AddDownloadCost();
    int64_t GetDownloadSpeed();
    int64_t GetDownloadTotalBytes();
    int64_t GetDownloadedBytes();
    int64_t GetDownloadTimeLeft();
    // The session's cancel as downloads see it: requested and cancelled set
    // and the waiting download released.
    void CancelWebDownload();
    // The result of the web install's failed start (0 when it did not fail).
    unsigned GetWebResult() const { return m_webResult; }
    uint64_t GetSetupPackageSize() const { return m_setupPackageSize; }
    uint64_t GetSetupPackageCompressedSize() const { return m_setupPackageCompressedSize; }

    struct WebUtilDeleter {
        void operator()(CWebUtil* web) const;
    };
    bool m_webPrepared = false;
    std::wstring m_webInstallFolder;
    uint64_t m_setupPackageSize = 0, m_setupPackageCompressedSize = 0;
    std::map<std::wstring, int64_t> m_setupDriveCosts;
    unsigned m_webResult = 0;
    bool m_startMarkerSent = false, m_cancelMarkerSent = false;
    std::unique_ptr<CWebUtil, WebUtilDeleter> m_webUtil;
    // ---- installer messages, progress and cancel (CSetupManagerProgress.cpp) ----
    // Calls every registered progress callback, in the order of the set
    // (ordered by the callback's address, then its context), with the
    // arguments unchanged, under the manager's lock. The lock is recursive: a
    // callback may send a message itself on the same thread; other threads
    // wait until the call ends. Answers travel only through response.
    void NotifyProgress(int type, uint32_t flags, const wchar_t* text, ProgressMessage* record,
                        int* response) override;
    // A (callback, context) pair is registered once; removing an absent pair
    // does nothing.
    void AddProgressCallback(ProgressCallback callback, void* context);
    void RemoveProgressCallback(ProgressCallback callback, void* context);
    // The installer's external UI handler; context is the setup manager. A
    // null or empty text is answered 0; the kinds the manager handles go to
    // HandleInstallerMessage; RESOLVESOURCE is answered 0, every other kind 1.
    static int InstallUiHandler(void* context, uint32_t messageType, const wchar_t* text);
    InstallUiHandlerFn GetInstallUiHandler() const override { return &CSetupManager::InstallUiHandler; }
    // The manager's side of the handler: turns one installer message into a
    // setup message. A progress message after a cancel is answered 2 (the
    // installer then cancels and rolls back its run).
    int HandleInstallerMessage(uint32_t kind, uint32_t flags, const wchar_t* text) override;
    // Whether the user may cancel; announced with a COMMONDATA message
    // (flags 0, nothing else) so the caller reads the flag again.
    void EnableCancel(bool enable) override;
    bool IsCancelEnabled() const { return m_cancelEnabled; }
    // The cancel state: requested (the user asked), cancelled (in force), and
    // the user's option. Set from any thread; read at the install's check
    // points and by the installer UI handler.
    void SetCancelRequested(bool requested) override { m_cancelRequested = requested; }
    bool IsCancelRequested() const override { return m_cancelRequested; }
    void SetCancelled();
    bool IsCancelled() const override { return m_cancelled; }
    // Only an abort clears the cancel (the install loop decides).
    void ClearCancelled() { m_cancelled = false; }
    void SetCancelOption(int option) { m_cancelOption = option; }
    int GetCancelOption() const { return m_cancelOption; }
    // Web downloads paused outside a running download: the install waits
    // before its next download until the resume (or a cancel). A resume given
    // before the wait starts is not lost.
    bool PauseDownload();
    void SignalDownloadResume();
    // Returns at once when no pause is pending; else sends DOWNLOAD_PAUSE,
    // logs "WebInstaller" "Paused" and waits. False when a cancel ended the
    // wait.
    bool WaitWhileDownloadPaused();
    bool IsDownloadPaused() const { return m_downloadPaused; }
    bool IsMarkerDownloading() const { return m_markerDownloading; }
    // What the products' install operations read: the command line's UI
    // level and switches, the setup's title, code and second-form identifier
    // (SETUP section), and the listed products (a second product list that
    // nothing fills yet; not owned).
    int GetUiLevel() const override;
    bool IsOemPreinstall() const override;
    bool IsScriptMode() const override;
    bool IsMediaSwitch() const override;
    // The installer log of the command line's log switches ("voicewarmup",
    // with the debug switch "voicewarmupx"); empty without them.
    std::wstring GetMsiLogMode() const override;
    bool IsLangPackRemoval() const override { return m_langPackRemoval; }
    void SetLangPackRemoval(bool on) { m_langPackRemoval = on; }
    std::wstring GetTitle() const override;
    std::wstring GetSetupCode() const override;
    std::wstring GetPackageZel() const override;
    CProduct* FindListedProduct(const std::wstring& name) override;
    // ---- initialisation (CSetupManagerInit.cpp) ----------------------------
    // Turns the setup INI into the manager's state, in order: system
    // platform; folders and command-line switches; the SETUP keys (reboot
    // mode, PLATFORM, LPMODE, SETUP_TYPE, SETUP_CODE, PATH_LENGTH, ZEL2,
    // title, links, EXTRA_FILES, REQUIRE_ADMIN_PRIV, the OS requirement,
    // INSTALL_SEQUENCE, PRECHECKS_COMMAND); install and content paths; the
    // deployment settings and the image folder's deployment INIs; the
    // sequence products; the language lists; the installer log mode; an
    // install or tools run of an unsupported platform becomes a deployment
    // when SETUP_TYPE has bit 2; the UI level; the evaluation package (with
    // the deployment's transform); the platform pre-check (result 1633 and
    // message 279/89); the web install; the primary package's properties
    // (PLNTTASKCHECKS); the media records; the setup mode with its checks;
    // the critical alert of a product that cannot be installed. False at
    // the first step that fails (GetResult() then holds 1633 for a platform
    // refusal).
    bool Initialize();
    unsigned GetResult() const { return m_result; }
    void LoadInstallPaths();
    void LoadDeploymentSettings();
    void LoadSequenceProducts();
    // DEFAULTMEDIALANGUAGE, the context's UI language, and the four language
    // lists from SETUP_LANGUAGES (the UI language alone when it is empty).
    void InitializeLanguages();
    // True in modes 2 and 3 and without PLATFORM; else the folder "x86"
    // (platform 2) or "x64" (3) of the source root exists and is not empty.
    bool IsPlatformLayoutPresent(int platform) const;
    // The INI files of the image folder (a deployment's, else folder/Img)
    // whose SETUP key DEPLOYMENT_NAME is not empty; at most kMaxDeploymentInis.
    const std::vector<std::wstring>& FindDeploymentIniFiles(const std::wstring& folder);
    static std::wstring ReadDeploymentName(const std::wstring& iniPath);
    // 3 when DEPLOYMENT_PLATFORM is "x64" (any case), else 2.
    static int ReadDeploymentPlatform(const std::wstring& iniPath);
    // Platform 0: no deployment INI at all; 5: none for the deployment's
    // platform; 2 or 3: none for that platform.
    bool HasNoDeploymentForPlatform(int platform) override;
    // "Imgx86" or "Imgx64" by the deployment platform (the reader adds
    // ".ini" in the local setup folder).
    std::wstring GetDeploymentIniName() const;
    std::wstring BuildImagePath(const std::wstring& folder) const;
    std::unique_ptr<CConfigReader> CreateIniReader() const;
    // Copies EVALMSI of the source root into the local setup folder, opens
    // the copy (transacted) and applies the deployment's transform
    // (<copy without extension>-<deployment name>.mst) when a deployment is
    // named. No EVALMSI: no evaluation package, true.
    bool LoadEvalMsi();
    static std::wstring DeploymentTransformPath(const std::wstring& evalMsiPath, const std::wstring& deploymentName);
    MsiHandle GetEvalDatabase() const { return m_evalDatabase; }
    bool IsPlatformSupportedPreCheck() const;
    // m_language, m_primaryMsi and the task checks (PLNTTASKCHECKS) from the
    // PRIMARY_MSI_PROPERTIES section or the primary package (in modes 2 and
    // 3 the installed product's package).
    bool GetPrimaryMsiProperties();
    std::wstring GetPrimaryMsiPath() const;
    // ";"-separated names of programs that must not run during the setup.
    const std::wstring& GetProcessCheckList() const { return m_processCheckList; }
    // Not a web install: true. A web install without a root URL: message 31
    // (DLG_DOWNLOAD_LOSTCONNECTION) with the setup folder, false. Otherwise
    // the web-install start (the downloads of the setup package) that the
    // web part registers with SetWebInstallStart; false without one.
    bool BeginWebInstall();
    using WebInstallStart = std::function<bool(CSetupManager&)>;
    void SetWebInstallStart(WebInstallStart start) { m_webInstallStart = std::move(start); }
    void SetRootUrl(const std::wstring& url) { if (!url.empty()) m_rootUrl = url; }
    std::wstring GetRootUrl() const { return m_rootUrl; }
    bool CreateMsiMessageParser() { return true; }
    // The first product that cannot be installed or is blocked, whose
    // failure is not ignored and that has an error text: that text goes to
    // the user (with its alert link) and the answer is true.
    bool HasCriticalAlert();
    // One media record for the source's volume: the title and text 17 (or
    // "\USB" for a removable drive) as disk prompt, the volume's label.
    void AddRemovableMediaRecord();
    // User message 279 on a 64-bit system, 89 on a 32-bit one.
    void ReportUnsupportedPlatform();
    // The running system's platform for every later manager of this process
    // (0: the machine's own; tests set 2 or 3).
    static void OverrideSystemPlatform(int platform);
    static constexpr size_t kMaxDeploymentInis = 1024;
    // The setup API's reads: the drive-space table after the installation
    // list is rebuilt and counted (null without a table); the update ids
    // the install skipped; whether the run was aborted.
    CDriveSpaceManager* GetDiskCost();
    bool GetSkippedUpdateIds(std::vector<std::wstring>& out) const
    {
        out = m_skippedUpdateIds;
        return true;
    }
    bool IsAborted() const { return m_aborted; }

    // The SETUP keys Initialize reads.
    // GetTitle and GetUiLevel: see the installs' block above.
    int GetRebootMode() const { return m_rebootMode; }
    int GetPathLength() const { return m_pathLength; }
    unsigned GetMsiLogModeFlags() const { return m_msiLogMode; }
    int GetDeploymentMode() const { return m_deploymentMode; }
    int GetUiMode() const { return m_uiMode; }
    bool RequiresAdmin() const { return m_requireAdmin; }
    bool CreatesDesktopShortcut() const { return m_createDesktopShortcut; }
    const std::wstring& GetActiveDeploymentName() const { return m_activeDeploymentName; }
    std::wstring GetDeploymentFolder() const { return m_deploymentFolder; }
    const std::vector<std::wstring>& GetDeploymentIniFiles() const { return m_deploymentIniFiles; }
    const std::vector<std::wstring>& GetSequenceProducts() const { return m_sequenceProducts; }
    const std::vector<std::wstring>& GetLanguageList(int index) const { return m_languageLists[index & 3]; }
    const std::wstring& GetLink(const std::wstring& key) const;
    const OsRequirement& GetOsRequirement() const { return m_osRequirement; }

    // ---- setup mode and pre-install (CSetupManagerMode.cpp) ----------------
    // Switches to mode (0 changes nothing): a new mode refills the language
    // lists and marks the lists stale; the platform must fit (else 1633 and
    // message 279/89); with runChecks the system requirements (modes other
    // than 2 and 3; a blocking failure gives 1633), without them in mode 1
    // the .NET check; selects lists and language list; creates the product
    // list when empty (a failure deletes the lists, 1603); publishes
    // MLVN_LAUNCH_MODE, MUILANG, MLVN_OEMPREINSTALL and
    // MLVN_RUNNING_FROM_ADMIN on every product and the evaluation package.
    bool SetSetupMode(int mode, bool runChecks);
    // "STANDALONE", "DEPLOYMENT"/"MINIMAL_DEPLOYMENT", "TOOLS", else "".
    std::wstring GetLaunchMode() const;
    // INSTALL_TYPE bit of the mode: 1 stand-alone, 2 deployment, 4 tools.
    int GetProductMask() const;
    bool IsPlatformSupported() const;
    // The OS, custom-callback and graphics-card requirements of SETUP: each
    // failure is shown; one with status bit 7 gives 1603, else 0.
    unsigned CheckForSystemRequirements_();
    void DisplayRequirementMessage(const RequirementCheckResult& response);
    // .NET Framework 4 when the setup needs it: the failure is shown and
    // gives 1603.
    unsigned CheckForDotNet_();
    // Opens and prepares the installer session of every product that needs
    // one (message 21001 on a failure), then sets the mode again without
    // checks.
    bool InitializeProducts_();
    void SetLaunchModeProperties();

    // ---- path-length rules (CSetupManagerMode.cpp) -------------------------
    // True when PATH_LENGTH is 0 or folder (without trailing separators) plus
    // PATH_LENGTH stays below 260 characters; else the user is told (unless
    // the UI is silent: 245 for the local copy, 256 for the setup folder),
    // the setup log gets the lengths, and false.
    bool ValidateCurrentPathLength(bool localCopy, const std::wstring& folder);
    // The variable among TMP, TEMP, USERPROFILE and windir (HOME stands for
    // USERPROFILE here) whose folder holds folder; "TMP" when none does.
    static std::wstring FolderVariableOf(const std::wstring& folder);
    static constexpr int kMaxPath = 260;

    // ---- properties (CSetupManagerProperties.cpp) --------------------------
    // Sets an installer property for the whole setup: with toProducts on
    // every product of the product list; on the evaluation session when it
    // is the current installer session; in the evaluation package's
    // Property table; and in the global properties every product package
    // receives. An empty name changes nothing.
    void SetGlobalProperty(const std::wstring& name, const std::wstring& value, bool toProducts);
    // A property of the evaluation package (its session when current, else
    // its Property table). size: in the buffer's characters, out the value's
    // length; true when the value with its NUL fitted (then copied), false
    // otherwise (buffer untouched).
    bool GetProperty(const std::wstring& name, wchar_t* buffer, unsigned& size) const;
    // The value, empty when the property is not set.
    std::wstring GetProperty(const std::wstring& name) const;

    // ---- install, rollback, restart (CSetupManagerInstall.cpp, CSetupManagerRollback.cpp) ----
    // Runs the installation list: updates whose target or dependency is
    // missing or whose condition is false are left out; REMOVE_PRODUCTS are
    // removed before their product; each product is installed, re-installed
    // or removed by Install_; the loop stops at a failure that blocks the rest
    // or at a cancel; patch wrappers nothing depends on any more are removed;
    // what the session installed is rolled back after a failure or a cancel
    // (modes 1 and 7); an aborted run of updates ends as a success with the
    // rest listed as skipped. SETUP_START and SETUP_END frame it. Returns the
    // session's result, also kept as GetResult().
    unsigned Install();
    // One product operation ("Install", "Reinstall", "Uninstall") at index of
    // the installation list: INSTALL_START and, whatever happens once it was
    // sent, INSTALL_END with {0, index, state, result}. Returns the result.
    unsigned Install_(CProduct* product, const std::wstring& operation, int index);
    // Removes the patch wrappers (HKLM SOFTWARE\Melverin\QPW) whose dependent
    // products are all gone, through each one's QuietUninstallString; the
    // command runs only when its program (a quoted path, else the text before
    // its first " /") is the one the patch's uninstall key names
    // (UninstallString), is absolute and passes the vendor's signature
    // check, with its arguments split apart (never through a shell). False
    // only when the QPW key cannot be opened.
    bool DoQpwUninstall();
    // CProduct::Uninstall of every product of the list with the
    // remove-previous-version flag; the last result, 0 when none.
    static int UninstallFlaggedProducts(const std::vector<CProduct*>& products);
    // Rolls one product back with a separate uninstall process: a patch
    // wrapper with "/uninstall /quiet", another program not at all (0), an
    // installer product by its product code, which must be a braced GUID
    // (else 1639 and nothing runs). INSTALL_START, START_TIMER, END_TIMER
    // and INSTALL_END frame it, also when nothing runs or the start fails.
    unsigned Rollback(CProduct* product, int index);
    // Waits until the volume of root carries the media row's label (an
    // empty label never waits), polling every kMediaPollMs: 0 when it does;
    // 1602 when the session is cancelled meanwhile; 21 (the device is not
    // ready) after kMediaWaitMs.
    unsigned CheckForMedia(const std::wstring& volumeRoot, const MediaData& media, bool flag);
    unsigned FindVolumeByLabel(const std::vector<std::wstring>& roots, const MediaData& media, bool flag);
    static constexpr int kMediaPollMs = 500;
    static int kMediaWaitMs;  // ten minutes; tests shorten it
    // The restarts of the session (SetupRestart): RestartNow for the
    // command line's Reboot; RestartAndResume with a run-once entry named by
    // the TITLE that runs program with the command line; PromptReboot after
    // an install that needs a restart: 1641 started, 3010 not started
    // (suppressed, silent or declined), 3017 accepted but failed.
    bool RestartNow();
    bool RestartAndResume(const std::wstring& program, const std::wstring& commandLine);
    unsigned PromptReboot();
    // Removes the run-once entry of this setup's TITLE (the setup runs again).
    void RemoveRunOnceEntry();
    bool IsRebootRequired() const { return m_rebootRequired; }
    bool IsRebootSuppressed() const { return m_rebootSuppressed; }
    bool IsClientLogging() const { return m_clientLogging; }
    const std::vector<std::wstring>& GetSkippedUpdateIds() const { return m_skippedUpdateIds; }
    // The launch path (CProduct::GetLaunchPath) of the last product of the
    // installation list that has a non-empty one; empty when none has
    // (CSetupManagerLaunch.cpp).
    std::wstring GetLaunchPath() const;

private:
    // The rollback passes after a failed or cancelled run, from the last
    // finished product down; true when the run ends as an abort of updates.
    bool RollbackAfterFailure(const std::vector<CProduct*>& products, int lastFinished);
    std::vector<CProduct*>* current(ListSet set) const { return m_current[set]; }
    bool wanted(CProduct* product) const;
    bool selfOrCycle();
    // Hands the packages that the named products and their requisites name
    // plainly (EXE_PATH or EXE64_PATH without placeholders) to the package
    // probe ahead of their opens.
    void PrefetchPackages(const std::vector<std::wstring>& names);
    int listIndex() const;

    CSetupContext* m_context = nullptr;
    CConfigReader* m_config = nullptr;
    CDependencyManager* m_dependencyManager = nullptr;
    CDriveSpaceManager* m_driveSpaceManager = nullptr;
    MessageHandler m_messageHandler;
    std::wstring m_installPath;
    std::wstring m_contentLocation;
    std::vector<std::wstring> m_languageLists[4];
    int m_runState = 0;
    int m_setupMode = 1;
    int m_systemPlatform = 2;
    int m_platformOverride = 0;
    int m_deploymentPlatform = 0;
    std::wstring m_setupPath, m_sourceRoot, m_localSetupPath, m_language;
    std::vector<std::shared_ptr<MediaPackage>> m_heldPackages;  // the products' packages, held open (MediaPackage)
    std::vector<std::wstring> m_selectedLanguages;
    std::vector<std::wstring> m_sequenceProducts;
    std::vector<std::wstring> m_installSequence;
    std::vector<CProduct*> m_lists[4][4];
    std::vector<CProduct*>* m_current[4] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<CProduct*> m_installationList;
    std::set<std::wstring> m_creating;  // requisite names being created (folded)
    int m_addDepth = 0;
    std::wstring m_lastError;

    // Progress callbacks and the cancel and pause state (CSetupManagerProgress.cpp).
    std::set<std::pair<ProgressCallback, void*>> m_progressCallbacks;
    mutable std::recursive_mutex m_lock;
    std::atomic<bool> m_cancelEnabled{true};
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<int> m_cancelOption{0};
    std::atomic<bool> m_downloadPaused{false};
    std::atomic<bool> m_markerDownloading{false};
    bool m_langPackRemoval = false;
    std::vector<CProduct*> m_listedProducts;
    std::mutex m_pauseLock;
    std::condition_variable m_pauseWake;
    // Initialisation state.
    unsigned m_result = 0;
    bool m_isWow64 = false;
    bool m_listsStale = false;
    bool m_fromMedia = false;
    bool m_script = false;
    bool m_oemPreinstall = false;
    bool m_useRemovableDrive = false;
    bool m_rebootRequired = false;
    bool m_rebootSuppressed = false;
    bool m_requireAdmin = true;
    bool m_aborted = false;
    bool m_webInstall = false;
    bool m_fromDeployment = false;
    bool m_clientLogging = true;
    bool m_networkLogging = true;
    bool m_createDesktopShortcut = true;
    int m_rebootMode = 0;
    int m_langPackMode = 0;
    int m_setupType = 0;
    int m_pathLength = 0;
    int m_uiLevel = 3;
    int m_deploymentMode = 1;
    int m_uiMode = 2;
    unsigned m_msiLogMode = 16384;
    std::wstring m_productCode, m_setupCode, m_zel2, m_title, m_eulaLink, m_prechecksCommand;
    std::map<std::wstring, std::wstring> m_links;
    std::map<std::wstring, std::wstring> m_extraFiles;
    OsRequirement m_osRequirement;
    std::vector<std::wstring> m_skippedUpdateIds;
    std::wstring m_webSourceRoot, m_rootUrl;
    std::wstring m_defaultMediaLanguage, m_uiLanguage;
    std::wstring m_evalMsiPath;
    MsiHandle m_evalDatabase = 0;
    std::wstring m_primaryMsi, m_processCheckList;
    std::vector<std::unique_ptr<MediaData>> m_mediaList;
    std::wstring m_logFolder, m_networkLogPath;
    std::vector<std::wstring> m_deploymentIniFiles;
    std::wstring m_deploymentIniBase = L"Img", m_imageFolderName = L"Img";
    std::wstring m_deploymentFolder, m_deploymentImageFolder, m_deploymentName, m_activeDeploymentName;
    std::map<std::wstring, std::wstring> m_globalMsiProperties;
    WebInstallStart m_webInstallStart;

    // The install run (CSetupManagerInstall.cpp).
    std::set<std::wstring> m_installedZelIds;
    std::set<CProduct*> m_sessionInstalled;  // products this run installed
    // Packages read while the session plans are opened (and probed) once.
    PackageCache::Session m_packageCache;
};

// True when the machine-wide Windows Update key "RebootRequired" (64-bit
// view) holds at least one value: a restart that Windows Update left
// pending.
bool IsWindowsUpdateRebootPending();
