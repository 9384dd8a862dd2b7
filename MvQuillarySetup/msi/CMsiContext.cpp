#include "msi/CMsiContext.h"

#include "msg/MsgUtil.h"
#include "msi/MsiCondition.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiInstanceUtil.h"
#include "msi/MsiSession.h"
#include "msi/MsiSessionUtil.h"
#include "msidb/IMsiReader.h"
#include "util/FileUtil.h"

#include <QString>
#include <algorithm>

namespace {

constexpr unsigned errorStyle = 16;
const wchar_t* const executeSequence = L"MlvnExecuteSequence";

void report(unsigned code, const std::wstring& text)
{
    MsgUtil::ThrowSystemMessage(code, text, errorStyle);
}

void closeHandle(MsiHandle handle)
{
    if (handle) MsiHandleTable::instance().close(handle);
}

}  // namespace

CMsiContext& CMsiContext::Instance()
{
    // The handle table must outlive the context, whose destructor closes
    // handles: it is created first, so it is destroyed last.
    MsiHandleTable::instance();
    static CMsiContext context;
    return context;
}

CMsiContext::~CMsiContext()
{
    if (!m_session) return;
    DeleteAllMsiContexts();
    while (!m_stack.empty()) {
        closeHandle(m_stack.back());
        m_stack.pop_back();
    }
    for (MsiHandle h : m_owned) closeHandle(h);
    m_owned.clear();
}

void CMsiContext::CloseSession()
{
    if (m_session) MsiSession::close(m_session);
    m_session = 0;
    // A database the context opened itself leaves with its session unless
    // it was moved onto the stack.
    if (m_database && std::find(m_stack.begin(), m_stack.end(), m_database) == m_stack.end()) {
        auto it = std::find(m_owned.begin(), m_owned.end(), m_database);
        if (it != m_owned.end()) {
            m_owned.erase(it);
            closeHandle(m_database);
        }
    }
    m_database = 0;
    m_key.clear();
}

MsiHandle CMsiContext::Abandon(MsiHandle ownedDatabase)
{
    if (ownedDatabase && ownedDatabase != m_database) {
        auto it = std::find(m_owned.begin(), m_owned.end(), ownedDatabase);
        if (it != m_owned.end()) m_owned.erase(it);
        closeHandle(ownedDatabase);
    }
    CloseSession();
    PopContext();
    return 0;
}

MsiHandle CMsiContext::GetPackageContext(const wchar_t* target, const std::vector<std::wstring>* transforms)
{
    if (!target) return 0;
    const std::wstring text(target);
    if (m_session && QString::fromStdWString(m_key).compare(QString::fromStdWString(text), Qt::CaseInsensitive) == 0)
        return m_session;

    if (!FileUtil::IsGuidString(target)) {
        MsiHandle db = 0;
        uint32_t r = MsiDatabase::open(QString::fromStdWString(text), MsiDatabase::OpenMode::ReadOnly, db);
        if (r != MsiResult::Success) {
            report(r, text);
            return 0;
        }
        if (transforms) {
            for (const std::wstring& t : *transforms) {
                r = MsiDatabase::applyTransform(db, QString::fromStdWString(t));
                if (r != MsiResult::Success) {
                    report(r, t);
                    closeHandle(db);
                    return 0;
                }
            }
        }
        m_owned.push_back(db);
        if (!OpenContext(db, true)) {
            auto it = std::find(m_owned.begin(), m_owned.end(), db);
            if (it != m_owned.end()) m_owned.erase(it);
            closeHandle(db);
            return 0;
        }
        if (!RunExecuteSequence()) return Abandon(0);
        return m_session;
    }

    if (IsMultiInstanceProduct(text)) {
        // One instance of several: a copy of its package carrying the
        // instance's product code.
        std::wstring copy;
        uint32_t r = PrepareInstancePackage(text, copy);
        if (r != 0) {
            report(r, FormatResourceString(21006, text));
            return 0;
        }
        MsiHandle temp = 0;
        r = MsiDatabase::open(QString::fromStdWString(copy), MsiDatabase::OpenMode::ReadOnly, temp);
        if (r != MsiResult::Success) {
            report(r, copy);
            return 0;
        }
        PushContext();
        const std::wstring reference = L"#" + std::to_wstring(temp);
        MsiHandle session = 0;
        r = MsiSession::openPackage(QString::fromStdWString(reference), session);
        if (r != MsiResult::Success) {
            report(r, reference);
            PopContext();
            closeHandle(temp);
            return 0;
        }
        closeHandle(temp);
        return Adopt(session, text);
    }

    // An installed product, opened from the product store's cached package.
    PushContext();
    MsiHandle session = 0;
    const uint32_t r = MsiSession::openProduct(QString::fromStdWString(text), session);
    if (r != MsiResult::Success) {
        report(r, text);
        PopContext();
        return 0;
    }
    return Adopt(session, text);
}

// Makes a freshly opened session the current one and runs its execute
// sequence; a failed sequence abandons it.
MsiHandle CMsiContext::Adopt(MsiHandle session, const std::wstring& key)
{
    m_session = session;
    m_key = key;
    m_database = MsiSession::activeDatabase(session);
    if (m_database) m_owned.push_back(m_database);
    if (!RunExecuteSequence()) return Abandon(0);
    return m_session;
}

MsiHandle CMsiContext::GetDatabaseContext(MsiHandle database)
{
    if (!database) return 0;
    if (m_session && m_database == database) return m_session;
    // A failed open has already returned to the previous session.
    if (!OpenContext(database, true)) return 0;
    if (RunExecuteSequence()) return m_session;
    return Abandon(0);
}

bool CMsiContext::OpenContext(MsiHandle database, bool push)
{
    const std::wstring reference = L"#" + std::to_wstring(database);
    if (push) PushContext();
    MsiHandle session = 0;
    const uint32_t r = MsiSession::openPackage(QString::fromStdWString(reference), session);
    if (r != MsiResult::Success) {
        report(r, reference);
        // Only an open that pushed goes back; a reopen from the stack does
        // not pop again, so a failing stack is never walked recursively.
        if (push) PopContext();
        return false;
    }
    m_session = session;
    m_key = reference;
    m_database = database;
    return true;
}

void CMsiContext::PushContext()
{
    if (!m_database) return;
    m_stack.push_back(m_database);
    if (m_session) MsiSession::close(m_session);
    m_session = 0;
    m_database = 0;
    m_key.clear();
}

bool CMsiContext::PopContext()
{
    if (m_stack.empty()) return false;
    const MsiHandle database = m_stack.back();
    m_stack.pop_back();
    m_database = database;
    if (!OpenContext(database, false)) {
        // The database cannot carry a session any more: it is discarded.
        auto it = std::find(m_owned.begin(), m_owned.end(), database);
        if (it != m_owned.end()) m_owned.erase(it);
        closeHandle(database);
        m_database = 0;
        return false;
    }
    if (!RunExecuteSequence()) {
        MsiSession::close(m_session);
        m_session = 0;
    }
    return true;
}

bool CMsiContext::RunExecuteSequence()
{
    const MsiHandle db = MsiSession::activeDatabase(m_session);
    if (!db) {
        report(0, FormatResourceString(21005, m_key));
        return false;
    }
    bool ok = false;
    if (!MsiDatabase::tableExists(db, QString::fromWCharArray(executeSequence))) {
        report(0, FormatResourceString(21016, m_key));
    } else {
        FormattedLengthLimit();  // the actions' values are bounded by the current setting
        uint32_t r = MsiSession::setProperty(m_session, QStringLiteral("TARGETDIR"), QString::fromStdWString(GetPlaceholderTargetDir()));
        if (r != MsiResult::Success) {
            report(r, FormatResourceString(21004, m_key));
        } else if ((r = MsiSession::sequence(m_session, QString::fromWCharArray(executeSequence))) != MsiResult::Success) {
            report(r, FormatResourceString(21003, m_key));
        } else {
            ok = true;
        }
    }
    closeHandle(db);
    return ok;
}

bool CMsiContext::EvaluateCondition(const std::wstring& condition) const
{
    if (condition.empty()) return true;
    return MsiSession::evaluateCondition(m_session, QString::fromStdWString(condition)) == MsiCondition::True;
}

void CMsiContext::DeleteMsiContext(bool force)
{
    if (!force && m_session) return;
    CloseSession();
    if (!m_stack.empty()) PopContext();
}

void CMsiContext::DeleteAllMsiContexts()
{
    if (!m_session) return;
    CloseSession();
    while (m_stack.size() > 1) {
        const MsiHandle db = m_stack.back();
        m_stack.pop_back();
        auto it = std::find(m_owned.begin(), m_owned.end(), db);
        if (it != m_owned.end()) m_owned.erase(it);
        closeHandle(db);
    }
}
