#pragma once

#include <cstdint>
#include <string>

// Timed "Performance Profiling" lines in the setup log, written once
// profiling was switched on by StartPerfProfile.
class CPerfProfLog {
public:
    static CPerfProfLog& Instance();
    void StartPerfProfile(const std::wstring& text);
    void LogPerfProfile(const std::wstring& prefix, const std::wstring& text);
    void WritePerfProfile(const std::wstring& text);
    bool Flush();
    bool enabled() const { return m_enabled; }
    // Milliseconds since the process started (GetTickCount's role).
    static uint32_t tickCount();

private:
    uint32_t m_start = 0;
    bool m_enabled = false;
};
