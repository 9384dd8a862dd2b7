#include "context/CSetupContext.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "cmdline/CmdLineInfo.h"
#include "config/CConfigReader.h"
#include "enums/SetupEnums.h"
#include "msg/MsgUtil.h"
#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"
#include "util/LocaleUtil.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <cwchar>
#include <future>
#include <vector>
#include "util/FileUtil.h"
#include "MvQuillaryUtil.h"
#include "mutex/NamedMutex.h"
#include "files/DirectoryHandle.h"
#include "files/DirectoryTree.h"
#include "files/OwnedFolder.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <QProcess>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

std::wstring withSeparator(std::wstring folder)
{
    PathUtil::AddTrailingBackslash(folder);
    return folder;
}

}  // namespace

CSetupContext* CSetupContext::Instance()
{
    static CSetupContext context;
    return &context;
}

bool CSetupContext::Initialize(const wchar_t* setupPath, CmdLineInfo* cmd)
{
    commandLine = cmd;
    std::wstring path = setupPath ? setupPath : L"";
    setupFileName = PathUtil::FindFileName(path.substr(0, 259));
    std::wstring folder = path;
    PathUtil::RemoveFileSpec(folder);
    setupFolder = withSeparator(folder);
    const bool secondRun = cmd && cmd->secondRun;
    sourceFolder = secondRun ? cmd->source : setupFolder;
    if (secondRun) {
        localFolder = cmd->setupTemp;
    } else {
        // A new private folder with the prefix "_AI" in the user's temporary folder.
        const QString temp = KnownFolders::tempFolder();
        QDir().mkpath(temp);
        QByteArray pattern = QFile::encodeName(temp + QLatin1String("/_AIXXXXXX"));
        std::vector<char> name(pattern.constData(), pattern.constData() + pattern.size() + 1);
        if (!::mkdtemp(name.data())) return false;
        localFolder = QFile::decodeName(name.data()).toStdWString();
    }
    localFolder = withSeparator(localFolder);
    if (cmd) {
        uiLanguage = cmd->language;
        customIpmFlag = cmd->customIpmFlag;
        updatePath = cmd->updatePath;
    }
    return true;
}

bool CSetupContext::Initialize(CConfigReader* reader)
{
    configReader = reader;
    if (!Setup::isMaintenanceMode(GetSetupMode()) && uiLanguage.empty()) uiLanguage = GetSetupLanguage();
    if (!SetResourcePaths()) return false;
    if (!reader || !reader->IsWebInstall()) return true;
    std::wstring suite = reader->GetDownloadDirName();
    if (suite.empty()) suite = reader->GetTitle();
    for (const wchar_t* mark : {L"\u24C7", L"\u00AE", L"\u2122"}) StrUtil::ReplaceAll(suite, mark, L"");
    std::wstring folder = L"%SystemDrive%\\Melverin\\WI\\%suite%";
    StrUtil::ReplaceAll(folder, L"%suite%", suite);
    PathUtil::ExpandEnvString(folder);
    webInstallFolder = folder;
    if (!PathUtil::IsDirectory(webInstallFolder)) return true;
    // Downloads of another release are removed: the first section that names
    // the vendor's download domain but not this suite's identity.
    const QString identity = qs(StrUtil::StripBraces(reader->GetText(L"SETUP", L"ZEL2")));
    const QString domain = SuiteConfig::value(QStringLiteral("Setup/DownloadDomainSuffix"), QStringLiteral(".melverin.com")).toString();
    const QString info = qs(webInstallFolder) + QLatin1String("/Setup_WIDownload.info");
    for (const QString& section : ProfileIni::getSectionNames(info)) {
        if (section.contains(domain, Qt::CaseInsensitive) && !section.contains(identity, Qt::CaseInsensitive)) {
            // Through descriptors: a link planted at the folder's place or
            // below it is removed as a link, never followed.
            int error = 0;
            if (!DirectoryTree::removePath(qs(webInstallFolder), error))
                QYLOG(ERROR, QStringLiteral("CSetupContext::Initialize: %1 is not removed entirely: %2")
                                 .arg(qs(webInstallFolder), QString::fromLocal8Bit(std::strerror(error))));
            break;
        }
    }
    return true;
}

void CSetupContext::SetResourceLanguage(const std::wstring& language)
{
    resourceLanguage = LocaleUtil::ToSupportedUiLanguage(language);
}

bool CSetupContext::SetResourcePaths()
{
    MsgUtil::setDefaultSetupResPath(resourceLanguage.empty() ? L"en-US" : resourceLanguage);
    const std::wstring base = sourceFolder.empty() ? setupFolder : sourceFolder;
    if (!PathUtil::FileExists(PathUtil::CombinePath(base, L"SetupRes"))) {
        MsgUtil::ThrowSystemMessage(0, L"SetupRes is not found!", 16);
        return false;
    }
    if (PathUtil::FileExists(PathUtil::CombinePath(sourceFolder, L"SetupRes.dll"))) {
        localResourceFolder = setupFolder;
        sourceResourceFolder = sourceFolder;
    } else if (PathUtil::FileExists(PathUtil::CombinePath(sourceFolder, L"SetupRes/SetupRes.dll"))) {
        localResourceFolder = PathUtil::CombinePath(setupFolder, L"SetupRes");
        sourceResourceFolder = PathUtil::CombinePath(sourceFolder, L"SetupRes");
    } else if (!uiLanguage.empty()
               && PathUtil::FileExists(PathUtil::CombinePath(PathUtil::CombinePath(sourceFolder, uiLanguage), L"SetupRes.dll"))) {
        localResourceFolder = PathUtil::CombinePath(setupFolder, uiLanguage);
        sourceResourceFolder = PathUtil::CombinePath(sourceFolder, uiLanguage);
    } else {
        MsgUtil::ThrowSystemMessage(2, L"SetupRes.dll", 16);
    }
    if (!localResourceFolder.empty()) localResourceFolder = withSeparator(localResourceFolder);
    if (!sourceResourceFolder.empty()) sourceResourceFolder = withSeparator(sourceResourceFolder);
    resourceHomeFolder = setupFolder;
    return true;
}

void CSetupContext::RemoveLocalSetupFolder()
{
    std::wstring folder = localFolder;
    PathUtil::RemoveTrailingBackslash(folder);
    if (folder.empty()) return;
    // Walked through descriptors held from the folder's parent down, so a
    // link planted or swapped in below it is removed as a link and never
    // followed into another account's files.
    const QFileInfo place(QDir::cleanPath(QFileInfo(qs(folder)).absoluteFilePath()));
    int error = 0;
    const DirectoryHandle parent = DirectoryHandle::openStepwise(place.absolutePath(), error);
    if (!parent.isValid()) return;
    const DirectoryHandle local = parent.openFolder(place.fileName(), error);
    if (!local.isValid()) return;
    struct stat info {};
    if (!local.stat(info, error) || !OwnedFolder::failureOf(info, OwnedFolder::Access::OthersMayEnter).isEmpty()) {
        QYLOG(ERROR, QStringLiteral("CSetupContext::RemoveLocalSetupFolder: %1 may be changed by another account; kept")
                         .arg(place.filePath()));
        return;
    }
    if (!DirectoryTree::removeContents(local, error)
        || (::unlinkat(parent.fd(), QFile::encodeName(place.fileName()).constData(), AT_REMOVEDIR) != 0 && errno != ENOENT))
        QYLOG(ERROR, QStringLiteral("CSetupContext::RemoveLocalSetupFolder: %1 is not removed entirely: %2")
                         .arg(place.filePath(), QString::fromLocal8Bit(std::strerror(error ? error : errno))));
}

std::vector<std::wstring> CSetupContext::GetAvailableSetupLanguages() const
{
    // The pattern "??-???" as the system matches it: a "?" before the end
    // takes one character, the trailing ones up to one each ("en-us" fits).
    static const QRegularExpression pattern(QStringLiteral("^..-.{0,3}$"));
    std::vector<std::wstring> names;
    const QDir dir(qs(sourceFolder));
    for (const QString& e : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort))
        if (pattern.match(e).hasMatch()) names.push_back(e.toLower().toStdWString());
    return names;
}

std::wstring CSetupContext::FindClosestLanguageMatchInList(const wchar_t* language, const std::vector<std::wstring>& list)
{
    std::wstring fallback;
    std::wstring wanted = StrUtil::ToLower(language ? language : L"");
    const size_t underscore = wanted.find(L'_');
    if (underscore != std::wstring::npos && underscore > 0) wanted = wanted.substr(0, underscore);
    for (const auto& entry : list) {
        if (StrUtil::EqualsNoCase(entry, wanted)) return wanted;
        if (StrUtil::EqualsNoCase(entry, L"en-us")) fallback = L"en-us";
    }
    const size_t hyphen = wanted.find(L'-');
    if (hyphen != std::wstring::npos && hyphen > 0) {
        wanted = wanted.substr(0, hyphen + 1);
        for (const auto& entry : list) {
            const size_t h = entry.find(L'-');
            if (h == std::wstring::npos || h == 0) continue;
            if (StrUtil::EqualsNoCase(entry.substr(0, h + 1), wanted)) return entry;
        }
    }
    if (fallback.empty() && !list.empty()) {
        fallback = list.front();
        QYLOG(DEBUG, QStringLiteral("CSetupContext::FindClosestLanguageMatchInList: language matching failed. Default to: ")
                         + qs(fallback));
    }
    return fallback;
}

std::wstring CSetupContext::GetUiLanguageName() const
{
    uint16_t id = LocaleUtil::GetUserUILanguage();
    if (!id) id = LocaleUtil::GetSystemUILanguage();
    return id ? LocaleUtil::LcidToLocaleName(id) : std::wstring();
}

std::wstring CSetupContext::GetSetupLanguage() const
{
    const std::wstring name = GetUiLanguageName();
    std::wstring language = FindClosestLanguageMatchInList(name.c_str(), GetAvailableSetupLanguages());
    if (language.empty() && configReader) language = configReader->GetText(L"SETUP", L"DEFAULTMEDIALANGUAGE");
    if (language.empty()) language = L"en-US";
    return language;
}

std::wstring CSetupContext::GetResDllPath(const std::wstring& fileName) const
{
    const std::wstring local = PathUtil::CombinePath(localResourceFolder, fileName);
    if (PathUtil::FileExists(local)) return local;
    const std::wstring source = PathUtil::CombinePath(sourceResourceFolder, fileName);
    if (PathUtil::FileExists(source)) return source;
    MsgUtil::ThrowSystemMessage(0, QStringLiteral("%1 is not found!").arg(qs(source)).toStdWString(), 16);
    return source;
}

std::wstring CSetupContext::GetSetupIniArgument() const { return commandLine ? commandLine->setupIni : L""; }
std::wstring CSetupContext::GetMaintProducts() const { return commandLine ? commandLine->maintProducts : L""; }
std::wstring CSetupContext::GetProductCode() const { return commandLine ? commandLine->productCode : L""; }
std::wstring CSetupContext::GetSessionId() const { return commandLine ? commandLine->sessionId : L""; }
std::wstring CSetupContext::GetAuthToken() const { return commandLine ? commandLine->authToken : L""; }
const wchar_t* CSetupContext::GetCommandProperty(const std::wstring& name) const
{
    return commandLine ? commandLine->FindProperty(name) : nullptr;
}
int CSetupContext::GetSetupMode() const { return commandLine ? commandLine->setupMode : 1; }
int CSetupContext::GetUiLevel() const { return commandLine ? commandLine->uiLevel : 3; }
bool CSetupContext::IsFirstRun() const { return !(commandLine && commandLine->secondRun); }
bool CSetupContext::IsMsiLog() const { return commandLine && commandLine->msiLog; }
bool CSetupContext::IsMsiDebug() const { return commandLine && commandLine->msiDebug; }
bool CSetupContext::IsMsiProfile() const { return commandLine && commandLine->msiProfile; }
bool CSetupContext::IsOemPreinstall() const { return commandLine && commandLine->oemPreinstall; }
bool CSetupContext::IsMedia() const { return commandLine && commandLine->media; }
bool CSetupContext::IsScript() const { return commandLine && commandLine->script; }
bool CSetupContext::UseSwarmlet() const { return commandLine && commandLine->useSwarmlet; }
bool CSetupContext::SkipEULA() const { return commandLine && commandLine->skipEula; }
bool CSetupContext::SkipLaunchDlgAndEnableInstall() const { return commandLine && commandLine->skipLaunchDlgInstall; }
bool CSetupContext::SkipLaunchDlgAndEnableTools() const { return commandLine && commandLine->skipLaunchDlgTools; }

uint32_t CSetupContext::PrepareLocalSetupFolder()
{
    if (!QDir().mkpath(qs(localFolder))) MsgUtil::ThrowSystemMessage(5, localFolder, 16);
    for (const wchar_t* name : {L"*.exe", L"Setup"}) {
        if (!PathUtil::FileExists(PathUtil::CombinePath(setupFolder, name)) && std::wstring(name) == L"Setup") continue;
        const uint32_t rc = FileUtil::CopyFileList(setupFolder, localFolder, {name}, false);
        if (rc) {
            MsgUtil::ThrowSystemMessage(rc, localFolder, 16);
            return rc;
        }
    }
    return 0;
}

bool CSetupContext::CopyLanguageLibraries(const std::wstring& language)
{
    const std::wstring source = PathUtil::CombinePath(sourceFolder, language);
    if (language.empty() || !PathUtil::IsDirectory(source)) return true;
    std::vector<std::wstring> names = {L"*.dll"};
    if (PathUtil::FileExists(PathUtil::CombinePath(source, L"SetupRes"))) names.push_back(L"*SetupRes");
    return FileUtil::CopyFileList(source, PathUtil::CombinePath(localFolder, language), names, false) == 0;
}

uint32_t CSetupContext::CopyLanguageFiles(const std::wstring& language)
{
    const std::wstring local = PathUtil::CombinePath(localFolder, language);
    if (!language.empty() && PathUtil::FileExists(PathUtil::CombinePath(local, L"SetupRes"))
        && PathUtil::FileExists(PathUtil::CombinePath(local, L"docs")))
        return 0;
    const std::wstring source = PathUtil::CombinePath(sourceFolder, language);
    std::vector<std::wstring> names;
    uint32_t rc = 0;
    if (language.empty() || !PathUtil::IsDirectory(source)) {
        for (const wchar_t* n : {L"docs", L"SetupRes"})
            if (PathUtil::FileExists(PathUtil::CombinePath(sourceFolder, n))) names.push_back(n);
        rc = FileUtil::CopyFileList(sourceFolder, localFolder, names, false);
    } else if (PathUtil::IsDirectory(local)) {
        std::vector<std::wstring> missing;
        FileUtil::ListMissingEntries(source, local, missing);
        for (const auto& m : missing) names.push_back(language + L"/" + m);
        rc = FileUtil::CopyFileList(sourceFolder, localFolder, names, false);
    } else {
        rc = FileUtil::CopyFileList(sourceFolder, localFolder, {language}, false);
    }
    return rc ? 1603 : 0;
}

uint32_t CSetupContext::CopyLegalFiles()
{
    std::vector<std::wstring> names;
    for (const wchar_t* n : {L"eula", L"FWX"})
        if (PathUtil::FileExists(PathUtil::CombinePath(setupFolder, n))) names.push_back(n);
    return FileUtil::CopyFileList(setupFolder, localFolder, names, false);
}

uint32_t CSetupContext::StartConfigCopy()
{
    std::vector<std::wstring> names = {L"*.ini"};
    if (PathUtil::FileExists(PathUtil::CombinePath(sourceFolder, L"SetupRes"))) names.push_back(L"SetupRes");
    const uint32_t rc = FileUtil::CopyFileList(sourceFolder, localFolder, names, false);
    if (rc) return rc;
    const std::wstring ini = GetSetupIniArgument();
    if (!ini.empty() && !PathUtil::IsRelative(ini) && PathUtil::FileExists(ini)) {
        const QString target = qs(PathUtil::CombinePath(localFolder, PathUtil::FindFileName(ini)));
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
        QFile::remove(target);
        if (!QFile::copy(qs(ini), target)) return 1603;
    }
    return 0;
}

bool CSetupContext::CopySetupFiles()
{
    if (PrepareLocalSetupFolder() != 0) return false;
    if (!CopyLanguageLibraries(uiLanguage)) return false;
    const std::wstring language = uiLanguage;
    auto languageFiles = std::async(std::launch::async, [this, language] { return CopyLanguageFiles(language); });
    const uint32_t config = StartConfigCopy();
    if (config != 0) {
        languageFiles.wait();
        return false;
    }
    auto legalFiles = std::async(std::launch::async, [this] { return CopyLegalFiles(); });
    const uint32_t a = languageFiles.get();
    const uint32_t b = legalFiles.get();
    return a == 0 && b == 0;
}

CSetupContextInt& CSetupContextInt::Instance()
{
    static CSetupContextInt wrapper(CSetupContext::Instance());
    return wrapper;
}

std::wstring CSetupContextInt::GetResDllPath(const wchar_t* fileName) const
{
    return m_context->GetResDllPath(fileName ? fileName : L"");
}

const wchar_t* CSetupContextInt::GetUiLanguage() const
{
    return m_context->uiLanguage.c_str();
}

extern "C" int GetResDllPath(const wchar_t* fileName, wchar_t* buffer, unsigned size)
{
    if (!buffer || !fileName) return 0;
    const CSetupContext* ctx = CSetupContext::Instance();
    const std::wstring candidates[] = {
        PathUtil::CombinePath(PathUtil::CombinePath(ctx->setupFolder, ctx->uiLanguage), fileName),
        PathUtil::CombinePath(ctx->localResourceFolder, fileName)};
    for (const auto& candidate : candidates) {
        if (candidate.empty() || !PathUtil::FileExists(candidate)) continue;
        if (candidate.size() + 1 > size) return 0;
        std::wmemcpy(buffer, candidate.c_str(), candidate.size() + 1);
        return 1;
    }
    return 0;
}

bool CSetupContext::ScheduleLocalFolderRemoval()
{
    const QString source = qs(PathUtil::CombinePath(PathUtil::CombinePath(setupFolder, L"Setup"), L"PnDeltree.exe"));
    const QString temp = KnownFolders::tempFolder();
    const QString copy = temp + QLatin1String("/PnDeltree.exe");
    for (const QString& suffix : {QString(), QStringLiteral(".p7s")}) {
        const QString target = copy + suffix;
        if (QFileInfo::exists(target)) {
            QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
            QFile::remove(target);
        }
        if (QFileInfo::exists(source + suffix) && !QFile::copy(source + suffix, target)) return false;
    }
    if (!QFileInfo::exists(copy)) return false;
    // Held (owned) until the process ends; the removal program waits for it.
    static NamedMutex removalMutex;
    if (!removalMutex.isOpen()
        && removalMutex.create(QStringLiteral("_PNDELTREE_{45E2D6BC-5F88-40A2-981C-715D781995C2}"), true) != NamedMutex::Error::None)
        return false;
    // A program from the media runs only when its signature verifies.
    if (MvQuillaryUtil::checkSignature(copy) != 0) return false;
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
    std::wstring folder = localFolder;
    PathUtil::RemoveTrailingBackslash(folder);
    return QProcess::startDetached(copy, {qs(folder)}, temp);
}
