#include "log/CPerfProfLog.h"

#include "log/CLog.h"

#include <chrono>

CPerfProfLog& CPerfProfLog::Instance()
{
    static CPerfProfLog log;
    return log;
}

uint32_t CPerfProfLog::tickCount()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void CPerfProfLog::StartPerfProfile(const std::wstring& text)
{
    m_start = tickCount();
    m_enabled = true;
    CLog::Instance().Write(L"Performance Profiling: %s -- %s\r\n", text.c_str(), L"StartPerfProfile timer reset");
}

void CPerfProfLog::LogPerfProfile(const std::wstring& prefix, const std::wstring& text)
{
    if (!m_enabled) return;
    CLog::Instance().Write(L"Performance Profiling: %s%s%s: at %lu\r\n", prefix.c_str(), L" ", text.c_str(),
                           static_cast<unsigned long>(uint32_t(tickCount() - m_start)));
}

void CPerfProfLog::WritePerfProfile(const std::wstring& text)
{
    if (m_enabled) CLog::Instance().WriteText(text);
}

bool CPerfProfLog::Flush()
{
    return CLog::Instance().Flush();
}
