// The page's events: what each sends (name and compact parameters), the
// gate that holds events back while the page loads, the notification cache
// that keeps notifications meanwhile, and the records' JSON forms.
#include "CNotificationCache.h"
#include "CPageLoadState.h"
#include "CallResult.h"
#include "FakePageProxy.h"
#include "JsonText.h"
#include "MvSkerrowInteropImp.h"

#include <gtest/gtest.h>

namespace {

// Checks the events sent to the page on two paths: the static fireEvent_ functions, which hand an
// event straight to the proxy, and the object's own methods, which depend on whether
// CPageLoadState says the page is loaded. The fake proxy collects names and parameters in sent, in
// order. Load state and notification cache are shared by the process, so TearDown clears both once
// the object is released; otherwise a closed gate or a waiting notification would reach the next
// test. The record tests at the end use no fixture and check JSON texts.
class PageEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        object = static_cast<MvSkerrowInteropImp*>(MvSkerrowInteropImp::create(&proxy, nullptr));
    }
    void TearDown() override {
        object->release();
        CPageLoadState::destroyInstance();
        CNotificationCache::uninitialize();
    }
    void loaded(bool yes) { CPageLoadState::instance()->setLoaded(yes); }

    FakePageProxy proxy;
    MvSkerrowInteropImp* object = nullptr;
};

TEST_F(PageEventsTest, EachEventSendsItsNameAndCompactParameters) {
    using I = MvSkerrow::Interop;
    // The empty text is passed last but comes first in the JSON, because keys are written in
    // sorted order: errorText, invalidFields, showAdvancedPage.
    I::fireEvent_showSettingDialog(&proxy, false, "{}", "", nullptr, nullptr);
    I::fireEvent_requestExit(&proxy, nullptr, nullptr);
    I::fireEvent_loggedIn(&proxy, "<p/>", nullptr, nullptr);
    I::fireEvent_windowVisibilityChanged(&proxy, true, nullptr, nullptr);
    I::fireEvent_notifyPostPurchase(&proxy, nullptr, nullptr);
    I::fireEvent_balloonDismissed(&proxy, true, nullptr, nullptr);
    I::fireEvent_newNotification(&proxy, "{\"a\":1}", nullptr, nullptr);
    // The one event here sent with handlers, so its entry, index 7, must carry the target names
    // while entry 0 has none.
    I::fireEvent_settingChanged(&proxy, [] {}, [](Melverin::BrowserComponents::ErrorStatus, const char*) {});
    // Events without parameters send null. A notification is JSON itself but travels as a text, so
    // its quotes arrive escaped.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"MvSkerrow_Interop.showSettingDialog", "{\"errorText\":\"\",\"invalidFields\":\"{}\",\"showAdvancedPage\":false}\n"},
        {"MvSkerrow_Interop.requestExit", "null\n"},
        {"MvSkerrow_Interop.loggedIn", "{\"profileXml\":\"<p/>\"}\n"},
        {"MvSkerrow_Interop.windowVisibilityChanged", "{\"isWindowVisible\":true}\n"},
        {"MvSkerrow_Interop.notifyPostPurchase", "null\n"},
        {"MvSkerrow_Interop.balloonDismissed", "{\"withClick\":true}\n"},
        {"MvSkerrow_Interop.newNotification", "{\"notificationJson\":\"{\\\"a\\\":1}\"}\n"},
        {"MvSkerrow_Interop.settingChanged", "null\n"},
    };
    // Stops the test on a wrong count, since the loop and the fixed indexes 0 and 7 would
    // otherwise read past the end of sent.
    ASSERT_EQ(proxy.sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(proxy.sent[i].name, expected[i].first);
        EXPECT_EQ(proxy.sent[i].params, expected[i].second) << expected[i].first;
    }
    // Targets only for the functions given, under the object's one pair of names.
    EXPECT_EQ(proxy.sent[0].completeName, "");
    EXPECT_EQ(proxy.sent[7].completeName, "oncomplete_MvSkerrow_Interop_Invoke");
    EXPECT_EQ(proxy.sent[7].errorName, "onerror_MvSkerrow_Interop_Invoke");
}

TEST_F(PageEventsTest, WhileThePageLoadsOnlyTheSettingChangeIsSentAndNotificationsWait) {
    loaded(false);
    // The return value tells whether the event went out: false while the page loads, true once it
    // is loaded.
    EXPECT_FALSE(object->requestExit());
    object->loggedOut();
    object->balloonDismissed(true);
    object->notifyPostPurchase();
    object->notifyWindowVisibility();
    object->showSettingDialog(false, "{}", "");
    object->fireNotification("{\"n\":1}");
    object->notifySettingChanged();
    // Eight calls were made above, and one event went out.
    ASSERT_EQ(proxy.sent.size(), 1u);
    EXPECT_EQ(proxy.sent[0].name, "MvSkerrow_Interop.settingChanged");
    // The page takes the waiting notification once.
    EXPECT_EQ(std::string(object->invoke(&proxy, "getCachedNotifications", nullptr).result()), "[\"{\\\"n\\\":1}\"]\n");
    // Taking the notifications empties the cache, so a second call answers an empty array and not
    // the same entry again.
    EXPECT_EQ(std::string(object->invoke(&proxy, "getCachedNotifications", nullptr).result()), "[]\n");

    loaded(true);
    // Emptied so that the indexes below count from the first event sent with the gate open.
    proxy.sent.clear();
    EXPECT_TRUE(object->requestExit());
    object->loggedOut();
    object->fireNotification("{\"n\":2}");
    object->balloonDismissed(false);
    ASSERT_EQ(proxy.sent.size(), 4u);
    EXPECT_EQ(proxy.sent[0].name, "MvSkerrow_Interop.requestExit");
    // A sign-out is a sign-in event with an empty profile.
    EXPECT_EQ(proxy.sent[1].name, "MvSkerrow_Interop.loggedIn");
    EXPECT_EQ(proxy.sent[1].params, "{\"profileXml\":\"\"}\n");
    // With the page loaded the notification is sent at once instead of waiting in the cache.
    EXPECT_EQ(proxy.sent[2].params, "{\"notificationJson\":\"{\\\"n\\\":2}\"}\n");
    EXPECT_EQ(proxy.sent[3].params, "{\"withClick\":false}\n");
}

TEST_F(PageEventsTest, ThePageLoadBracketsOpenAndCloseTheGate) {
    object->invoke(&proxy, "endUILoad", nullptr);  // fails without an application, yet marks the page loaded
    EXPECT_TRUE(CPageLoadState::instance()->isLoaded());
    // Runs second on purpose: the state is known to be loaded by now, so false can only come from
    // this call and not from a starting value.
    object->invoke(&proxy, "beginUILoad", nullptr);
    EXPECT_FALSE(CPageLoadState::instance()->isLoaded());
}

TEST(PageRecordsTest, RecordsAreWrittenCompactlyInTheOrderOfTheirKeys) {
    MvSkerrow::ProdInfo info;
    info.productName = "MelverinTrellium";
    info.zel2 = "z";
    EXPECT_EQ(Melverin::BrowserComponents::JsonText::compact(info.toJson()),
              "{\"ISOLocale\":\"\",\"displayName\":\"\",\"locale\":\"\",\"previousProductVersion\":\"\","
              "\"productId\":\"\",\"productLineCode\":\"\",\"productName\":\"MelverinTrellium\","
              "\"productVersion\":\"\",\"zel2\":\"z\"}\n");
    // valid is not set here, so the expected text also pins its default, false.
    MvSkerrow::ValidationResult v;
    v.errorString = "too long";
    EXPECT_EQ(Melverin::BrowserComponents::JsonText::compact(v.toJson()),
              "{\"errorString\":\"too long\",\"valid\":false}\n");
}

TEST(PageRecordsTest, TheErrorPageTextsReachThePageAsAStringHoldingJson) {
    FakePageProxy proxy;
    auto* object = static_cast<MvSkerrowInteropImp*>(MvSkerrowInteropImp::create(&proxy, nullptr));
    const Melverin::BrowserComponents::CallResult r = object->invoke(&proxy, "getErrorPageResource", nullptr);
    Json::Value v;
    ASSERT_TRUE(Melverin::BrowserComponents::JsonText::parse(r.result(), &v));
    ASSERT_TRUE(v.isString());
    // Two layers of JSON: parsing the result gives a text, and that text is an object with a
    // closing newline of its own.
    const std::string inner = v.asString();
    EXPECT_EQ(inner.front(), '{');
    EXPECT_EQ(inner.substr(inner.size() - 2), "}\n");
    // A folder choice the user gave up on answers the old folder and no messages.
    const Melverin::BrowserComponents::CallResult s =
        object->invoke(&proxy, "selectDirectory", "{\"target\":\"DownloadManager/Location\",\"oldPath\":\"/d/Ünï\"}");
    ASSERT_TRUE(Melverin::BrowserComponents::JsonText::parse(s.result(), &v));
    EXPECT_EQ(v.asString(), "{\"errorsInBetween\":[],\"newPath\":\"/d/Ünï\"}\n");
    object->release();
}

}  // namespace
