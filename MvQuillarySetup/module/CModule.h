#pragma once

#include <string>

// One library loaded at run time for the functions a setup INI names. Only
// libraries whose absolute path lies inside the setup's own folders (the
// setup, source and local folders of the setup context, or the folders set
// with setAllowedFolders) and whose signature verifies are loaded; no search
// path is used and none is changed. A refused or failed load is reported
// once (resource text 21009) and leaves the module empty.
class CModule {
public:
    explicit CModule(const std::wstring& path);
    CModule() = default;
    ~CModule();
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    // True when the library is loaded (at once when the same path, compared
    // without regard to case, is already loaded).
    bool Load(const std::wstring& path);
    void* handle() const { return m_handle; }
    const std::wstring& path() const { return m_path; }
    // The address of an exported function; null when there is none.
    void* symbol(const std::string& name) const;

    // Why the last Load failed (for the log and tests).
    const std::wstring& lastError() const { return m_lastError; }

    // Folders libraries may come from instead of the setup context's.
    static void setAllowedFolders(const std::wstring& a, const std::wstring& b = {}, const std::wstring& c = {});
    // Pause between the six load attempts (1000 ms; tests shorten it).
    static void setRetryDelayMs(int ms);

private:
    void unload();
    bool allowed(const std::wstring& canonical) const;

    std::wstring m_path;
    void* m_handle = nullptr;
    std::wstring m_lastError;
};
