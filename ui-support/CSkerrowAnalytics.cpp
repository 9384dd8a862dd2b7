#include "CSkerrowAnalytics.h"

#include "CMLFacade.h"
#include "CMvUiRegistryAccess.h"
#include "sysinfo/SystemInfo.h"

#include <QString>

#include <grp.h>
#include <unistd.h>

#include <vector>

namespace {
CSkerrowAnalytics* g_analytics = nullptr;
}

void CSkerrowAnalytics::initialize() { instance(); }

CSkerrowAnalytics* CSkerrowAnalytics::instance() {
    if (!g_analytics) g_analytics = new CSkerrowAnalytics();
    return g_analytics;
}

void CSkerrowAnalytics::uninitialize() {
    delete g_analytics;
    g_analytics = nullptr;
}

std::wstring CSkerrowAnalytics::reorderUserId(const std::wstring& id) {
    const size_t first = id.find(L'_');
    const size_t last = id.rfind(L'_');
    const std::wstring a = id.substr(0, first);
    const size_t bStart = first == std::wstring::npos ? 0 : first + 1;
    const std::wstring b = last > first && last != std::wstring::npos ? id.substr(bStart, last - bStart) : id.substr(bStart);
    const std::wstring c = last == std::wstring::npos ? id : id.substr(last + 1);
    return b + L"&" + c + L"&" + a;
}

bool CSkerrowAnalytics::getTallyxUserId(std::wstring& id) {
    if (m_userId.empty()) {
        CMLFacade::Initialize(CMLWaypoint::Create(L"COMMON.STARTUP"), L"Zel/zelconfig.xml", L"", 0, 0, 0, 0, L"", L"",
                              true);
        const wchar_t* raw = CMLFacade::GetTallyxUserId();
        const std::wstring text = raw ? raw : L"";
        if (!text.empty()) m_userId = reorderUserId(text);
        CMLFacade::Uninitialize(CMLWaypoint::Create(L"COMMON.SHUTDOWN"), 0);
    }
    id = m_userId;
    return true;
}

std::wstring CSkerrowAnalytics::windowsVersionName(int major, int minor) {
    static const struct {
        int major, minor;
        const wchar_t* name;
    } names[] = {{5, 0, L"Windows 2000"}, {5, 1, L"Windows XP"}, {5, 2, L"Windows Server 2003"},
                 {6, 0, L"Windows Vista"}, {6, 1, L"Windows 7"},  {6, 2, L"Windows 8"},
                 {6, 3, L"Windows 8.1"},   {10, 0, L"Windows 10"}};
    for (const auto& n : names)
        if (n.major == major && n.minor == minor) return n.name;
    return L"Unrecognized Operation System";
}

void CSkerrowAnalytics::getOSVersion(std::wstring& name) const {
    const auto release = SystemInfo::osRelease();
    QString text = release.value(QStringLiteral("PRETTY_NAME"));
    if (text.isEmpty() && !release.value(QStringLiteral("NAME")).isEmpty())
        text = (release.value(QStringLiteral("NAME")) + QLatin1Char(' ') + release.value(QStringLiteral("VERSION_ID"))).trimmed();
    name = text.isEmpty() ? std::wstring(L"Unrecognized Operation System") : text.toStdWString();
}

bool CSkerrowAnalytics::isUserAdmin() const {
    if (geteuid() == 0) return true;
    std::vector<gid_t> groups(static_cast<size_t>(qMax(0, getgroups(0, nullptr))) + 1);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    if (count < 0) return false;
    groups.resize(static_cast<size_t>(count));
    groups.push_back(getegid());
    for (const char* admin : {"sudo", "wheel", "admin"}) {
        const group* g = getgrnam(admin);
        if (!g) continue;
        for (gid_t gid : groups)
            if (gid == g->gr_gid) return true;
    }
    return false;
}

void CSkerrowAnalytics::getInstalledProductsZel2Data(std::list<ZEL2DATA>& list) const {
    list.clear();
    for (const wchar_t* key : {L"Software\\Melverin\\Zel2", L"Software\\Wow6432Node\\Melverin\\Zel2"}) {
        CMvUiRegistryAccess products;
        if (!products.open(Registry::Hive::LocalMachine, key)) continue;
        std::wstring name;
        for (int index = 0; products.enumKey(index, name); ++index) {
            CMvUiRegistryAccess product;
            if (!product.open(Registry::Hive::LocalMachine, std::wstring(key) + L"\\" + name)) continue;
            const QString unitType = QString::fromStdWString(product.getStringValue(L"UnitType"));
            if (unitType.compare(QLatin1String("APP - Application"), Qt::CaseInsensitive) != 0 &&
                unitType.compare(QLatin1String("COM - Component"), Qt::CaseInsensitive) != 0)
                continue;
            const std::wstring line = product.getStringValue(L"PRODUCTLINE");
            if (line.empty()) continue;
            list.push_back({product.getStringValue(L"ProductName"), product.getStringValue(L"ProductCode"), line,
                            product.getStringValue(L"RELEASE")});
        }
    }
}
