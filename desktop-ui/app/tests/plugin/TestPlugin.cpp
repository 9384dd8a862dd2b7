// A plug-in for the plug-in host's tests: at load it attaches an observer and
// writes each call it gets, one a line, to the file TEST_PLUGIN_LOG names.
#include "CAppActionObserver.h"
#include "CPluginServiceStub.h"

#include <cstdio>
#include <cstdlib>

namespace {
void note(const char* text) {
    const char* path = std::getenv("TEST_PLUGIN_LOG");
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
}

struct Observer : CAppActionObserver {
    bool checkNow(bool userInitiated) override {
        note(userInitiated ? "checkNow 1" : "checkNow 0");
        return true;
    }
    void settingChanged(const char*) override { note("settingChanged"); }
    bool loginStatusChanged(bool) override { return true; }
    bool tokenRefreshed() override { return true; }
} g_observer;
}  // namespace

extern "C" __attribute__((visibility("default"))) int mvSkerrowEntryPoint(int reason, void* context,
                                                                          CPluginServiceStub* service) {
    note(reason == 1 ? (context ? "load 1" : "load 1 without context") : "unload 2");
    if (reason == 1)
        service->attach(&g_observer);
    else
        service->detach(&g_observer);
    return 0;
}
