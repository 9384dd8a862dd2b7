/*
 * Builds, owns and destroys the products of a setup session and turns them into the ordered list
 * that an install walks. CreateProductList makes the main products, loads their requisites
 * (FindOrCreateRequisite makes and files those), refuses cycles, then settles states before
 * actions. CreateInstallationList reads those states and actions, so it has to run afterwards.
 * m_current points into m_lists for the present mode and platform, and the product and requisite
 * lookups search through it. The installation list mixes borrowed products with derived ones it
 * owns itself, which is why it is emptied before the products are deleted.
 */
#include "manager/CSetupManager.h"

#include "cmdline/CmdLineInfo.h"
#include "config/CConfigReader.h"
#include "context/CSetupContext.h"
#include "deps/CDependencyManager.h"
#include "manager/CDriveSpaceManager.h"
#include "enums/SetupEnums.h"
#include "msi/CMsiContext.h"
#include "msi/MsiPackageDigests.h"
#include "msi/MsiRecord.h"
#include "install/MediaPackage.h"
#include "msidb/PackageCache.h"
#include "product/CLangPack.h"
#include "product/CProduct.h"
#include "util/FileUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include "Logging.h"

#include <QSysInfo>

#include <algorithm>

namespace {

using S = Setup::tagINSTALLSTATE;

// Installation lists are never built deeper than this (a longer chain of
// requisites is a cycle).
constexpr int kMaxAddDepth = 256;

bool contains(const std::vector<CProduct*>& list, const CProduct* p)
{
    return std::find(list.begin(), list.end(), p) != list.end();
}

}  // namespace

CSetupManager::CSetupManager(CSetupContext* context, CConfigReader* config)
    : m_context(context), m_config(config)
{
    // The platform codes are 2 for 32-bit and 3 for 64-bit: "x86_64" and "arm64" both contain "64"
    // and give 3, "i386" gives 2.
    m_systemPlatform = QSysInfo::currentCpuArchitecture().contains(QLatin1String("64")) ? 3 : 2;
    if (m_context) {
        m_setupPath = m_context->setupFolder;
        m_sourceRoot = m_context->sourceFolder;
        m_localSetupPath = m_context->LocalAccessFolder();
        if (m_context->commandLine) {
            m_setupMode = m_context->commandLine->setupMode;
            m_uiLevel = m_context->commandLine->uiLevel;  // the path checks come before Initialize
        }
    }
    if (m_config) {
        m_platformOverride = m_config->GetPlatform(L"SETUP");
        const int deployment = m_config->GetDeploymentPlatform();
        // Just 2 and 3 are taken from the INI; another number falls back to the system platform.
        m_deploymentPlatform = deployment == 2 || deployment == 3 ? deployment : m_systemPlatform;
        m_config->GetExeSequence(m_sequenceProducts);
        m_config->GetInstallSequence(m_installSequence);
        m_webInstall = m_config->IsWebInstall();
        m_title = m_config->GetTitle();
    }
    std::wstring language = m_config ? m_config->GetText(L"SETUP", L"DEFAULTMEDIALANGUAGE") : std::wstring();
    if (language.empty() && m_context) language = m_context->GetSetupLanguage();
    if (language.empty()) language = L"en-us";
    m_selectedLanguages = {StrUtil::ToLower(language)};

    // Web installs: the downloader and the web-install start (CSetupManagerWeb.cpp).
    PrepareWebInstall();
}

CSetupManager::~CSetupManager()
{
    // The web downloader goes first: no download event reaches a manager
    // being destroyed.
    m_webUtil.reset();

    DeleteAllProducts(true);
    if (m_evalDatabase) {
        CMsiContext& context = CMsiContext::Instance();
        // When the shared installer context still works on this database it is dropped first, so
        // it is not left with a closed handle.
        if (context.GetSession() && context.GetDatabase() == m_evalDatabase) context.DeleteAllMsiContexts();
        MsiRecord::closeHandle(m_evalDatabase);
    }
}

int CSetupManager::GetPlatform() const
{
    // "Native" (1) and the WOW64 value name no platform of their own.
    if (m_platformOverride == 2 || m_platformOverride == 3) return m_platformOverride;
    if (m_fromDeployment || IsDeploymentMode()) return m_deploymentPlatform;
    return m_systemPlatform;
}

bool CSetupManager::IsInProductSequence(const std::wstring& name) const
{
    return std::any_of(m_sequenceProducts.begin(), m_sequenceProducts.end(),
                       [&](const std::wstring& s) { return StrUtil::EqualsNoCase(s, name); });
}

// Picks the second index of m_lists. Modes 4 to 6 depend on the target platform: mode 5 on
// platform 3 gives 2, on platform 2 it gives 1. A mode outside 1 to 7 lands on 0, like modes 1 to
// 3.
int CSetupManager::listIndex() const
{
    if (m_setupMode == 7) return 3;
    if (m_setupMode >= 4 && m_setupMode <= 6) return GetPlatform() == 3 ? 2 : 1;
    return 0;
}

void CSetupManager::SelectSetupMode(int mode)
{
    m_setupMode = mode;
    SelectProductLists();
}

void CSetupManager::SelectProductLists()
{
    // The deletion has to run while m_current still points at the earlier mode's lists, because
    // DeleteAllProducts(false) empties exactly the lists m_current names. Moving the pointers
    // first would empty the new mode's lists and leave the old ones filled.
    if (m_listsStale) {
        m_listsStale = false;
        DeleteAllProducts(false);
    }
    const int index = listIndex();
    for (int set = 0; set < 4; ++set) m_current[set] = &m_lists[set][index];
}

std::vector<CProduct*> CSetupManager::list(ListSet set) const
{
    return m_current[set] ? *m_current[set] : std::vector<CProduct*>();
}

CProduct* CSetupManager::FindProductInList(const std::vector<CProduct*>* products, const std::wstring& key)
{
    if (!products || products->empty()) return nullptr;
    const bool guid = FileUtil::IsGuidString(key.c_str());
    for (CProduct* p : *products) {
        if (!p) continue;
        if (StrUtil::EqualsNoCase(guid ? p->GetProductCode() : p->GetName(), key)) return p;
    }
    return nullptr;
}

CProduct* CSetupManager::FindProduct(const std::wstring& key) { return FindProductInList(current(PRODUCTS), key); }
CProduct* CSetupManager::FindPrerequisite(const std::wstring& key) { return FindProductInList(current(PREREQUISITES), key); }
CProduct* CSetupManager::FindPostrequisite(const std::wstring& key) { return FindProductInList(current(POSTREQUISITES), key); }
CProduct* CSetupManager::FindSharedRequisite(const std::wstring& key) { return FindProductInList(current(SHAREDREQUISITES), key); }
CProduct* CSetupManager::FindInstallation(const std::wstring& key) { return FindProductInList(&m_installationList, key); }

CProduct* CSetupManager::FindRequisite(const std::wstring& key)
{
    if (CProduct* p = FindPrerequisite(key)) return p;
    if (CProduct* p = FindSharedRequisite(key)) return p;
    return FindPostrequisite(key);
}

bool CSetupManager::FindOrCreateRequisite(const std::wstring& name, int kind, CProduct*& out)
{
    if (!m_current[PRODUCTS]) SelectProductLists();
    out = FindProduct(name);
    if (out) return true;
    out = FindRequisite(name);
    if (out) return true;
    if (!m_config) return false;
    const std::wstring folded = StrUtil::ToLower(name);
    // A name still in m_creating is being initialised further up the call chain: if A needs B and
    // B needs A, the second request for A finds "a" in the set. Names are folded to lower case so
    // that spelling cannot hide a repeat. The size test ends a long chain of different names at
    // 256 nested creations.
    if (m_creating.count(folded) || m_creating.size() >= static_cast<size_t>(kMaxAddDepth)) {
        m_lastError = name;
        QYLOG(INFO, QStringLiteral("CSetupManager::FindOrCreateRequisite: requisite cycle at %1").arg(QString::fromStdWString(name)));
        return false;
    }
    auto* product = new CProduct(name, this, m_config);
    if (!IsMaintenanceMode()) {
        const int platform = m_config->GetPlatform(name);
        // Just an explicit 2 or 3 can rule a requisite out. This is no failure: out is still null
        // from the searches above, so callers must be ready for true with no product.
        if ((platform == 2 || platform == 3) && platform != GetPlatform()) {
            delete product;
            return true;
        }
    }
    // The name stays in the set just while Initialize runs and leaves it before the result is
    // looked at, so a failed attempt does not block a later one. The product joins a list after it
    // has succeeded; until then this method has to delete it on each early return.
    m_creating.insert(folded);
    const bool ok = product->Initialize();
    m_creating.erase(folded);
    if (!ok) {
        m_lastError = name;
        delete product;
        return false;
    }
    out = product;
    if (IsInProductSequence(name)) {
        current(PRODUCTS)->push_back(product);
        return true;
    }
    switch (kind) {
    case CDependencyManager::PREREQUISITE: current(PREREQUISITES)->push_back(product); break;
    case CDependencyManager::POSTREQUISITE: current(POSTREQUISITES)->push_back(product); break;
    case CDependencyManager::SHAREDREQUISITE: current(SHAREDREQUISITES)->push_back(product); break;
    default:
        // Listed nowhere: the manager still owns it, with the prerequisites.
        current(PREREQUISITES)->push_back(product);
        break;
    }
    return true;
}

void CSetupManager::PrefetchPackages(const std::vector<std::wstring>& names)
{
    if (!m_config) return;
    // The outer loop runs over names, not over sections, so the vector being walked does not grow
    // and just the direct requisites are added. Requisites of requisites are not followed here.
    std::vector<std::wstring> sections = names;
    for (const std::wstring& name : names)
        for (int kind : {CDependencyManager::PREREQUISITE, CDependencyManager::SHAREDREQUISITE,
                         CDependencyManager::POSTREQUISITE}) {
            std::vector<std::wstring> requisites;
            m_config->GetRequisites(name, kind, requisites);
            for (const std::wstring& r : requisites)
                if (std::find(sections.begin(), sections.end(), r) == sections.end()) sections.push_back(r);
        }
    std::vector<std::wstring> paths;
    for (const std::wstring& name : sections) {
        // EXE64_PATH counts when the target platform is 3, and an empty one falls back to
        // EXE_PATH. Paths holding "%" are passed over, as nothing here expands them, and so are
        // files other than .msi and .msp.
        const std::wstring path64 = GetPlatform() == 3 ? m_config->GetText(name, L"EXE64_PATH") : std::wstring();
        std::wstring path = path64.empty() ? m_config->GetText(name, L"EXE_PATH") : path64;
        const std::wstring ext = StrUtil::ToLower(PathUtil::FindExtension(path));
        if (path.empty() || path.find(L'%') != std::wstring::npos || (ext != L".msi" && ext != L".msp")) continue;
        if (PathUtil::IsRelative(path)) path = PathUtil::CombinePath(m_sourceRoot, path);
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    // The packages are held from here on; one no other account can change
    // is read through its descriptor, as the products read it then.
    // An install takes the SHA-256 of its package (what the product store
    // tells it by): a package to install is handed over for it now, so it
    // is read beside the setup's work instead of after the extraction.
    const bool installing = !IsMaintenanceMode();
    // path is a reference into paths: an entry may be replaced by its descriptor path, and that is
    // what the prefetch below then receives. A package that does not open keeps its plain path and
    // is not held.
    for (std::wstring& path : paths) {
        std::shared_ptr<MediaPackage> held = MediaPackage::open(QString::fromStdWString(path));
        if (!held) continue;
        if (held->safe()) {
            // The extension must be read before the next line replaces path with the descriptor's
            // path. An .msp gets no digest started.
            if (installing && StrUtil::ToLower(PathUtil::FindExtension(path)) == L".msi") MsiPackageDigests::start(held->descriptor());
            path = held->descriptorPath().toStdWString();
        }
        if (std::find(m_heldPackages.begin(), m_heldPackages.end(), held) == m_heldPackages.end())
            m_heldPackages.push_back(std::move(held));
    }
    PackageCache::prefetch(paths);
}

// Works in passes: create and initialise, put in order, load requisites, look for cycles, settle
// states, settle actions. After a failure the products made so far stay in their lists, and
// DeleteAllProducts is what removes them.
bool CSetupManager::CreateProductList(int mask)
{
    if (!m_current[PRODUCTS]) SelectProductLists();
    m_lastError.clear();
    if (!m_config) return false;
    std::vector<std::wstring> names = m_installSequence;
    if (names.empty() && !m_config->GetExeSequence(names)) return false;
    std::vector<std::wstring> kept;
    for (const std::wstring& n : names)
        if (IsInProductSequence(n)) kept.push_back(n);
    if (kept.empty()) return false;
    PrefetchPackages(kept);
    std::vector<CProduct*>& products = *current(PRODUCTS);
    for (const std::wstring& name : kept) {
        if (FindProductInList(&products, name)) continue;
        auto* product = new CProduct(name, this, m_config);
        if (!IsMaintenanceMode()) {
            // A product of type 1 against mask 2 gives 0 and is dropped; type 3 against mask 2
            // gives 2 and stays. Maintenance modes skip this test and the platform test, so
            // neither can hide a product there.
            if ((m_config->GetInstallType(name) & mask) == 0) {
                delete product;
                continue;
            }
            const int platform = m_config->GetPlatform(name);
            if ((platform == 2 || platform == 3) && platform != GetPlatform()) {
                delete product;
                continue;
            }
        }
        if (!product->Initialize()) {
            m_lastError = name;
            delete product;
            return false;
        }
        products.push_back(product);
    }
    if (!IsMaintenanceMode()) {
        // The list was filled in the order of kept and is now rearranged to follow
        // m_sequenceProducts: B, A with a sequence of A, B ends as A, B. A name that the sequence
        // holds twice gives one entry.
        std::vector<CProduct*> ordered;
        for (const std::wstring& name : m_sequenceProducts) {
            CProduct* p = FindProductInList(&products, name);
            if (p && !contains(ordered, p)) ordered.push_back(p);
        }
        // Products the sequence does not hold leave the list (and the session).
        for (CProduct* p : products)
            if (!contains(ordered, p)) delete p;
        products = ordered;
    }
    // Requisites appended to the product list on the way are walked too.
    for (size_t i = 0; i < products.size(); ++i) {
        // The element is fetched by index each time, because LoadRequisites may append to this
        // same vector and move its storage, which would invalidate an iterator.
        if (!products[i]->LoadRequisites()) {
            if (m_lastError.empty()) m_lastError = products[i]->GetName();
            return false;
        }
    }
    if (selfOrCycle()) return false;
    for (CProduct* p : products) p->SetSubComponents();
    // States are settled across all four lists before the first action is decided, so each action
    // decision finds the state of every listed product ready, whichever list holds it.
    const ListSet order[] = {PRODUCTS, PREREQUISITES, SHAREDREQUISITES, POSTREQUISITES};
    for (ListSet set : order)
        for (CProduct* p : *current(set)) p->InitInstallState();
    for (ListSet set : order)
        for (CProduct* p : *current(set)) p->InitInstallAction(nullptr);
    return true;
}

// A product that names itself as a requisite, or products that need each
// other before themselves, make no installation order: the setup INI is
// refused instead of being walked without end.
bool CSetupManager::selfOrCycle()
{
    const ListSet sets[] = {PRODUCTS, PREREQUISITES, SHAREDREQUISITES, POSTREQUISITES};
    std::vector<CProduct*> all;
    for (ListSet set : sets)
        for (CProduct* p : *current(set)) {
            // The products of all four lists are gathered for the order check below, so a cycle
            // that runs through several lists can be found. The self-reference test goes by the
            // names in the INI, without regard to case.
            all.push_back(p);
            for (int kind : {CDependencyManager::PREREQUISITE, CDependencyManager::POSTREQUISITE,
                             CDependencyManager::SHAREDREQUISITE}) {
                std::vector<std::wstring> names;
                m_config->GetRequisites(p->GetName(), kind, names);
                for (const std::wstring& n : names)
                    if (StrUtil::EqualsNoCase(n, p->GetName())) {
                        m_lastError = p->GetName();
                        QYLOG(INFO, QStringLiteral("CSetupManager::CreateProductList: %1 names itself as a requisite")
                                        .arg(QString::fromStdWString(p->GetName())));
                        return true;
                    }
            }
        }
    // Without a dependency manager the order check is skipped and just the self-reference test has
    // been made.
    if (!m_dependencyManager) return false;
    std::vector<CProduct*> order;
    const CProduct* cycle = nullptr;
    if (!m_dependencyManager->GetInstallOrder(all, order, &cycle)) {
        // The order check can fail without naming a product. lastError() is then empty although
        // CreateProductList returns false, so callers must go by the return value.
        m_lastError = cycle ? cycle->GetName() : std::wstring();
        QYLOG(INFO, QStringLiteral("CSetupManager::CreateProductList: requisite cycle at %1").arg(QString::fromStdWString(m_lastError)));
        return true;
    }
    return false;
}

// Filter for the entries that start a walk. A null product gives false, so the result of a lookup
// that found nothing can be passed straight in. A product that an earlier walk already listed as a
// requisite is refused too, and so keeps its place.
bool CSetupManager::wanted(CProduct* product) const
{
    if (!product || product->m_packagePath.empty() || contains(m_installationList, product)) return false;
    return product->GetInstallAction() == S::INSTALLSTATE_INSTALL ||
           (IsDeploymentMode() && product->GetAdminAction() == S::INSTALLSTATE_ADMIN_INSTALL);
}

std::vector<CProduct*>* CSetupManager::CreateInstallationList()
{
    DeleteInstallationList();
    if (!m_current[PRODUCTS]) SelectProductLists();
    // Just main products start an entry here; requisites come in through the products that need
    // them.
    const std::vector<CProduct*> products = *current(PRODUCTS);
    if (IsMaintenanceMode()) {
        for (CProduct* p : products) {
            // Maintenance takes the products directly in list order, pulling in no requisites,
            // language packs or updates.
            const S state = p->GetInstallState();
            if (state == S::INSTALLSTATE_INSTALLED || state == S::INSTALLSTATE_HIGHER_VERSION_INSTALLED ||
                state == S::INSTALLSTATE_ANOTHER_VERSION_INSTALLED)
                m_installationList.push_back(p);
        }
    } else if (m_setupMode == 1 || (m_setupMode >= 4 && m_setupMode <= 7)) {
        // With an install sequence its order decides and updates follow at the end. Without one
        // the product list's own order is used and no updates are added.
        if (m_installSequence.empty()) {
            for (CProduct* p : products)
                if (wanted(p)) AddToInstallationList(p, false);
        } else {
            for (const std::wstring& key : m_installSequence) {
                CProduct* p = FindProductInList(&products, key);
                if (wanted(p)) AddToInstallationList(p, false);
            }
            AddUpdatesToInstallationList();
        }
    }
    QString names;
    for (CProduct* p : m_installationList) names += QString::fromStdWString(p->GetName()) + QLatin1Char(';');
    QYLOG(DEBUG, QStringLiteral("CSetupManager::CreateInstallationList: ") + names);
    return &m_installationList;
}

// Depth-first walk that lists a product after what it needs: A with prerequisite P, shared
// requisite S and postrequisite Q gives P, S, A, Q. Requisites come back through this method, so
// their own requisites are placed the same way.
void CSetupManager::AddToInstallationList(CProduct* product, bool moveToEnd)
{
    if (!product) return;
    auto it = std::find(m_installationList.begin(), m_installationList.end(), product);
    if (it != m_installationList.end()) {
        // Moving means removing the entry here and letting the rest of the method add it again at
        // the end. In the three language-pack modes below, a derived product directly behind the
        // entry goes with it, since the language loop can make a new one.
        if (!moveToEnd) return;
        const int mode = product->m_langPackMode;
        auto next = it + 1;
        if ((mode == CProduct::LP_MLD || mode == CProduct::LP_MLD_INV || mode == CProduct::LP_MUI) &&
            next != m_installationList.end() && (*next)->IsDerived()) {
            // The pointer is copied out before the erase, which invalidates both iterators.
            CProduct* derived = *next;
            m_installationList.erase(it, next + 1);
            delete derived;
        } else {
            m_installationList.erase(it);
        }
    }
    // At 256 nested calls the walk stops and this product is not added. The return comes before
    // the increment, so the counter stays balanced.
    if (m_addDepth >= kMaxAddDepth) return;
    ++m_addDepth;
    AddRequisitesToInstallationList(product, product->m_prerequisites, false);
    AddRequisitesToInstallationList(product, product->m_sharedRequisites, false);
    // Asked again because the requisite walks above may have listed this product by another path.
    if (!contains(m_installationList, product)) m_installationList.push_back(product);
    if (product->HasLanguagePack() && product->m_langPackMode != CProduct::LP_MLD_ADR) {
        for (const std::wstring& language : product->GetLanguages()) {
            CLangPack* pack = product->FindLangPack(language);
            if (!pack) continue;
            // Once listed, a derived product belongs to the installation list, and
            // DeleteInstallationList recognises it by IsDerived().
            if (CProduct* derived = CProduct::CreateLangPackProduct(product, pack)) AddToInstallationList(derived, false);
        }
    }
    // Postrequisites move to the end, so one shared by two products follows both: with Q behind A
    // and B, the list A, Q grows to A, Q, B and then becomes A, B, Q.
    AddRequisitesToInstallationList(product, product->m_postrequisites, true);
    --m_addDepth;
}

void CSetupManager::AddRequisitesToInstallationList(CProduct* owner, const std::vector<CProduct*>& requisites,
                                                    bool moveToEnd)
{
    const std::vector<CProduct*> copy = requisites;  // the walk may not change the owner's list
    for (CProduct* r : copy) {
        if (!r || r == owner) continue;  // a product never requires itself
        // Unlike wanted(), this does not turn away a requisite that is already listed: it must
        // still reach AddToInstallationList, which may have to move it to the end.
        const bool take = r->GetInstallAction() == S::INSTALLSTATE_INSTALL ||
                          (IsDeploymentMode() && r->GetAdminAction() == S::INSTALLSTATE_ADMIN_INSTALL);
        if (!take) continue;
        if (m_dependencyManager &&
            (m_dependencyManager->HasPrerequisite(r, owner) || m_dependencyManager->HasSharedRequisite(r, owner) ||
             m_dependencyManager->HasPostrequisite(r, owner)))
            continue;
        AddToInstallationList(r, moveToEnd);
    }
}

void CSetupManager::AddUpdatesToInstallationList()
{
    std::vector<CProduct*> updates;
    if (!CProduct::CreateUpdateProducts(this, updates)) return;
    for (CProduct* u : updates) {
        if (contains(m_installationList, u)) {
            continue;
        }
        AddToInstallationList(u, false);
        if (!contains(m_installationList, u)) delete u;  // not taken: owned by nobody else
    }
}

void CSetupManager::DeleteInstallationList()
{
    std::vector<CProduct*> derived;
    for (CProduct* p : m_installationList)
        if (p && p->IsDerived() && !contains(derived, p)) derived.push_back(p);  // each deleted once
    // Cleared before the deletions, so the list holds no pointer to a deleted product. Products
    // that are not derived just leave the list; m_lists still owns them.
    m_installationList.clear();
    for (CProduct* p : derived) delete p;
}

void CSetupManager::DeleteAllProducts(bool all)
{
    // Must come first: it calls IsDerived() on entries that are also in the lists below, and after
    // the deletions those pointers would be dangling.
    DeleteInstallationList();
    std::vector<CProduct*> owned;
    for (int set = 0; set < 4; ++set)
        for (int index = 0; index < 4; ++index) {
            std::vector<CProduct*>& l = m_lists[set][index];
            // The comparison is by address, so without all just the list m_current names in each
            // set is emptied. Before SelectProductLists the pointers are null and no list matches.
            if (!all && &l != m_current[set]) continue;
            for (CProduct* p : l)
                if (p && !contains(owned, p)) owned.push_back(p);
            l.clear();
        }
    // Deletion waits until the lists are gathered, so a product found in two of them is deleted
    // once.
    for (CProduct* p : owned) delete p;
}

int CSetupManager::NotifyProgress(int message, int style, int preset, const std::wstring& text)
{
    // The handler takes no text. The text reaches the progress callbacks alone, as null when it is
    // empty.
    if (m_messageHandler) return m_messageHandler(message, style, preset);
    int response = preset;
    NotifyProgress(message, uint32_t(style), text.empty() ? nullptr : text.c_str(), nullptr, &response);
    return response;
}

bool CSetupManager::CheckForDiskCost()
{
    if (m_setupMode != 1 && m_setupMode != 7) return true;
    CreateInstallationList();
    if (m_driveSpaceManager) {
        m_driveSpaceManager->Calculate();
        // Each round asks first, then rebuilds the list and recounts, in that order, because the
        // count has to see the new list. If nobody answers, the preset 1 comes back, which is not
        // 4, and the check ends with false instead of looping. In the round where retries has
        // reached the limit the user is not asked again.
        for (int retries = 0; m_driveSpaceManager->IsOutOfDiskSpace(); ++retries) {
            QYLOG(INFO, QStringLiteral("CSetupManager::CheckForDiskCost: a drive is out of space"));
            if (retries >= kMaxDiskRetries || NotifyProgress(kOutOfDiskSpace, 5, 1) != 4) return false;
            CreateInstallationList();
            m_driveSpaceManager->Calculate();
        }
    }
    return IsInstallPathRooted();
}

bool CSetupManager::IsInstallPathRooted() const
{
    if (m_installPath.empty()) return true;
    // "C:\App" passes by the colon at index 1 and "\\server\share" by its two leading backslashes,
    // while "App\Bin" and "%X%\App" match none of the forms.
    const std::wstring root = m_installPath.substr(0, 3);
    const bool rooted = (root.size() >= 2 && root[1] == L':') || m_installPath[0] == L'/' ||
                        m_installPath.rfind(L"\\\\", 0) == 0;
    return rooted && m_installPath.size() < 260;
}
