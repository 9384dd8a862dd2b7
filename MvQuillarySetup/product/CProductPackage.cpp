// CProduct: the product's installer package: opening with transforms and
// global properties, working copies, sessions, media, identities and the
// installed-product identifier.
#include "product/CProduct.h"
#include "msidb/PackageCache.h"

#include "log/CPerfProfLog.h"
#include "module/CModule.h"
#include "msg/MsgUtil.h"
#include "msi/CDirectoryManager.h"
#include "msi/CFeature.h"
#include "msi/CFeatureManager.h"
#include "msi/CMsiContext.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiSessionUtil.h"
#include "msi/MsiSql.h"
#include "msi/MsiView.h"
#include "msidb/MsiDbUtil.h"
#include "product/CLangPack.h"
#include "product/ISetupManager.h"
#include "product/ProductText.h"
#include "util/FileUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"
#include "files/DescriptorCopy.h"

#include "Logging.h"
#include "Zel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>

namespace {
QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

// Inserts suffix in front of the last "." of the file name.
std::wstring withSuffix(const std::wstring& path, const std::wstring& suffix)
{
    if (suffix.empty()) return path;
    const size_t slash = path.find_last_of(L"/\\");
    const size_t dot = path.rfind(L'.');
    // A dot in front of the last separator belongs to a folder name, so the suffix then goes at
    // the end. With "-t", "/a/pkg.msi" becomes "/a/pkg-t.msi" and "/a.b/pkg" becomes "/a.b/pkg-t".
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

// A length-prefixed UTF-16 text (the identity library's string layout).
std::vector<char> makeZelString(const std::wstring& text)
{
    const QString q = qs(text);
    // The prefix counts bytes, not characters, and leaves out the terminator. For "ab" it holds 4
    // and the buffer is 4 + 4 + 2 = 10 bytes; the last two stay zero and end the text for a reader
    // that ignores the prefix.
    const uint32_t bytes = uint32_t(q.size()) * 2;
    std::vector<char> buffer(sizeof(bytes) + bytes + 2, 0);
    std::memcpy(buffer.data(), &bytes, sizeof(bytes));
    std::memcpy(buffer.data() + sizeof(bytes), q.utf16(), bytes);
    return buffer;
}
// The package's place below the local folder. A path that is absolute or
// climbs out of the local folder keeps only its file name there, so a copy
// never lands outside the folder.
std::wstring insideLocal(const std::wstring& local, const std::wstring& package)
{
    std::wstring folder = local;
    PathUtil::AddTrailingBackslash(folder);
    const std::wstring joined = PathUtil::CombinePath(local, package);
    // The folder is compared with its trailing separator, so a sibling whose name merely starts
    // like the local folder does not match. The size test turns away a package that resolves to
    // the folder itself.
    if (PathUtil::IsRelative(package) && joined.rfind(folder, 0) == 0 && joined.size() > folder.size()) return joined;
    std::wstring name = PathUtil::FindFileName(package);
    // Without a usable file name the target would be the local folder or its parent, so a fixed
    // name stands in.
    if (name.empty() || name == L"." || name == L"..") name = L"package";
    return PathUtil::CombinePath(local, name);
}
}  // namespace

// A null or empty code counts as not installed without asking the store. Of the states the store
// can report, only 5 gives true.
bool IsProductInstalled(const wchar_t* productCode)
{
    if (!productCode || !*productCode) return false;
    return MsiProductStore::queryProductState(QString::fromWCharArray(productCode)) == 5;
}

// Gives each Component row and the product itself a new GUID, so that the package no longer
// carries the identity of the one it was copied from. It commits as it goes: a false result can
// leave part of the rows changed in the file, so run it on a working copy only, as GetMsiContext
// does.
bool RenewPackageCodes(MsiHandle db)
{
    MsiHandle view = 0;
    if (MsiView::open(db, QStringLiteral("SELECT `Component` FROM `Component`"), view) != 0) return false;
    if (MsiView::execute(view, 0) != 0) {
        MsiView::close(view);
        return false;
    }
    // The keys are gathered and the view is closed before the first update, so the table is not
    // changed while it is being read.
    std::vector<QString> keys;
    MsiHandle record = 0;
    while (MsiView::fetch(view, record) == 0) {
        QString key;
        MsiRecord::getString(record, 1, key);
        keys.push_back(key);
        MsiRecord::closeHandle(record);
    }
    MsiView::close(view);
    size_t n = 0;
    for (const QString& key : keys) {
        const QString guid = qs(FileUtil::CreateGuidString());
        if (MsiSql::run(db, QStringLiteral("UPDATE `Component` SET `ComponentId`=? WHERE `Component`=?"), {guid, key}) != 0)
            return false;
        // Commits after rows 1, 1025, 2049 and so on, because n is tested before it is raised. The
        // commit at the end covers the remaining rows and the new product code, and its result is
        // the one returned.
        if (n % 1024 == 0) MsiDatabase::commit(db);
        ++n;
    }
    const QString code = qs(FileUtil::CreateGuidString());
    if (MsiSql::run(db, QStringLiteral("UPDATE `Property` SET `Value`=? WHERE `Property`='ProductCode'"), {code}) != 0)
        return false;
    return MsiDatabase::commit(db) == 0;
}

// Reuses an open handle. An MSI product in the UI sequence gets its working package first and has
// its properties read from that open database; any other case goes through ReadPackageProperties.
bool CProduct::OpenMsi()
{
    if (m_msiHandle) return true;
    if (m_isMsi && m_inUiSequence) {
        if (!OpenTempPackage()) return false;
        return ReadOpenPackageProperties();
    }
    return ReadPackageProperties();
}

bool CProduct::WriteParameterProperties(MsiHandle db)
{
    // The whole text is parsed before the first write, so malformed parameters change nothing. If
    // a write fails, the pairs before it are already in the open database; OpenMsi then closes the
    // handle without a commit.
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (!ProductText::ParsePropertyPairs(m_exeParams, pairs)) {
        QYLOG(ERROR, QStringLiteral("CProduct::WriteParameterProperties: malformed parameters of %1").arg(qs(m_name)));
        return false;
    }
    for (const auto& [name, value] : pairs)
        if (!SetDatabaseProperty(db, name, value)) return false;
    return true;
}

// The result is the code of the last transform tried, or 0 when there was none to try. With
// stopAtFailure that is the first failure, which lets LoadMedia test the result against 0.
uint32_t CProduct::applyTransformList(MsiHandle db, const std::vector<std::wstring>& list, bool stopAtFailure)
{
    uint32_t last = 0;
    for (const auto& t : list) {
        if (t.empty() || t[0] == L':') continue;  // stored in the package: the installer's
        last = MsiDatabase::applyTransform(db, qs(t));
        if (last != 0) {
            MsgUtil::ThrowSystemMessage(last, t, 16);
            if (stopAtFailure) return last;
        }
    }
    return last;
}

// Must name the same sources of transforms as OpenMsi applies, since its answer decides whether
// OpenMsi may use the shared reading. A new kind of transform has to be added in both places.
bool CProduct::HasTransformsToApply() const
{
    // Those stored in the package (":name") are the installer's.
    auto applied = [](const std::wstring& t) { return !t.empty() && t[0] != L':'; };
    if (applied(m_languageTransform) || applied(m_configTransform)) return true;
    if (std::any_of(m_embeddedTransforms.begin(), m_embeddedTransforms.end(), applied)) return true;
    if (std::any_of(m_stockTransforms.begin(), m_stockTransforms.end(), applied)) return true;
    const int md = mode();
    return md >= 4 && md <= 6 && m_manager && !m_manager->GetEvalMsiPath().empty();
}

// persistMode 0 opens for reading, 1 opens for writing and commits to the file at path, and
// another value, such as the 2 passed by OpenTempPackage, opens for writing and keeps the changes
// in the open database. The caller owns the returned handle; on failure the result is 0 and
// nothing stays open. The call also updates m_embeddedTransforms, m_globalPropertyNames and
// m_propertyMap, so it is not a plain read even with persistMode 0.
MsiHandle CProduct::OpenMsi(const std::wstring& path, int persistMode, const std::wstring& outputPath)
{
    const bool write = persistMode != 0;
    // Only the setup's own copy is made writable; the held package of the
    // media is never written (its changes stay in the open database).
    const bool commit = persistMode == 1;
    if (commit) {
        QFile file(qs(path));
        file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    }
    MsiHandle db = 0;
    // A database only read, with no transform to apply, is the setup's
    // shared reading of the package (PackageCache): the same file is not
    // parsed again.
    bool shared = !write && outputPath.empty() && !HasTransformsToApply();
    const uint32_t rc = shared ? PackageCache::openReadOnly(path, db)
                               : MsiDatabase::open(qs(path), write ? MsiDatabase::OpenMode::Transact : MsiDatabase::OpenMode::ReadOnly,
                                                   db, qs(outputPath));
    if (rc != 0) {
        MsgUtil::ThrowSystemMessage(rc, path, 16);
        return 0;
    }
    // The parameters go in before the transforms and the global properties, so one of those that
    // sets the same name replaces the value written here.
    if (write && !WriteParameterProperties(db)) {
        MsiRecord::closeHandle(db);
        return 0;
    }
    // The transforms in their order: embedded, language, configuration,
    // the deployment's, stock; the first that fails ends the open.
    auto apply = [&](const std::wstring& t) -> bool {
        if (t.empty()) return true;
        if (t[0] == L':') {
            // A transform stored inside the package: the installer applies it
            // from the command line; the database layer here cannot.
            QYLOG(INFO, QStringLiteral("CProduct::OpenMsi: embedded transform %1 is left to the installer").arg(qs(t)));
            return true;
        }
        if (shared) {
            // Nothing may change the shared reading: a transform is applied
            // to a database of this open's own (nothing was applied yet).
            MsiRecord::closeHandle(db);
            // Zeroed so that a failed reopen does not leave the closed handle behind for fail() to
            // close a second time.
            db = 0;
            // Cleared so that only the first transform reopens the database; another reopen would
            // lose the transforms applied so far.
            shared = false;
            const uint32_t o = MsiDatabase::open(qs(path), MsiDatabase::OpenMode::ReadOnly, db);
            if (o != 0) {
                MsgUtil::ThrowSystemMessage(o, path, 16);
                return false;
            }
        }
        const uint32_t r = MsiDatabase::applyTransform(db, qs(t));
        if (r == 0) return true;
        MsgUtil::ThrowSystemMessage(r, t, 16);
        return false;
    };
    auto fail = [&]() -> MsiHandle {
        MsiRecord::closeHandle(db);
        return 0;
    };
    if (m_manager) {
        // Embedded transforms are named for the default media language and are turned to the UI
        // language here: from "en-us" to "de-de", "tr/en-us/a.mst" becomes "tr/de-de/a.mst". Both
        // languages are lowered but the names are not, so only a lower-case language part matches.
        // The list itself is changed and stays so for later opens.
        const std::wstring from = StrUtil::ToLower(m_manager->GetDefaultMediaLanguage());
        const std::wstring to = StrUtil::ToLower(m_manager->GetSetupUiLanguage());
        for (auto& t : m_embeddedTransforms)
            if (!from.empty() && from != to && t.find(from) != std::wstring::npos) StrUtil::ReplaceAll(t, from, to);
    }
    for (const auto& t : m_embeddedTransforms)
        if (!apply(t)) return fail();
    if (!apply(m_languageTransform)) return fail();
    if (!m_configTransform.empty()) {
        // A configuration transform below the source root is applied from a copy at the same place
        // below the local setup path: with "/media" and "/tmp/s", "/media/x/c.mst" is read from
        // "/tmp/s/x/c.mst". A copy that is already there is reused. A path outside the source root
        // comes out unchanged and is applied where it lies.
        std::wstring local = m_configTransform;
        if (m_manager) PathUtil::ReplaceText(local, m_manager->GetSourceRoot(), m_manager->GetLocalSetupPath());
        if (local != m_configTransform && !PathUtil::FileExists(local)) {
            QDir().mkpath(QFileInfo(qs(local)).absolutePath());
            // QFile::copy does not overwrite, so whatever still holds the name has to go first.
            QFile::remove(qs(local));
            if (!QFile::copy(qs(m_configTransform), qs(local))) {
                MsgUtil::ThrowSystemMessage(PathUtil::FileExists(m_configTransform) ? 5 : 2, m_configTransform, 16);
                return fail();
            }
        }
        if (!apply(local)) return fail();
    }
    const int md = mode();
    if (md >= 4 && md <= 6 && m_manager && !m_manager->GetEvalMsiPath().empty()) {
        // The deployment transform lies beside the evaluation package; only
        // the file name is matched without regard to case (paths here are
        // case-sensitive, so the path itself is kept as it is).
        std::wstring deploy = m_manager->GetEvalMsiPath();
        PathUtil::ReplaceText(deploy, L"eval.msi", L"deploy.mst");
        if (!apply(deploy)) return fail();
    }
    for (const auto& t : m_stockTransforms)
        if (!apply(t)) return fail();
    // Which properties are global is the package's own list; before the
    // product has read it, the list of the database being opened counts.
    if (m_globalPropertyNames.empty())
        for (const auto& item : ProductText::SplitList(GetDatabaseProperty(db, L"MLVN_GLOBAL_PROP_LIST")))
            m_globalPropertyNames.insert(item);
    // Global properties: the setup's, then the product's own. They are
    // written into the database being opened (the one the product goes on
    // with), never into an earlier handle.
    std::map<std::wstring, std::wstring> globals = m_manager ? m_manager->GetGlobalMsiProperties()
                                                             : std::map<std::wstring, std::wstring>();
    // The list is a copy because the loop writes to m_propertyMap. The order gives the product the
    // last word: with X=1 from the setup and X=2 from the product, the map is set to 1 and then
    // back to 2, and a database write follows the same order.
    std::vector<std::pair<std::wstring, std::wstring>> all(globals.begin(), globals.end());
    for (const auto& entry : m_propertyMap) all.push_back(entry);
    for (const auto& [name, value] : all) {
        // Modes 2 and 3 take over all the properties, but only in the map. Other modes take only
        // names on the global list, and write them to the database when it was opened for writing.
        if (mode() == 2 || mode() == 3) {
            m_propertyMap[name] = value;
        } else if (m_globalPropertyNames.count(name)) {
            m_propertyMap[name] = value;
            if (write) SetDatabaseProperty(db, name, value);
        }
    }
    // The commit comes last so that the file receives the parameters, transforms and global
    // properties together; a failure before this point leaves them uncommitted.
    if (commit && MsiDatabase::commit(db) != 0) {
        MsgUtil::ThrowSystemMessage(MsiResult::FunctionFailed, path, 16);
        MsiRecord::closeHandle(db);
        return 0;
    }
    return db;
}

// Works out where the working copy belongs and creates nothing. A local package in LP_MLD_ADR mode
// takes its path from the configuration, with placeholders filled in; "%lang%" becomes the first
// language and stays as it is when there are none. Both branches go through insideLocal, so a
// configured path cannot place the copy outside the local folder.
std::wstring CProduct::GetTempExeFullPath()
{
    const std::wstring local = m_manager ? m_manager->GetLocalSetupPath() : std::wstring();
    if (m_langPackMode == LP_MLD_ADR && m_localPackage && m_config && m_manager) {
        std::wstring p = m_config->GetText(m_name, L"EXE_PATH");
        StrUtil::ReplaceAll(p, L"%platform%", m_manager->GetPlatformName());
        if (!m_languages.empty()) StrUtil::ReplaceAll(p, L"%lang%", m_languages.front());
        StrUtil::ReplaceAll(p, L"%selectedlang%", m_manager->GetSelectedLanguage());
        return insideLocal(local, p);
    }
    return insideLocal(local, GetExePath());
}

bool CProduct::copyPackage(const std::wstring& source, const std::wstring& target)
{
    QDir().mkpath(QFileInfo(qs(target)).absolutePath());
    // O_EXCL below makes the open fail on an existing name, so an older copy is removed first.
    QFile::remove(qs(target));
    // Copied in the kernel where the file systems allow it (a package may
    // be hundreds of megabytes); made new, never through a name that is there.
    const int in = ::open(QFile::encodeName(qs(source)).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    bool ok = in >= 0 && ::fstat(in, &info) == 0 && S_ISREG(info.st_mode);
    // The file starts out readable by its owner alone. Once the content is in, it gets the
    // source's permission bits plus owner write, which OpenMsi needs for its commit: a source of
    // 0444 gives a copy of 0644.
    const int out = ok ? ::open(QFile::encodeName(qs(target)).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    ok = out >= 0 && DescriptorCopy::copy(in, out).ok() && ::fchmod(out, (info.st_mode & 0777) | S_IWUSR) == 0;
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    if (!ok) {
        // Removes only a file that this call created. When the open itself failed, whatever holds
        // the name is not ours and stays.
        if (out >= 0) QFile::remove(qs(target));
        MsgUtil::ThrowSystemMessage(PathUtil::FileExists(source) ? 5 : 2, target, 16);
        return false;
    }
    return true;
}

// Opens the package that the product goes on with into m_msiHandle, from the held file or from a
// copy. The suffix keeps the working files of different modes apart: "pkg.msi" becomes
// "pkg-x64d.msi" or "pkg-x86d.msi" in modes 4 to 6 and "pkg-t.msi" in mode 7.
bool CProduct::OpenTempPackage()
{
    if (m_msiHandle) return true;
    const std::wstring source = GetExeFullPath();
    std::wstring target = GetTempExeFullPath();
    const int md = mode();
    if (md >= 4 && md <= 6)
        target = withSuffix(target, (m_manager && m_manager->GetPlatform() == 2) ? L"-x86d" : L"-x64d");
    else if (md == 7)
        target = withSuffix(target, L"-t");
    // A package no other account can change is opened where it is: the
    // setup's changes stay in the open database (the transforms it makes
    // are generated from that), so no copy is needed. Another is copied.
    const std::wstring held = HeldPackagePath();
    if (!held.empty()) {
        QDir().mkpath(QFileInfo(qs(target)).absolutePath());
        m_msiHandle = OpenMsi(held, 2, target);
        if (!m_msiHandle) return false;
        // Left empty because there is no working copy; the path is set only in the branch that
        // makes one.
        m_tempPackagePath.clear();
        DeleteFeatureManager();
        return true;
    }
    if (!copyPackage(source, target)) return false;
    m_msiHandle = OpenMsi(target, 1);
    if (!m_msiHandle) return false;
    m_tempPackagePath = target;
    // The features were read from an earlier database. They are dropped so that InitializeMsi
    // builds them from this one instead of returning early.
    DeleteFeatureManager();
    return true;
}

// Gets an installer session from one of two sources: the installed product, found by its product
// code, or a session made on the package itself. Once a version is installed or being replaced,
// the first is the only one tried, and its failure returns 0 with no fallback to the package.
// Besides the session it may replace m_msiHandle, m_prevMsiHandle and m_msiContextHandle.
MsiHandle CProduct::GetMsiContext()
{
    CMsiContext& context = CMsiContext::Instance();
    const int md = mode();
    if (IsAnyVersionInstalled() || m_removePrevVersionFlag || m_minorUpgradeFlag) {
        const MsiHandle session = context.GetPackageContext(m_productCode.c_str());
        if (session) {
            if (m_removePrevVersionFlag) {
                closeHandle(m_prevMsiHandle);
                // The new package's handle is set aside and m_msiHandle is zeroed, so that the
                // open below can store the installed version's database there. InitializeMsi swaps
                // the handles back when it is done.
                m_prevMsiHandle = m_msiHandle;
                m_msiHandle = 0;
            }
            const MsiHandle active = context.GetDatabase();
            // The session's database stays the context's; the product takes a
            // handle of its own to it.
            if (active) MsiDatabase::open(MsiDatabase::handleName(active), MsiDatabase::OpenMode::ReadOnly, m_msiHandle);
        }
        return session;
    }
    MsiHandle db = 0;
    if (md == 1 || md == 7) {
        db = OpenMsi(GetExeFullPath(), 0);
    } else if (md >= 4 && md <= 6) {
        // The "dd" suffix makes this a second file beside the one OpenTempPackage uses:
        // "pkg-x64dd.msi" next to "pkg-x64d.msi". With the same name, copyPackage would remove the
        // file behind m_msiHandle.
        std::wstring target = withSuffix(GetTempExeFullPath(),
                                         (m_manager && m_manager->GetPlatform() == 2) ? L"-x86dd" : L"-x64dd");
        if (!copyPackage(GetExeFullPath(), target)) return 0;
        db = OpenMsi(target, 1);
        if (!db) return 0;
        // The installer knows a product by its product code. If that code is already installed on
        // this machine, the copy gets new codes, so that its session is not taken for the
        // installed product.
        if (IsProductInstalled(m_productCode.c_str()) && !RenewPackageCodes(db)) {
            MsiRecord::closeHandle(db);
            return 0;
        }
        std::wstring installDir = GetDatabaseProperty(db, L"INSTALLDIR");
        if (!installDir.empty()) {
            const std::wstring root = FileUtil::GetRootDrive(installDir);
            // A drive that does not exist here is replaced by the system drive, so that the
            // session can work with the folder: without a D:, "D:\App" becomes "C:\App" where
            // %SystemDrive% is C:. InitializeMsi later puts back the drive letter found in
            // m_msiHandle.
            if (!root.empty() && !PathUtil::IsDirectory(root + L"\\")) {
                StrUtil::ReplaceAll(installDir, root, L"%SystemDrive%");
                PathUtil::ExpandEnvString(installDir);
                SetDatabaseProperty(db, L"INSTALLDIR", installDir);
            }
        }
        SetDatabaseProperty(db, L"MLVN_MSI_TEMPLATE", m_is64BitPackage ? L"x64" : L"x86");
        SetDatabaseProperty(db, L"MLVN_DEPLOYMENT_PLATFORM",
                            (m_manager && m_manager->GetDeploymentPlatform() == 2) ? L"x86" : L"x64");
    } else {
        return 0;
    }
    if (!db) return 0;
    // The earlier context database is closed only now that its successor is open, so the failures
    // above leave it in place. From here on the member owns db.
    closeHandle(m_msiContextHandle);
    m_msiContextHandle = db;
    if (md >= 4 && md <= 6)
        SetDatabaseProperty(db, L"MLVN_LAUNCH_MODE",
                            (m_manager && m_manager->IsMinimalDeployment()) ? L"MINIMAL_DEPLOYMENT" : L"DEPLOYMENT");
    // The session is made from the open database, so the properties above have to be set before
    // this call. Without a session the database has no further use and is closed.
    const MsiHandle session = context.GetDatabaseContext(db);
    if (!session) closeHandle(m_msiContextHandle);
    return session;
}

// Marks the product as not installable and drops the feature manager. The result is false in every
// case, so that InitializeMsi can leave with a single return.
bool CProduct::AbortMsiInitialization()
{
    m_installState = Setup::INSTALLSTATE_CANT_INSTALL;
    m_installAction = Setup::INSTALLSTATE_CANT_INSTALL;
    DeleteFeatureManager();
    return false;
}

// Takes a session from GetMsiContext, reads the paths, builds the feature tree and then the
// directories or the installed media, and lets the session go. The order matters: whatever needs
// the session has to run before DeleteMsiContext. A failing step leaves through
// AbortMsiInitialization.
bool CProduct::InitializeMsi()
{
    CPerfProfLog& perf = CPerfProfLog::Instance();
    perf.LogPerfProfile(m_name, L"InitializeMsi() starting");
    m_msiInitialized = false;
    const int md = mode();
    const bool maint = md == 2 || md == 3;
    // Modes 2 and 3 build no directory manager, so there the feature manager alone shows that the
    // work was done before; other modes need both.
    if (m_featureManager && (maint || m_directoryManager)) return true;
    perf.LogPerfProfile(m_name, L" GetMsiContext() start");
    const MsiHandle session = GetMsiContext();
    if (!session) return AbortMsiInitialization();
    perf.LogPerfProfile(m_name, L" GetMsiContext() finished");
    m_installPath = GetMsiPropertyString(session, L"INSTALLDIR");
    m_contentPath = GetMsiPropertyString(session, L"CONTENTPATH");
    if (md >= 4 && md <= 6 && m_manager) {
        // A 32-bit package may carry a folder that does not suit the target. Off a 64-bit system
        // with platform 3, "C:\Program Files\(x86)\App" becomes "C:\Program Files (x86)\App"; on a
        // 64-bit system with platform 2, "C:\Program Files (x86)\App" becomes "C:\Program
        // Files\App".
        if (!m_is64BitPackage) {
            if (!m_manager->Is64BitOS() && m_manager->GetDeploymentPlatform() == 3)
                StrUtil::ReplaceAll(m_installPath, L"\\(x86)", L" (x86)");
            else if (m_manager->Is64BitOS() && m_manager->GetDeploymentPlatform() == 2)
                StrUtil::ReplaceAll(m_installPath, L" (x86)", L"");
        }
        const std::wstring root = FileUtil::GetRootDrive(GetDatabaseProperty(m_msiHandle, L"INSTALLDIR"));
        // Only the drive letter is taken over: "C:\App" with a root of "D:" becomes "D:\App". This
        // undoes the change of drive that GetMsiContext may have made for the session.
        if (!root.empty() && !m_installPath.empty()) m_installPath[0] = root[0];
    }
    // The product's own database comes first; the context's serves when the product has none open,
    // as can happen in modes 1 and 7.
    const MsiHandle database = m_msiHandle ? m_msiHandle : m_msiContextHandle;
    delete m_featureManager;
    m_featureManager = new CFeatureManager(database, this, m_installPath, m_contentPath);
    m_featureManager->SetSession(session);
    // The steps build on one another, and the || chain stops at the first that fails, so states
    // are never read for a tree that did not load.
    if (!m_featureManager->LoadFeatureTree() || !m_featureManager->Initialize()
        || !m_featureManager->InitFeatureStates(session))
        return AbortMsiInitialization();
    perf.LogPerfProfile(m_name, L" InitCost() start");
    if (!m_featureManager->InitCost((md >= 4 && md <= 6) ? 0 : session)) return AbortMsiInitialization();
    perf.LogPerfProfile(m_name, L" InitCost() finished");
    if (!maint) {
        delete m_directoryManager;
        m_directoryManager = new CDirectoryManager(database);
        if (!m_directoryManager->Load(session)) return AbortMsiInitialization();
    } else {
        ReadInstalledMedia(session, m_mediaList);
    }
    // The feature manager outlives the session, so it has to forget the handle before the context
    // is deleted.
    m_featureManager->SetSession(0);
    DeleteMsiContext(1);
    if (!maint) LoadBonusFeatures(m_config);
    // Ends the swap begun in GetMsiContext: the installed version's database is closed and the new
    // package's handle becomes m_msiHandle again. Zeroing m_prevMsiHandle leaves the handle with
    // one owner.
    if (m_removePrevVersionFlag && m_prevMsiHandle) {
        closeHandle(m_msiHandle);
        m_msiHandle = m_prevMsiHandle;
        m_prevMsiHandle = 0;
    }
    m_msiInitialized = true;
    perf.LogPerfProfile(m_name, L"InitializeMsi() finishing");
    return true;
}

// Names without a matching feature are skipped. The pointers lead into m_featureManager's tree and
// are not owned here, so the list must be filled again whenever that manager is rebuilt.
void CProduct::LoadBonusFeatures(CConfigReader* config)
{
    m_bonusFeatures.clear();
    if (!config || !m_featureManager) return;
    std::vector<std::wstring> names;
    config->GetList(m_name, L"EXTRA_FEATURES", names);
    for (const auto& n : names)
        if (CFeature* f = m_featureManager->FindFeature(n)) m_bonusFeatures.push_back(f);
}

// Builds m_mediaList from two sources: the package's Media table gives the entries, and the
// configured disk prompts then override the first of them. A package that cannot be opened or
// transformed ends the call with an empty list, before the configured prompts are used.
void CProduct::LoadMedia()
{
    if (m_localPackage || !m_config) return;
    std::vector<std::unique_ptr<MediaData>> configured;
    m_config->GetDiskPrompts(GetDownloadSection(), configured);
    m_mediaList.clear();
    const std::wstring path = GetExeFullPath();
    if (m_isMsi && PathUtil::FileExists(path)) {
        std::vector<std::wstring> list;
        if (!m_configTransform.empty()) list.push_back(m_configTransform);
        if (!m_languageTransform.empty()) list.push_back(m_languageTransform);
        for (const auto& t : m_embeddedTransforms) list.push_back(t);
        for (const auto& t : m_stockTransforms) list.push_back(t);
        // Transforms change the database: then it is a database of its own,
        // else the session's shared read-only one.
        MsiHandle db = 0;
        const uint32_t rc = list.empty() ? PackageCache::openReadOnly(PackageReadPath(), db)
                                         : MsiDatabase::open(qs(PackageReadPath()), MsiDatabase::OpenMode::ReadOnly, db);
        if (rc != 0) {
            MsgUtil::ThrowSystemMessage(rc, path, 16);
            return;
        }
        if (applyTransformList(db, list, true) != 0) {
            MsiRecord::closeHandle(db);
            return;
        }
        // In the DiskPrompt property the installer replaces "[1]" with the prompt of the disk it
        // asks for. Remembering that it was there lets the placeholder survive a configured prompt
        // below.
        const bool bracket = GetDatabaseProperty(db, L"DiskPrompt").find(L"[1]") != std::wstring::npos;
        MsiHandle view = 0;
        if (MsiView::open(db, QStringLiteral("SELECT * FROM `Media`"), view) == 0 && MsiView::execute(view, 0) == 0) {
            std::set<std::wstring> seen;
            MsiHandle record = 0;
            while (MsiView::fetch(view, record) == 0) {
                auto media = std::make_unique<MediaData>();
                media->Read(db, record, 0x3F);
                // One entry per volume label: rows labelled D1, D1 and D2 give two entries, and
                // the first row of each label wins.
                if (seen.insert(media->VolumeLabel).second) {
                    // Kept apart because a configured label may replace VolumeLabel below;
                    // RewriteMediaTable needs the old one to find the rows.
                    media->secondText = media->VolumeLabel;  // the table's own volume label
                    if (bracket) media->promptText = L" [1]";
                    m_mediaList.push_back(std::move(media));
                }
                MsiRecord::closeHandle(record);
            }
        }
        if (view) MsiView::close(view);
        MsiRecord::closeHandle(db);
    }
    // A language pack without prompts of its own borrows its parent's, from the section named
    // after the parent and the default media language, such as "Main_en-us".
    if (configured.empty() && m_isLangPackProduct && m_parent)
        m_config->GetDiskPrompts(m_parent->m_name + L"_" + m_config->GetText(m_parent->m_name, L"DEFAULTMEDIALANGUAGE"),
                                 configured);
    if (configured.empty()) return;
    const int md = mode();
    const int platform = m_manager ? ((md == 1 || md == 7) ? m_manager->GetSystemPlatform()
                                                            : m_manager->GetDeploymentPlatform())
                                   : 2;
    // The second entry is taken only for platform 3 with exactly two entries. One entry, or three,
    // gives the first whatever the platform.
    const MediaData& chosen = *configured[(platform == 3 && configured.size() == 2) ? 1 : 0];
    if (m_mediaList.empty()) {
        auto copy = std::make_unique<MediaData>(chosen);
        copy->flag = true;
        m_mediaList.push_back(std::move(copy));
    } else {
        MediaData& first = *m_mediaList.front();
        if (!chosen.promptText.empty()) {
            // A configured prompt of My Disc becomes "My Disc [1]" when the package used the
            // placeholder. One that begins with a quotation mark is taken as written.
            const bool keepBracket = chosen.promptText[0] != L'"' && first.promptText.find(L"[1]") != std::wstring::npos;
            first.promptText = chosen.promptText + (keepBracket ? L" [1]" : L"");
        }
        if (!chosen.VolumeLabel.empty()) first.VolumeLabel = chosen.VolumeLabel;
        first.flag = true;
    }
    m_mediaList.front()->promptText = PathUtil::UnquoteSpaces(m_mediaList.front()->promptText);
}

// Adds to the list instead of replacing it. The labels already there are counted as seen, so a
// repeated call adds none of them twice. A session without an active database is no failure: the
// list stays as it is and the result is true.
bool CProduct::ReadInstalledMedia(MsiHandle session, std::vector<std::unique_ptr<MediaData>>& media)
{
    const std::wstring prompt = GetMsiPropertyString(session, L"DiskPrompt");
    const MsiHandle db = MsiSession::activeDatabase(session);
    if (!db) return true;
    std::set<std::wstring> seen;
    for (const auto& m : media) seen.insert(m->VolumeLabel);
    MsiHandle view = 0;
    if (MsiView::open(db, QStringLiteral("SELECT * FROM `Media`"), view) == 0 && MsiView::execute(view, 0) == 0) {
        MsiHandle record = 0;
        while (MsiView::fetch(view, record) == 0) {
            auto m = std::make_unique<MediaData>();
            m->Read(db, record, 0x3F);
            if (seen.insert(m->VolumeLabel).second) {
                m->promptText = prompt;
                media.push_back(std::move(m));
            }
            MsiRecord::closeHandle(record);
        }
    }
    if (view) MsiView::close(view);
    return true;
}

// Makes the Media table match where the files will come from. False means either a failure or that
// this combination of source and mode has nothing to rewrite. LoadMedia has to run first for the
// branch that uses m_mediaList, and the update is not committed here.
bool CProduct::RewriteMediaTable(MsiHandle database)
{
    if (!m_manager) return false;
    const int md = mode();
    QString sql;
    QList<QVariant> params;
    if (m_manager->IsFromMedia() && !m_localPackage) {
        if (m_manager->UseRemovableDrive()) {
            if (md == 1 || md == 7) {
                const std::vector<MediaData> media = m_manager->GetMediaList();
                if (media.empty()) {
                    QYLOG(ERROR, QStringLiteral("CProduct::RewriteMediaTable: the setup has no media records"));
                    return false;
                }
                sql = QStringLiteral("UPDATE `Media` SET `DiskPrompt`=?, `VolumeLabel`=?");
                params = {qs(media.front().DiskPrompt), qs(media.front().VolumeLabel)};
            } else if (md >= 4 && md <= 6) {
                sql = QStringLiteral("UPDATE `Media` SET `DiskPrompt`='', `VolumeLabel`=''");
            } else {
                return false;
            }
        } else {
            if (m_mediaList.empty()) {
                QYLOG(ERROR, QStringLiteral("CProduct::RewriteMediaTable: %1 has no media records").arg(qs(m_name)));
                return false;
            }
            const MediaData& first = *m_mediaList.front();
            SetDatabaseProperty(database, L"DiskPrompt", first.promptText.empty() ? m_productName : first.promptText);
            // An entry without a stored table label cannot be tied to certain rows, so all of them
            // are updated. Otherwise only its own rows change: with a table label of D1 and a
            // configured label of APP1, rows marked D1 become APP1 and rows marked D2 stay.
            if (first.secondText.empty()) {
                sql = QStringLiteral("UPDATE `Media` SET `DiskPrompt`=?, `VolumeLabel`=?");
                params = {qs(first.DiskPrompt), qs(first.VolumeLabel)};
            } else {
                sql = QStringLiteral("UPDATE `Media` SET `DiskPrompt`=?, `VolumeLabel`=? WHERE `VolumeLabel`=?");
                params = {qs(first.DiskPrompt), qs(first.VolumeLabel), qs(first.secondText)};
            }
        }
    } else if (m_manager->IsFromDeployment() && m_manager->UseRemovableDrive() && (md == 1 || md == 7)) {
        sql = QStringLiteral("UPDATE `Media` SET `DiskPrompt`='', `VolumeLabel`=''");
    }
    if (sql.isEmpty()) return false;
    return MsiSql::run(database, sql, params) == 0;
}

// Links the configured sub-components in both directions, without owning them. Unknown names are
// passed over silently; a link that would close a cycle is logged and skipped and makes the result
// false, while the remaining names are still linked.
bool CProduct::SetSubComponents()
{
    m_subComponents.clear();
    if (!m_config || !m_manager) return true;
    std::vector<std::wstring> names;
    m_config->GetList(m_name, L"SUBCOMPONENT", names);
    bool ok = true;
    for (const auto& n : names) {
        CProduct* p = m_manager->FindProduct(n);
        if (!p) p = m_manager->FindRequisite(n);
        if (!p) continue;
        // Refuse a link through which this product would reach itself.
        std::set<const CProduct*> visited;
        // Walks down the existing links, and the visited set keeps a shared sub-component from
        // being walked twice. If B already lists A, then A listing B is refused because the walk
        // from B arrives at A; a product that lists itself is caught by the first test. Which of
        // two opposing links survives depends on which product is set up first.
        std::function<bool(const CProduct*)> reaches = [&](const CProduct* from) -> bool {
            if (from == this) return true;
            if (!visited.insert(from).second) return false;
            for (const CProduct* s : from->m_subComponents)
                if (reaches(s)) return true;
            return false;
        };
        if (reaches(p)) {
            QYLOG(ERROR, QStringLiteral("CProduct::SetSubComponents: %1 as a sub-component of %2 makes a cycle; skipped")
                             .arg(qs(p->m_name), qs(m_name)));
            ok = false;
            continue;
        }
        m_subComponents.push_back(p);
        // The parent is added only once, so running this again does not pile up duplicates.
        if (std::find(p->m_parents.begin(), p->m_parents.end(), this) == p->m_parents.end()) p->m_parents.push_back(this);
        p->m_isSubComponent = true;
    }
    return ok;
}

// On entry size is the room in buffer, in characters with the terminator; on success it is the
// length without it. An identifier of 20 characters needs 21: with less the result is false and
// size becomes 21, so the caller can try again. A missing language pack, configuration or library
// gives false with size 0, while a missing manager or a cancelled setup leaves size alone. A
// library that yields no value gives an empty text and true, if there is room for the terminator.
bool CProduct::GetZel(wchar_t* buffer, unsigned& size)
{
    if (!m_manager || m_manager->IsCancelled()) return false;
    const int md = mode();
    const bool maint = md == 2 || md == 3;
    std::wstring folder;
    if (maint) {
        std::wstring root = m_manager->GetSourceRoot();
        // The separator goes first so that the next call drops the last folder and not just the
        // separator: "/opt/app/setup/" leads to "/opt/app/ZEL".
        PathUtil::RemoveTrailingBackslash(root);
        PathUtil::RemoveFileSpec(root);
        folder = PathUtil::CombinePath(root, L"ZEL");
    } else {
        std::wstring package;
        if (!m_languages.empty()) {
            CLangPack* pack = FindLangPack(m_languages.front());
            if (!pack) {
                QYLOG(ERROR, QStringLiteral("CProduct::GetZel: %1 has no language pack for %2")
                                 .arg(qs(m_name), qs(m_languages.front())));
                size = 0;
                return false;
            }
            package = pack->HasExplicitPath() ? pack->GetPath()
                                              : PathUtil::CombinePath(m_manager->GetSourceRoot(), pack->GetPath());
        } else {
            package = m_localPackage ? GetExePath() : PathUtil::CombinePath(m_manager->GetSourceRoot(), GetExePath());
        }
        PathUtil::RemoveFileSpec(package);
        // The place of the ZEL folder is a property of the package, read through m_msiHandle, so
        // the package has to be open by now.
        folder = PathUtil::CombinePath(package, GetDatabaseProperty(m_msiHandle, L"MEDIAZEL32LOC"));
    }
    const std::wstring library = PathUtil::CombinePath(maint ? folder : m_manager->GetSetupPath(),
                                                       L"Setup/" + QString::fromLatin1(kZelComponentFile).toStdWString());
    const std::wstring configuration = PathUtil::CombinePath(folder, L"Zelconfig.xml");
    if (!PathUtil::FileExists(configuration) || !PathUtil::FileExists(library)) {
        size = 0;
        return false;
    }
    std::wstring id;
    {
        CModule module;
        if (module.Load(library)) {
            auto get = reinterpret_cast<GetZelValueFunction>(module.symbol(kZelValueExport));
            auto mr = reinterpret_cast<SetMRFlagFunction>(module.symbol(kZelMRFlagExport));
            if (get) {
                // The flag has to be set before the value is asked for. The export is optional: a
                // library without it is still queried.
                if (!maint && mr) mr();
                const std::vector<char> arg = makeZelString(configuration);
                // The library gets the address just past the four-byte count, where the characters
                // begin; arg has to live until the call returns.
                const char16_t* value = get(reinterpret_cast<const char16_t*>(arg.data() + sizeof(uint32_t)));
                // Copied into id while module is still in scope, because the value points at
                // memory the library provides.
                if (value) id = QString::fromUtf16(value, int(zelStringLength(value))).toStdWString();
            }
        }
    }
    if (size < id.size() + 1) {
        size = unsigned(id.size() + 1);
        return false;
    }
    std::copy(id.begin(), id.end(), buffer);
    buffer[id.size()] = L'\0';
    size = unsigned(id.size());
    return true;
}
