#pragma once

#include <string>

class CThrenicApplication;

// The host's main window as far as add-ins use it: its status text, which
// the host records in its transcript whenever it changes.
class CThrenicMainFrame {
public:
    void SetStatusText(const wchar_t* text);
    const std::wstring& statusText() const { return m_statusText; }

private:
    std::wstring m_statusText;
};
