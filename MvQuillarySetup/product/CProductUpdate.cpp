// CProduct: update products made from the chained-updates file, their
// conditions, and the signature check of every package before it runs.
#include "product/CProduct.h"

#include "install/CheckedProgram.h"
#include "MvUpdateCondition.h"
#include "log/CLog.h"
#include "process/ProgramFile.h"
#include "product/ISetupManager.h"
#include "updates/ChainUpdatesReader.h"
#include "updates/InstalledZelList.h"
#include "updates/UpdatePaths.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include "Logging.h"

#include <QString>
#include <QStringList>

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <queue>
#include <set>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

bool endsWithNoCase(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() && StrUtil::EqualsNoCase(text.substr(text.size() - end.size()), end);
}

// The updates of a list by product code and by name (both case-folded),
// each key to the positions that carry it, in list order.
class UpdateIndex {
public:
    explicit UpdateIndex(const std::vector<CProduct*>& list)
    {
        for (size_t i = 0; i < list.size(); ++i) {
            m_byKey[qs(list[i]->m_productCode).toCaseFolded()].push_back(i);
            m_byKey[qs(list[i]->m_name).toCaseFolded()].push_back(i);
        }
    }
    // The first update other than position self whose code or name is key;
    // npos when none.
    size_t find(const std::wstring& key, size_t self) const
    {
        const auto it = m_byKey.constFind(qs(key).toCaseFolded());
        if (it == m_byKey.constEnd()) return npos;
        for (size_t at : *it)
            if (at != self) return at;
        return npos;
    }
    static constexpr size_t npos = size_t(-1);

private:
    QHash<QString, std::vector<size_t>> m_byKey;
};

// Each update waits for the updates its record names, wherever they stand in
// the sequence (each once; itself never). The list is then put in an order in
// which every update comes after those it waits for, keeping the sequence's
// order otherwise (of the updates ready, the earliest goes first). Updates
// that wait for each other keep their places and their dependencies (so none
// of them is installed), and that is logged.
void linkDependencies(std::vector<CProduct*>& list, const std::vector<std::vector<std::wstring>>& dependencies)
{
    const UpdateIndex index(list);
    std::vector<std::vector<size_t>> dependants(list.size());
    std::vector<size_t> waiting(list.size(), 0);
    for (size_t i = 0; i < list.size(); ++i) {
        CProduct* p = list[i];
        size_t taken = 0;
        for (const std::wstring& entry : dependencies[i]) {
            if (taken++ >= ChainUpdatesReader::kMaxSequence) break;
            const std::wstring key = ChainUpdatesReader::IsBraced(entry) ? entry : L"{" + entry + L"}";
            size_t named = index.find(key, i);
            if (named == UpdateIndex::npos) named = index.find(entry, i);
            if (named == UpdateIndex::npos || !p->m_requesters.insert(list[named]).second) continue;
            ++p->m_requestersCount;
            dependants[named].push_back(i);
            ++waiting[i];
        }
    }
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
    for (size_t i = 0; i < list.size(); ++i)
        if (waiting[i] == 0) ready.push(i);
    std::vector<CProduct*> ordered;
    std::vector<bool> placed(list.size(), false);
    while (!ready.empty()) {
        const size_t i = ready.top();
        ready.pop();
        placed[i] = true;
        ordered.push_back(list[i]);
        for (size_t d : dependants[i])
            if (--waiting[d] == 0) ready.push(d);
    }
    if (ordered.size() < list.size()) {
        QStringList names;
        for (size_t i = 0; i < list.size(); ++i) {
            if (placed[i]) continue;
            names << qs(list[i]->m_name);
            ordered.push_back(list[i]);
        }
        QYLOG(ERROR, QStringLiteral("CProduct::CreateUpdateProducts: updates waiting for each other are not "
                                    "installed: %1")
                         .arg(names.join(QStringLiteral(", "))));
    }
    list = ordered;
}

}  // namespace

bool CProduct::CreateUpdateProducts(ISetupManager* manager, std::vector<CProduct*>& out)
{
    out.clear();
    if (!manager) return true;
    const std::wstring file = PathUtil::CombinePath(manager->GetSetupPath(), L"updates.ini");
    if (!PathUtil::FileExists(file)) return true;
    ChainUpdatesReader::Contents contents;
    const ChainUpdatesReader::Result fit = ChainUpdatesReader::ReadContents(file, contents);
    if (fit != ChainUpdatesReader::Ok) {
        QYLOG(ERROR, QStringLiteral("CProduct::CreateUpdateProducts: %1: %2")
                         .arg(qs(file), QString::fromWCharArray(ChainUpdatesReader::ResultName(fit))));
        return true;
    }
    std::vector<std::vector<std::wstring>> dependencies;  // per product of out
    for (const std::wstring& identifier : contents.sequence) {
        UpdateRecord record;
        const ChainUpdatesReader::Result read = ChainUpdatesReader::Read(contents, identifier, record);
        if (read != ChainUpdatesReader::Ok) {
            // A missing entry is skipped silently; a broken one is logged.
            if (read != ChainUpdatesReader::NoEntry)
                QYLOG(WARN, QStringLiteral("CProduct::CreateUpdateProducts: update %1 skipped: %2")
                                .arg(qs(identifier), QString::fromWCharArray(ChainUpdatesReader::ResultName(read))));
            continue;
        }
        // The identifier and the record's id and file name become paths:
        // only plain names are taken.
        const std::wstring packagePath = UpdatePaths::BuildDownloadPath(
            manager->GetDownloadFolder(), record.id, UpdatePaths::UrlFileName(record.url));
        const std::wstring logPath = UpdatePaths::BuildLogPath(manager->GetLogFolder(), identifier);
        if (packagePath.empty() || logPath.empty()) {
            QYLOG(ERROR, QStringLiteral("CProduct::CreateUpdateProducts: update %1 skipped: its identifier, id or "
                                        "file name is not a plain name")
                             .arg(qs(identifier)));
            continue;
        }
        auto* p = new CProduct(manager, nullptr);
        p->m_isDerived = true;
        p->m_isUpdate = true;
        p->m_inUiSequence = p->m_hasOwnUi = false;
        p->m_usesGlobalInstallPath = p->m_usesGlobalContentPath = false;
        p->m_name = identifier;
        p->m_productCode = record.id;
        p->m_productName = record.displayName;
        p->m_conditions = record.conditions;
        p->m_logPath = logPath;
        p->m_downloadUrl = record.url;
        p->m_downloadUncompSize = p->m_downloadCompSize = int64_t(record.size);
        p->m_packagePath = packagePath;
        p->m_localPackage = true;
        p->m_isMsi = endsWithNoCase(packagePath, L".msi");
        p->m_isMsp = endsWithNoCase(packagePath, L".msp");
        p->m_exeParams = record.commandLine;
        if (p->m_isMsi || p->m_isMsp) {
            if (!p->m_exeParams.empty()) p->m_exeParams += L" ";
            p->m_exeParams += L"REBOOT=ReallySuppress MLVN_SETUP_EXE=1";
        } else if (p->m_exeParams.empty()) {
            p->m_exeParams = L"MLVN_SETUP_EXE=1 /q";
        }
        p->m_installState = Setup::INSTALLSTATE_NOT_INSTALLED;
        p->m_installAction = Setup::INSTALLSTATE_INSTALL;
        p->m_installResult = 0;
        p->m_anotherVersionInstalled = p->m_ignoreFailure = p->m_rollbackable = p->m_isLangPackProduct = false;
        p->m_langPackMode = LP_NONE;
        p->m_targetIds = record.zels;
        dependencies.push_back(record.dependency);
        out.push_back(p);
    }
    linkDependencies(out, dependencies);
    return true;
}

bool CProduct::IsDependencySatisfied() const
{
    for (const CProduct* p : m_requesters)
        if (p && p->m_installState != Setup::INSTALLSTATE_INSTALLED) return false;
    return true;
}

std::wstring CProduct::buildProdInfo(const std::wstring& identifier)
{
    return InstalledZelList::BuildProductInfo(identifier);
}

bool CProduct::CheckCondition()
{
    if (m_conditions.empty()) return true;
    int result = -1;
    const QByteArray conditions = qs(m_conditions).toUtf8();
    for (const std::wstring& target : m_targetIds) {
        const std::wstring info = buildProdInfo(target);
        QYLOG(DEBUG, QStringLiteral("CProduct::CheckCondition: \n\tconditions: %1 \nwith prodInfo %2")
                         .arg(qs(m_conditions), qs(info)));
        result = MvUpdateCheckCondition(qs(info).toUtf8().constData(), conditions.constData());
        QYLOG(DEBUG, QStringLiteral("CProduct::CheckCondition: MvUpdateCheckCondition returned %1").arg(result));
        if (result == 1) break;
    }
    return result == 1;
}

uint32_t CProduct::CheckSignature()
{
    ProgramFile opened;
    return CheckSignature(opened);
}

uint32_t CProduct::CheckSignature(ProgramFile& opened)
{
    const std::wstring path = GetExeFullPath();
    // The bytes checked are those of the opened file, which the run uses.
    const uint32_t error = CheckedProgram::Open(path, opened);
    if (error != 0) {
        CLog::Instance().Write(L"CProduct::CheckSignature: signature checking for %s failed. error code: %d\n",
                               path.c_str(), int(error));
        QYLOG(ERROR, QStringLiteral("CProduct::CheckSignature: signature checking for %1 failed. error code: %2")
                         .arg(qs(path))
                         .arg(error));
    }
    return error;
}

uint32_t CProduct::RunCheckedPackage(const std::vector<std::wstring>& arguments)
{
    ProgramFile opened;
    if (CheckSignature(opened) != 0) {
        m_installResult = 577;
        return m_installResult;
    }
    // Run like every checked program: bounded by the program time-out, its
    // whole exit code kept.
    const CheckedProgram::Outcome out = CheckedProgram::Run(opened, arguments);
    m_installResult = out.ended ? out.exitCode : uint32_t(-1);
    return m_installResult;
}
