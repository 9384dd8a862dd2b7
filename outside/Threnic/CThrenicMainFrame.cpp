#include "CThrenicMainFrame.h"

#include "CThrenicApplication.h"

void CThrenicMainFrame::SetStatusText(const wchar_t* value) {
    m_statusText = value ? value : L"";
    CThrenicApplication::GetInstance()->record({{"event", "status"}, {"text", QString::fromStdWString(m_statusText)}});
}
