#include "CPluginManager.h"

#include "CertificateChecker.h"

#include <QCoreApplication>
#include <QDir>

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
CPluginManager* g_manager = nullptr;
using EntryPoint = int (*)(int reason, void* context, CPluginServiceStub* service);
// Folders and files looked at, at most: a bound on what the folder may hold.
constexpr int MaxEntries = 1000;

// The symbol when the library itself defines it (not one it depends on, nor
// the process it was loaded into).
void* ownSymbol(void* module, const char* name) {
    void* symbol = ::dlsym(module, name);
    if (!symbol)
        return nullptr;
    Dl_info where{};
    link_map* map = nullptr;
    if (!::dladdr(symbol, &where) || ::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !where.dli_fname ||
        !map->l_name || std::strcmp(where.dli_fname, map->l_name) != 0)
        return nullptr;
    return symbol;
}
}  // namespace

CPluginManager* CPluginManager::instance() {
    if (!g_manager)
        g_manager = new CPluginManager;
    return g_manager;
}

CPluginManager* CPluginManager::existing() {
    return g_manager;
}

void CPluginManager::destroyInstance() {
    delete g_manager;
    g_manager = nullptr;
}

bool CPluginManager::isPluginName(const QString& name) {
    return name.endsWith(QLatin1String("plugin.so"), Qt::CaseInsensitive);
}

bool CPluginManager::loadPlugins(void* context) {
    return loadPluginsFrom(QCoreApplication::applicationDirPath() + QStringLiteral("/MelverinPlugins"), context);
}

bool CPluginManager::loadPluginsFrom(const QString& folder, void* context) {
    if (!context || folder.isEmpty())
        return false;
    QStringList found;
    int seen = 0;
    const QDir top(folder);
    for (const QFileInfo& sub : top.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
        if (++seen > MaxEntries)
            break;
        for (const QFileInfo& file : QDir(sub.filePath()).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
            if (++seen > MaxEntries)
                break;
            if (isPluginName(file.fileName()))
                found << file.absoluteFilePath();
        }
    }
    for (const QString& path : found) {
        // The library is opened once: its signature is checked on these bytes
        // and these bytes are what is loaded.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const QString viaFd = QStringLiteral("/proc/self/fd/%1").arg(fd);
        CCertificateChecker checker(viaFd.toStdWString(), (path + QStringLiteral(".p7s")).toStdWString());
        // Signed, and by the vendor itself: a library another signer of the
        // trust anchors made is not loaded either.
        if (checker.verifyCertificates() != 0 || checker.isSignedByExactSubjectName(L"Melverin, Inc") != 0) {
            ::close(fd);
            continue;
        }
        // The loader knows the library by this name, so the descriptor stays
        // open for the life of the process: its number is never reused for
        // another library (which the loader would take for this one).
        void* module = ::dlopen(QFile::encodeName(viaFd).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            continue;
        auto entry = reinterpret_cast<EntryPoint>(ownSymbol(module, "mvSkerrowEntryPoint"));
        if (!entry) {
            ::dlclose(module);
            continue;
        }
        auto info = std::make_unique<CPluginInfo>(path);
        info->setModule(module);
        m_plugins.push_back(std::move(info));
        entry(1, context, &m_stub);
    }
    return true;
}

bool CPluginManager::unloadPlugins(void* context) {
    if (!context)
        return false;
    for (const auto& info : m_plugins) {
        if (!info->module())
            continue;
        if (auto entry = reinterpret_cast<EntryPoint>(ownSymbol(info->module(), "mvSkerrowEntryPoint")))
            entry(2, context, &m_stub);
    }
    return true;
}

QStringList CPluginManager::loadedPaths() const {
    QStringList paths;
    for (const auto& info : m_plugins)
        paths << info->path();
    return paths;
}
