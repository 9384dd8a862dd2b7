#include "module/CModule.h"

#include "MvQuillaryUtil.h"
#include "context/CSetupContext.h"
#include "msg/MsgUtil.h"
#include "util/StrUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <dlfcn.h>
#include <vector>

namespace {

std::atomic<int> g_retryDelayMs{1000};

struct AllowedFolders {
    QMutex mutex;
    bool set = false;
    std::vector<std::wstring> folders;
};

AllowedFolders& allowedFolders()
{
    static AllowedFolders a;
    return a;
}

QString canonicalFolder(const std::wstring& folder)
{
    if (folder.empty()) return QString();
    return QFileInfo(QString::fromStdWString(folder)).canonicalFilePath();
}

}  // namespace

CModule::CModule(const std::wstring& path)
{
    Load(path);
}

CModule::~CModule()
{
    unload();
}

void CModule::setAllowedFolders(const std::wstring& a, const std::wstring& b, const std::wstring& c)
{
    QMutexLocker lock(&allowedFolders().mutex);
    allowedFolders().set = true;
    allowedFolders().folders = {a, b, c};
}

void CModule::setRetryDelayMs(int ms)
{
    g_retryDelayMs = ms;
}

void CModule::unload()
{
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
    m_path.clear();
}

bool CModule::allowed(const std::wstring& canonical) const
{
    std::vector<std::wstring> folders;
    {
        QMutexLocker lock(&allowedFolders().mutex);
        if (allowedFolders().set) folders = allowedFolders().folders;
    }
    if (folders.empty()) {
        const CSetupContext* ctx = CSetupContext::Instance();
        folders = {ctx->setupFolder, ctx->sourceFolder, ctx->localFolder};
    }
    const QString file = QString::fromStdWString(canonical);
    for (const auto& f : folders) {
        const QString folder = canonicalFolder(f);
        if (!folder.isEmpty() && file.startsWith(folder + QLatin1Char('/'))) return true;
    }
    return false;
}

bool CModule::Load(const std::wstring& path)
{
    if (m_handle && StrUtil::EqualsNoCase(m_path, path)) return true;
    unload();
    m_lastError.clear();
    const QString given = QString::fromStdWString(path);
    const QFileInfo info(given);
    // Bare names and relative paths would be resolved through a search path
    // or the current folder: refused.
    if (given.isEmpty() || info.isRelative()) {
        m_lastError = L"not an absolute path";
    } else {
        const std::wstring canonical = info.canonicalFilePath().toStdWString();
        for (int attempt = 0; attempt < 6 && !m_handle; ++attempt) {
            if (attempt > 0) QThread::msleep(unsigned(g_retryDelayMs.load()));
            const QString file = QFileInfo(given).canonicalFilePath();
            if (file.isEmpty()) {
                m_lastError = L"no such file";
                continue;
            }
            if (!allowed(file.toStdWString())) {
                m_lastError = L"outside the setup folders";
                break;
            }
            const uint32_t trust = MvQuillaryUtil::checkSignature(file);
            if (trust != 0) {
                m_lastError = L"signature check failed (" + std::to_wstring(trust) + L")";
                break;
            }
            m_handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!m_handle) {
                const char* why = dlerror();
                m_lastError = QString::fromLocal8Bit(why ? why : "dlopen failed").toStdWString();
            }
        }
        (void)canonical;
    }
    if (!m_handle) {
        const std::wstring text = FormatResourceString(21009, path, m_lastError);
        MsgUtil::ThrowSystemMessage(0, QStringLiteral("CModule::Load: %1").arg(QString::fromStdWString(text)).toStdWString(),
                                    16);
        return false;
    }
    m_path = path;
    return true;
}

void* CModule::symbol(const std::string& name) const
{
    if (!m_handle || name.empty() || name.size() > 259) return nullptr;
    return dlsym(m_handle, name.c_str());
}
