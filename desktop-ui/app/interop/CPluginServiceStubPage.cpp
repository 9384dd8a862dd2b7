// The plug-in service's calls that reach the page.
#include "CPluginServiceStub.h"

#include "MvSkerrowInteropImp.h"

void CPluginServiceStub::notifyError(const std::string& json) {
    onUiThread([&] {
        if (MvSkerrowInteropImp* page = MvSkerrowInteropImp::instance())
            page->fireNotification(json.c_str());
    });
}
