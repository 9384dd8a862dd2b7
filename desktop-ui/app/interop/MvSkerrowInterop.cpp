#include "MvSkerrowInterop.h"

#include "JsonRpcProxy.h"
#include "JsonText.h"
#include "OutgoingCallbacks.h"

namespace MvSkerrow {

using Melverin::BrowserComponents::CompleteCallback__;
using Melverin::BrowserComponents::ErrorCallback__;
using Melverin::BrowserComponents::InvokeTarget;

namespace {

// The common form of an outgoing call of the interop object: targets only
// for the functions given, under the names every event of this object uses.
bool fire(Interop::Proxy* proxy, const char* event, const Json::Value& params, Interop::Done onComplete,
          Interop::Failed onError) {
    if (!proxy)
        return false;
    InvokeTarget* complete =
        onComplete ? new CompleteCallback__("oncomplete_MvSkerrow_Interop_Invoke", std::move(onComplete)) : nullptr;
    InvokeTarget* error = onError ? new ErrorCallback__("onerror_MvSkerrow_Interop_Invoke", std::move(onError)) : nullptr;
    const std::string name = std::string("MvSkerrow_Interop.") + event;
    return proxy->invokeAsync(name.c_str(), Interop::eventParams(params).c_str(), complete, error);
}

std::string textOf(const char* text) {
    return text ? text : "";
}

}  // namespace

std::string Interop::eventParams(const Json::Value& params) {
    return Melverin::BrowserComponents::JsonText::compact(params);
}

bool Interop::fireEvent_requestExit(Proxy* proxy, Done onComplete, Failed onError) {
    return fire(proxy, "requestExit", Json::Value(), std::move(onComplete), std::move(onError));
}

bool Interop::fireEvent_loggedIn(Proxy* proxy, const char* profileXml, Done onComplete, Failed onError) {
    Json::Value p(Json::objectValue);
    p["profileXml"] = textOf(profileXml);
    return fire(proxy, "loggedIn", p, std::move(onComplete), std::move(onError));
}

bool Interop::fireEvent_showSettingDialog(Proxy* proxy, bool showAdvancedPage, const char* invalidFields,
                                          const char* errorText, Done onComplete, Failed onError) {
    Json::Value p(Json::objectValue);
    p["showAdvancedPage"] = showAdvancedPage;
    p["invalidFields"] = textOf(invalidFields);
    p["errorText"] = textOf(errorText);
    return fire(proxy, "showSettingDialog", p, std::move(onComplete), std::move(onError));
}

bool Interop::fireEvent_windowVisibilityChanged(Proxy* proxy, bool isWindowVisible, Done onComplete, Failed onError) {
    Json::Value p(Json::objectValue);
    p["isWindowVisible"] = isWindowVisible;
    return fire(proxy, "windowVisibilityChanged", p, std::move(onComplete), std::move(onError));
}

bool Interop::fireEvent_notifyPostPurchase(Proxy* proxy, Done onComplete, Failed onError) {
    return fire(proxy, "notifyPostPurchase", Json::Value(), std::move(onComplete), std::move(onError));
}

bool Interop::fireEvent_balloonDismissed(Proxy* proxy, bool withClick, Done onComplete, Failed onError) {
    Json::Value p(Json::objectValue);
    p["withClick"] = withClick;
    return fire(proxy, "balloonDismissed", p, std::move(onComplete), std::move(onError));
}

bool Interop::fireEvent_newNotification(Proxy* proxy, const char* notificationJson, Done onComplete, Failed onError) {
    Json::Value p(Json::objectValue);
    p["notificationJson"] = textOf(notificationJson);
    return fire(proxy, "newNotification", p, std::move(onComplete), std::move(onError));
}

bool Interop::fireEvent_settingChanged(Proxy* proxy, Done onComplete, Failed onError) {
    return fire(proxy, "settingChanged", Json::Value(), std::move(onComplete), std::move(onError));
}

}  // namespace MvSkerrow
