#pragma once

#include "CPluginInfo.h"
#include "CPluginServiceStub.h"

#include <QString>

#include <memory>
#include <vector>

// The UI's plug-ins: libraries named "*plugin.so" (any case) lying directly
// in a sub-folder of "MelverinPlugins" beside the program. Each is loaded
// only when its detached signature ("<library>.p7s") verifies against the
// suite's trust anchors; the bytes checked are the bytes loaded (the library
// is opened once, checked and loaded through that descriptor). Each loaded
// library's "mvSkerrowEntryPoint"(int reason, void* context,
// CPluginServiceStub*) is called with reason 1 after loading and 2 before
// the UI ends; the context is the main window's browser proxy. One per
// process; UI thread only.
class CPluginManager {
public:
    static CPluginManager* instance();
    // Null while no manager was made.
    static CPluginManager* existing();
    static void destroyInstance();
    virtual ~CPluginManager() = default;

    // Loads the plug-ins below <program folder>/MelverinPlugins; false for a
    // null context.
    bool loadPlugins(void* context);
    // The same below folder.
    bool loadPluginsFrom(const QString& folder, void* context);
    // Reason 2 to every loaded plug-in; the libraries stay loaded. False for
    // a null context.
    bool unloadPlugins(void* context);

    bool checkNow(bool userInitiated) { return m_stub.broadcastCheckNow(userInitiated); }
    bool sendLoginStatus(bool signedIn) { return m_stub.sendLoginStatus(signedIn); }
    bool tokenRefreshed() { return m_stub.tokenRefreshed(); }
    void settingChanged(const char* json) { m_stub.broadcastSettingChanged(json); }

    // The loaded plug-ins, in the order found.
    QStringList loadedPaths() const;
    CPluginServiceStub& stub() { return m_stub; }

    // True when name matches "*plugin.so" without regard to case.
    static bool isPluginName(const QString& name);

private:
    std::vector<std::unique_ptr<CPluginInfo>> m_plugins;
    CPluginServiceStub m_stub;
};
