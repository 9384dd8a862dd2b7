#include "product/CProduct.h"

#include "roots/KnownFolders.h"
#include "util/PathUtil.h"
#include "util/StrUtil.h"

#include "Logging.h"
#include "zel2.h"

#include <QString>

#include <cstring>

namespace {

QString qs(const std::wstring& s) { return QString::fromStdWString(s); }

// A name joined below a programs folder must stay below it: relative, and
// no "." or ".." part.
bool staysInside(const std::wstring& name)
{
    const QString n = qs(name);
    if (n.isEmpty() || n.startsWith(QLatin1Char('/'))) return false;
    for (const QString& part : n.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".") || part == QLatin1String("..")) return false;
    return true;
}

}  // namespace

std::wstring CProduct::GetInstalledShortcut()
{
    if (m_productCode.empty() || m_launchShortcut.empty()) return {};
    int32_t count = 0;
    if (InitInstalled(&count, Logging::instance().getLoggingLevel() == DEBUG) != 0) return {};
    Zel2Record record;
    std::memset(&record, 0, sizeof record);
    const std::u16string code = qs(m_productCode).toStdU16String();
    std::wstring name;
    if (GetInstalledZel2ForProductCode(code.c_str(), &record) == 0) {
        // The field ends at its first zero, or at its last unit when it has none.
        size_t n = 0;
        while (n < std::size(record.shortcutName) && record.shortcutName[n] != 0) ++n;
        name = QString::fromUtf16(record.shortcutName, qsizetype(n)).toStdWString();
    }
    UnInit();
    return name;
}

std::wstring CProduct::GetLaunchPath()
{
    const std::wstring shortcut = GetInstalledShortcut();
    if (shortcut.empty() || PathUtil::FileExists(shortcut)) return shortcut;
    // The programs folders hold no registry tags, so expanding the name alone
    // gives what expanding each joined candidate would.
    std::wstring relative = ExpandedPath(shortcut);
    StrUtil::ReplaceAll(relative, L"\\", L"/");
    if (!staysInside(relative)) {
        QYLOG(ERROR, QStringLiteral("CProduct::GetLaunchPath: the shortcut name %1 is refused").arg(qs(shortcut)));
        return {};
    }
    for (const QString& folder : {KnownFolders::userPrograms(), KnownFolders::commonPrograms()}) {
        for (const QString& sub : {QString(), QStringLiteral("Melverin/")}) {
            const std::wstring candidate = (folder + QLatin1Char('/') + sub).toStdWString() + relative;
            if (PathUtil::FileExists(candidate)) return candidate;
        }
    }
    return {};
}
