#pragma once

#include "msi/MsiTypes.h"

#include <deque>
#include <string>
#include <vector>

// The process-wide holder of the one current installer session through
// which the engine evaluates a package, with a stack of the databases of
// earlier sessions. Every session it opens is prepared by running the
// package's "MlvnExecuteSequence" with a placeholder TARGETDIR.
//
// A session whose preparation fails is closed and the previous one made
// current again; 0 is returned. Pushing and popping move one database at a
// time: nothing walks or reopens the whole stack.
class CMsiContext {
public:
    static CMsiContext& Instance();

    // A package path or a product code (braced GUID); transforms applied in
    // order to a package. 0 on failure.
    MsiHandle GetPackageContext(const wchar_t* target, const std::vector<std::wstring>* transforms = nullptr);
    MsiHandle GetDatabaseContext(MsiHandle database);
    MsiHandle GetDatabase() const { return m_session ? m_database : 0; }
    MsiHandle GetSession() const { return m_session; }
    const std::wstring& GetKey() const { return m_key; }
    size_t StackSize() const { return m_stack.size(); }
    // An empty condition is true; otherwise true only for the installer's True.
    bool EvaluateCondition(const std::wstring& condition) const;
    void DeleteMsiContext(bool force);
    void DeleteAllMsiContexts();

    ~CMsiContext();

private:
    CMsiContext() = default;
    bool OpenContext(MsiHandle database, bool push);
    void PushContext();
    // Reopens the database on top of the stack; false when there is none or
    // it cannot be opened again.
    bool PopContext();
    bool RunExecuteSequence();
    void CloseSession();
    // After a failed preparation: closes the new session and returns to the
    // previous one.
    MsiHandle Abandon(MsiHandle ownedDatabase);
    MsiHandle Adopt(MsiHandle session, const std::wstring& key);

    std::deque<MsiHandle> m_stack;
    std::wstring m_key;
    MsiHandle m_database = 0;
    MsiHandle m_session = 0;
    // Databases the context opened itself (package files, product copies):
    // closed when they leave the context.
    std::vector<MsiHandle> m_owned;
};
