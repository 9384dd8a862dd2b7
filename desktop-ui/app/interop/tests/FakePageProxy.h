/*
 * Lets a test look at what the UI pushes to the page without a real channel. invokeAsync appends
 * to sent in call order and keeps the targets, and nothing here runs them. The other members do
 * nothing or give fixed answers; a waiting invoke fails with Unavailable and is not recorded.
 */
#pragma once
// A channel to a page that only records what the UI sends it: the calls
// made without waiting, with their parameter texts. Targets handed over are
// kept until the proxy goes, as a real channel keeps them until the answer.
#include "JsonRpcProxy.h"

#include <memory>
#include <string>
#include <vector>

class FakePageProxy : public Melverin::BrowserComponents::JsonRpcProxy {
public:
    // Null names, parameter texts and targets are stored as empty texts, so a test cannot tell
    // null from empty.
    struct Sent {
        std::string name;
        std::string params;
        std::string completeName;
        std::string errorName;
    };
    std::vector<Sent> sent;
    // Makes invokeAsync return false; the call is recorded and its targets are taken all the same.
    bool refuse = false;

    bool attach(Plinthic::Ipc::IpcChannelManager*, bool) override { return false; }
    Plinthic::Ipc::IpcChannelManager* detach() override { return nullptr; }
    Plinthic::Ipc::IpcChannel* channel() override { return nullptr; }
    Melverin::BrowserComponents::CallResult invoke(const char*, const char*, bool) override {
        return Melverin::BrowserComponents::CallResult::createFailureResult(Melverin::BrowserComponents::Unavailable,
                                                                            nullptr);
    }
    bool invokeAsync(const char* name, const char* params, Melverin::BrowserComponents::InvokeTarget* onComplete,
                     Melverin::BrowserComponents::InvokeTarget* onError) override {
        sent.push_back({name ? name : "", params ? params : "", onComplete ? onComplete->name() : "",
                        onError ? onError->name() : ""});
        // The proxy now owns both targets, so the caller must not delete them, and one object must
        // not be passed for both: it would be deleted twice.
        m_targets.emplace_back(onComplete);
        m_targets.emplace_back(onError);
        return !refuse;
    }
    bool registerScriptableObject(const char*, Melverin::BrowserComponents::ScriptableObjectFactory, void*) override {
        return true;
    }
    bool unregisterScriptableObject(const char*) override { return true; }
    Melverin::BrowserComponents::ScriptableObject* getOrCreateScriptableObject(const char*, bool) override {
        return nullptr;
    }
    void reset() override {}
    void addEventHandler(Melverin::BrowserComponents::JsonRpcProxyReadyStateChangeEventHandler*) override {}
    void removeEventHandler(Melverin::BrowserComponents::JsonRpcProxyReadyStateChangeEventHandler*) override {}

private:
    std::vector<std::unique_ptr<Melverin::BrowserComponents::InvokeTarget>> m_targets;
};
