// The sign-in reactor and the plug-in service's page calls: sign-in and
// sign-out reach the page (once it used its object) and every plug-in
// observer; a plug-in's notification and setting change reach the page.
#include "CAppActionObserver.h"
#include "CNotificationCache.h"
#include "CPageLoadState.h"
#include "CPluginManager.h"
#include "CSkerrowSettings.h"
#include "FakePageProxy.h"
#include "MvSkerrowInteropImp.h"
#include "MvSkerrowWebServiceClientReactor.h"

#include <gtest/gtest.h>

namespace {

struct Observer : CAppActionObserver {
    bool checkNow(bool) override { return true; }
    void settingChanged(const char*) override {}
    bool loginStatusChanged(bool signedIn) override {
        seen.push_back(signedIn);
        return true;
    }
    bool tokenRefreshed() override {
        ++refreshed;
        return true;
    }
    std::vector<bool> seen;
    int refreshed = 0;
};

class SignInReactorTest : public ::testing::Test {
protected:
    void SetUp() override { CPluginManager::instance()->stub().attach(&observer); }
    void TearDown() override {
        CPluginManager::instance()->stub().detach(&observer);
        CPluginManager::destroyInstance();
        CPageLoadState::destroyInstance();
        CNotificationCache::uninitialize();
    }
    Observer observer;
    FakePageProxy proxy;
    MvSkerrowWebServiceClientReactor reactor;
};

TEST_F(SignInReactorTest, BeforeThePageUsedItsObjectOnlyThePlugInsHear) {
    ASSERT_EQ(MvSkerrowInteropImp::instance(), nullptr);
    reactor.loggedIn();
    reactor.tokenRefreshed();
    EXPECT_EQ(observer.seen, std::vector<bool>{true});
    EXPECT_EQ(observer.refreshed, 1);
    EXPECT_TRUE(proxy.sent.empty());
}

TEST_F(SignInReactorTest, ASignOutReachesTheLoadedPageAndThePlugIns) {
    auto* page = MvSkerrowInteropImp::create(&proxy, nullptr);
    CPageLoadState::instance()->setLoaded(true);
    reactor.loggedOut();
    reactor.tokenRefreshed();
    ASSERT_EQ(proxy.sent.size(), 1u);
    EXPECT_EQ(proxy.sent[0].name, "MvSkerrow_Interop.loggedIn");
    EXPECT_EQ(proxy.sent[0].params, "{\"profileXml\":\"\"}\n");
    EXPECT_EQ(observer.seen, std::vector<bool>{false});
    page->release();
}

TEST_F(SignInReactorTest, APlugInsNotificationAndSettingChangeReachThePage) {
    CPluginServiceStub& stub = CPluginManager::instance()->stub();
    // Before the page used its object a notification is dropped.
    stub.notifyError("{\"early\":1}");
    EXPECT_TRUE(proxy.sent.empty());
    auto* page = MvSkerrowInteropImp::create(&proxy, nullptr);
    // While loading it waits in the cache; once loaded it is sent.
    stub.notifyError("{\"waits\":1}");
    EXPECT_TRUE(proxy.sent.empty());
    CPageLoadState::instance()->setLoaded(true);
    stub.notifyError("{\"asset\":\"changed\"}");
    CSkerrowSettings::initialize();
    stub.setSettingValue(L"General/AutoSelfUpdate", L"true");
    CSkerrowSettings::uninitialize();
    ASSERT_EQ(proxy.sent.size(), 2u);
    EXPECT_EQ(proxy.sent[0].params, "{\"notificationJson\":\"{\\\"asset\\\":\\\"changed\\\"}\"}\n");
    EXPECT_EQ(proxy.sent[1].name, "MvSkerrow_Interop.settingChanged");
    std::vector<std::string> cached;
    CNotificationCache::instance()->getAll(cached);
    EXPECT_EQ(cached, std::vector<std::string>{"{\"waits\":1}"});
    page->release();
}

}  // namespace
