#pragma once

#include "product/ISetupManager.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CConfigReader;
class CDriveSpaceManager;
class CSetupContext;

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
    std::vector<CProduct*> GetProductList() const override { return list(PRODUCTS); }
    CDependencyManager* GetDependencyManager() const override { return m_dependencyManager; }
    void SetDependencyManager(CDependencyManager* manager) override { m_dependencyManager = manager; }

    // The drive-space table registers itself here; not owned.
    CDriveSpaceManager* GetDriveSpaceManager() const { return m_driveSpaceManager; }
    void SetDriveSpaceManager(CDriveSpaceManager* manager) { m_driveSpaceManager = manager; }

    // Messages for the user that want an answer (message number, message-box
    // style, the answer given when nobody answers): the handler's answer.
    using MessageHandler = std::function<int(int message, int style, int preset)>;
    void SetMessageHandler(MessageHandler handler) { m_messageHandler = std::move(handler); }
    int NotifyProgress(int message, int style, int preset);

    // Modes 1 and 7 (other modes: true): rebuilds the installation list and
    // recounts the drive-space table; while a drive is short of space the
    // user is asked (OUTOFDISKSPACE, 28, Retry/Cancel) and Retry (4) counts
    // again, anything else gives false, which ends the run before anything
    // is installed. Also false when a set install path has no root.
    bool CheckForDiskCost();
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

    // The machine-wide one-setup-at-a-time lock. Taken: Free, with the lock
    // held until ReleaseSetupMutex (never inherited by programs the setup
    // starts). Busy: another setup holds it. Error: it could not be made
    // (its folder cannot be created or opened), which is not a running setup.
    enum class MutexResult { Free, Busy, Error };
    static MutexResult AcquireSetupMutex(int& handle);
    static void ReleaseSetupMutex(int& handle);
    // The lock's file (in the machine's run folder).
    static std::wstring SetupMutexPath();

    // Installer result of the pre-install: 1603 when the installation list is
    // empty (the product states are logged first), else 0; the run state is
    // then 1 for a custom installation (the command line's custom switch),
    // else 2.
    unsigned PreInstall();
    int GetRunState() const { return m_runState; }
    // Every product of the four lists with its install state, install action
    // and admin action; one setup-log line each. Returns the text written.
    std::wstring DumpProductStats();

    // ---- setup mode and product lists -------------------------------------
    // Switches the mode (1-7) and points the current lists at its set.
    void SetSetupMode(int mode);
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
    bool IsLangPackRemoval() const override { return m_langPackRemoval; }
    void SetLangPackRemoval(bool on) { m_langPackRemoval = on; }
    std::wstring GetTitle() const override;
    std::wstring GetSetupCode() const override;
    std::wstring GetPackageZel() const override;
    CProduct* FindListedProduct(const std::wstring& name) override;

private:
    std::vector<CProduct*>* current(ListSet set) const { return m_current[set]; }
    bool wanted(CProduct* product) const;
    bool selfOrCycle();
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
};
