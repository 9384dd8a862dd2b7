// CSetupManager: the setup's global installer properties and the
// evaluation package's properties.
#include "manager/CSetupManager.h"

#include "msi/CMsiContext.h"
#include "msi/MsiSession.h"
#include "msi/MsiSessionUtil.h"
#include "msidb/MsiDbUtil.h"
#include "product/CProduct.h"

#include "Logging.h"

#include <cwchar>

namespace {

// The current installer session when it is the one on database.
MsiHandle sessionOn(MsiHandle database)
{
    if (!database) return 0;
    CMsiContext& context = CMsiContext::Instance();
    // A session open on another package gives 0, and the callers then turn to the database itself.
    return context.GetSession() && context.GetDatabase() == database ? context.GetSession() : 0;
}

}  // namespace

// Stores the value in the map last and in every case, so a failed write to the evaluation package
// is logged but does not lose it there.
void CSetupManager::SetGlobalProperty(const std::wstring& name, const std::wstring& value, bool toProducts)
{
    if (name.empty()) return;
    if (toProducts)
        for (CProduct* p : list(PRODUCTS))
            if (p) p->SetMsiProperty(name, value, true);
    if (const MsiHandle session = sessionOn(m_evalDatabase))
        MsiSession::setProperty(session, QString::fromStdWString(name), QString::fromStdWString(value));
    if (m_evalDatabase && !SetDatabaseProperty(m_evalDatabase, name, value))
        QYLOG(INFO, QStringLiteral("CSetupManager::SetGlobalProperty: %1 could not be written to the evaluation package")
                        .arg(QString::fromStdWString(name)));
    m_globalMsiProperties[name] = value;
}

// Asks the session, then the evaluation package, then the map. The first source that exists
// decides, even when its answer is empty.
std::wstring CSetupManager::GetProperty(const std::wstring& name) const
{
    if (name.empty()) return std::wstring();
    if (const MsiHandle session = sessionOn(m_evalDatabase)) return GetMsiPropertyString(session, name);
    if (m_evalDatabase) return GetDatabaseProperty(m_evalDatabase, name);
    // Without an evaluation package the setup's own properties answer.
    auto it = m_globalMsiProperties.find(name);
    return it == m_globalMsiProperties.end() ? std::wstring() : it->second;
}

// On entry size is the capacity including the terminator; on return it is the length without it,
// also on failure. A value of 5 characters needs a capacity of 6: with 5 the result is false, size
// stays 5 and the buffer is untouched.
bool CSetupManager::GetProperty(const std::wstring& name, wchar_t* buffer, unsigned& size) const
{
    const std::wstring value = GetProperty(name);
    const unsigned capacity = size;
    size = unsigned(value.size());
    if (!buffer || capacity == 0 || value.size() > capacity - 1) return false;
    std::wmemcpy(buffer, value.c_str(), value.size() + 1);
    return true;
}
