// The interop object's page-call dispatch: names compared exactly, every
// page function reachable, arguments read by kind (a wrong kind answers a
// failure and runs nothing), results encoded as compact JSON, exceptions
// turned into failures, and the object's life across its own calls.
#include "CallResult.h"
#include "CPageLoadState.h"
#include "Exception.h"
#include "FakePageProxy.h"
#include "JsonText.h"
#include "MvSkerrowInteropImp.h"
#include "PageOrigin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Melverin::BrowserComponents::CallResult;
using Melverin::BrowserComponents::Exception;
using Melverin::BrowserComponents::Failure;
using Melverin::BrowserComponents::Success;
using Melverin::BrowserComponents::Unavailable;

namespace {

// Drives the interop object's invoke with function names and raw JSON parameter texts, and checks
// the status, the result text and what the page function was handed. Recorder overrides some page
// functions so that they log their arguments or, when a flag is set, throw, call back into invoke
// or release their own object. The fixture makes one Recorder for each test on a fake proxy and
// releases it afterwards. The tests at the end need no Recorder: they check which object
// instance() reports and which page addresses PageOrigin accepts.
const char* const kNames[46] = {
    "beginUILoad", "endUILoad", "crashAppl", "exitApp", "activateWindow", "getTallyxUserId", "getWorkingDirectory",
    "loginNimbrel", "logoutNimbrel", "saveSettings", "getSettings", "exportSettings", "importSettings", "getDpiRate",
    "validateDirectory", "selectDirectory", "isLoggedIn", "isLoginInProgress", "isMorrowlineInstalled",
    "getProdInfo", "signRequest", "signUrl", "getUserProfile", "isWindowVisible", "isWindowInForeground",
    "setSysTrayIcon", "calloutSystemMenu", "acceptPrivacyPolicy", "completeTour", "goTour",
    "getErrorPageResource", "reconnect", "minimizeToSysTray", "toggleSysTrayFunctionalItems",
    "toggleSysTrayAllItems", "isUserAdmin", "getOSVersion", "displayBalloon", "isBalloonInUse", "restartComputer",
    "displayNetworkSettings", "launchApp", "viewLog", "getCachedNotifications", "getSystemLCID", "isRebootPending"};

// Records what the page functions under test were given.
class Recorder : public MvSkerrowInteropImp {
public:
    explicit Recorder(Proxy* proxy) : MvSkerrowInteropImp(proxy) {}
    ~Recorder() override = default;
    // The caller owns the new object and gives it up through release(), not delete.
    static Recorder* make(Proxy* proxy) { return new Recorder(proxy); }

    void setSysTrayIcon(Proxy*, int state) override { log = "state=" + std::to_string(state); }
    void minimizeToSysTray(Proxy*, bool hide) override { log = hide ? "hide" : "show"; }
    void saveSettings(Proxy*, const char* settings) override {
        log = std::string("settings=") + (settings ? settings : "<none>");
    }
    std::string signRequest(Proxy*, const char* url, const char* parameters, int method, int mode) override {
        log = std::string(url ? url : "<none>") + "|" + (parameters ? parameters : "<none>") + "|" +
              std::to_string(method) + "|" + std::to_string(mode);
        return "signed";
    }
    bool displayBalloon(Proxy*, MvSkerrow::BalloonOptions o) override {
        // Joined with bars in a fixed order, so a record with three empty texts and no timeout
        // logs as "|||0".
        log = o.icon + "|" + o.title + "|" + o.content + "|" + std::to_string(o.timeout);
        return true;
    }
    bool isLoggedIn(Proxy*) override { return loggedIn; }
    // The flags choose what happens here: raise throws before anything else, nest calls the same
    // function again through invoke, and destroySelf ends the object. With no flag set only depth
    // changes.
    void logoutNimbrel(Proxy*) override {
        ++depth;
        if (raise)
            throw Exception(Unavailable, nullptr);
        // depth is 1 only in the outer call; the nested one raises it to 2, which stops the
        // recursion after one level.
        if (nest && depth == 1) {
            const CallResult inner = invoke(proxy(), "logoutNimbrel", nullptr);
            nestedScopes = activeCalls().size();
            (void)inner;
        }
        // Must stay the last step: release() may destroy this object, and no member can be read
        // after that.
        if (destroySelf)
            release();
    }

    std::string log;
    bool loggedIn = false;
    bool raise = false;
    bool nest = false;
    bool destroySelf = false;
    int depth = 0;
    std::size_t nestedScopes = 0;
};

// Gives each test a new Recorder and a proxy that outlives it, since the object is released in
// TearDown, before the members are destroyed.
class PageDispatchTest : public ::testing::Test {
protected:
    void SetUp() override { object = Recorder::make(&proxy); }
    void TearDown() override {
        // Null when a test has given its object up; releasing it a second time would touch memory
        // that is gone.
        if (object)
            object->release();
        // The load state is shared by the whole process, and calls such as beginUILoad change it,
        // so it is dropped before the next test.
        CPageLoadState::destroyInstance();
    }
    CallResult call(const char* name, const char* params) { return object->invoke(&proxy, name, params); }

    FakePageProxy proxy;
    Recorder* object = nullptr;
};

// Makes results comparable as text: a call without a value has a null result, and a std::string
// must not be built from a null pointer.
std::string textOf(const CallResult& r) {
    return r.result() ? r.result() : "<none>";
}

TEST_F(PageDispatchTest, NamesAreComparedWholeAndWithCase) {
    // Near misses: a capital first letter, a trailing space, a bare prefix, the empty name, a
    // similar name, and the name of the C++ method that does the dispatch.
    for (const char* name : {"BeginUILoad", "beginUILoad ", "beginUI", "", "getErrorPageContent", "invoke"}) {
        const CallResult r = call(name, nullptr);
        EXPECT_EQ(r.status(), Failure) << name;
        EXPECT_EQ(textOf(r), "Target function does not exist.") << name;
    }
    // A null name also fails, but without the message that an unknown name gets.
    const CallResult none = call(nullptr, nullptr);
    EXPECT_EQ(none.status(), Failure);
    EXPECT_EQ(none.result(), nullptr);
}

TEST_F(PageDispatchTest, EveryPageFunctionOfTheTableIsReached) {
    // Without an application nothing ends or changes the program; each
    // name is found (no "does not exist") and answers a result of its kind.
    for (const char* name : kNames) {
        const CallResult r = call(name, nullptr);
        EXPECT_NE(textOf(r), "Target function does not exist.") << name;
        // Page functions that return nothing, and calls that fail, have no JSON to parse and are
        // left out here.
        if (r.status() == Success && r.result()) {
            Json::Value v;
            EXPECT_TRUE(Melverin::BrowserComponents::JsonText::parse(r.result(), &v)) << name;
            // An encoded value ends in a newline: false is sent as six characters, the last of
            // them \n.
            EXPECT_EQ(r.result()[std::strlen(r.result()) - 1], '\n') << name;
        }
    }
    EXPECT_EQ(textOf(call("isLoggedIn", nullptr)), "false\n");
    object->loggedIn = true;
    EXPECT_EQ(textOf(call("isLoggedIn", nullptr)), "true\n");
    const std::string lcid = textOf(call("getSystemLCID", nullptr));
    // stoi stops at the newline, and printing the number again must give the same text, so 42 has
    // to arrive as 42 and \n, without quotes or leading zeros.
    EXPECT_EQ(lcid, std::to_string(std::stoi(lcid)) + "\n");
    const std::string os = textOf(call("getOSVersion", nullptr));
    EXPECT_EQ(os.front(), '"');
    EXPECT_EQ(os.substr(os.size() - 2), "\"\n");
    EXPECT_EQ(textOf(call("getCachedNotifications", nullptr)), "[]\n");
    EXPECT_EQ(textOf(call("beginUILoad", nullptr)), "<none>");
    // Functions that end the program, and those that need the application
    // object, fail without it.
    for (const char* name : {"exitApp", "endUILoad", "activateWindow", "restartComputer", "crashAppl"})
        EXPECT_EQ(call(name, nullptr).status(), Unavailable) << name;
}

// An int takes numbers and booleans and cuts fractions toward zero: 3.9 gives 3 and -3.9 gives -3.
// 2147483648 is one past the largest int and fails, as do texts, arrays and objects. A bool takes
// more kinds: "false", "FALSE" and "" are false but "yes" is true, 0.5 is true, and an array is
// true once it has an element, so [0] hides the window. A text argument takes a text or null, and
// the number 5 fails.
TEST_F(PageDispatchTest, ArgumentsAreReadByKindAndAWrongKindRunsNothing) {
    struct Case {
        const char* function;
        // Null, the text null and an empty object leave the arguments at their defaults, whereas
        // an empty string, broken JSON, text after the closing brace or a top level that is an
        // array, text or number fails.
        const char* params;
        const char* log;  // null: the call fails and runs nothing
    } cases[] = {
        {"setSysTrayIcon", nullptr, "state=0"},
        {"setSysTrayIcon", "null", "state=0"},
        {"setSysTrayIcon", "{}", "state=0"},
        {"setSysTrayIcon", "{\"state\":2,\"other\":[1,2]}", "state=2"},
        {"setSysTrayIcon", "{\"state\":3.9}", "state=3"},
        {"setSysTrayIcon", "{\"state\":-3.9}", "state=-3"},
        {"setSysTrayIcon", "{\"state\":true}", "state=1"},
        {"setSysTrayIcon", "{\"state\":-2147483648}", "state=-2147483648"},
        {"setSysTrayIcon", "{\"state\":2147483648}", nullptr},
        {"setSysTrayIcon", "{\"state\":1e300}", nullptr},
        {"setSysTrayIcon", "{\"state\":\"1\"}", nullptr},
        {"setSysTrayIcon", "{\"state\":[1]}", nullptr},
        {"setSysTrayIcon", "{\"state\":{}}", nullptr},
        {"minimizeToSysTray", "{\"minimizeWindow\":true}", "hide"},
        {"minimizeToSysTray", "{\"minimizeWindow\":\"false\"}", "show"},
        {"minimizeToSysTray", "{\"minimizeWindow\":\"FALSE\"}", "show"},
        {"minimizeToSysTray", "{\"minimizeWindow\":\"\"}", "show"},
        {"minimizeToSysTray", "{\"minimizeWindow\":\"yes\"}", "hide"},
        {"minimizeToSysTray", "{\"minimizeWindow\":0}", "show"},
        {"minimizeToSysTray", "{\"minimizeWindow\":0.5}", "hide"},
        {"minimizeToSysTray", "{\"minimizeWindow\":[]}", "show"},
        {"minimizeToSysTray", "{\"minimizeWindow\":[0]}", "hide"},
        {"minimizeToSysTray", "{\"minimizeWindow\":null}", "show"},
        {"saveSettings", "{\"settings\":\"{}\"}", "settings={}"},
        {"saveSettings", "{\"settings\":null}", "settings=<none>"},
        {"saveSettings", "{\"settings\":5}", nullptr},
        {"saveSettings", "{\"settings\":{\"a\":\"b\"}}", nullptr},
        {"saveSettings", "", nullptr},
        {"saveSettings", "{", nullptr},
        {"saveSettings", "[\"settings\"]", nullptr},
        {"saveSettings", "\"text\"", nullptr},
        {"saveSettings", "7", nullptr},
        {"saveSettings", "{} x", nullptr},
        {"signRequest", "{\"method\":3.9}", "<none>|<none>|3|0"},
        {"signRequest", "{\"url\":\"https://a\",\"parameters\":\"{}\",\"method\":1,\"parsingMode\":1}",
         "https://a|{}|1|1"},
        {"signRequest", "{\"url\":[\"https://a\"]}", nullptr},
        {"displayBalloon", "{\"options\":{}}", "|||0"},
        {"displayBalloon", nullptr, "|||0"},
        {"displayBalloon", "{\"options\":{\"icon\":\"i\",\"title\":\"t\",\"content\":\"c\",\"timeout\":1500.7}}",
         "i|t|c|1500"},
        {"displayBalloon", "{\"options\":{\"title\":5}}", nullptr},
        {"displayBalloon", "{\"options\":{\"timeout\":\"5\"}}", nullptr},
        {"displayBalloon", "{\"options\":\"x\"}", nullptr},
    };
    for (const Case& c : cases) {
        // No page function writes this marker, so finding it afterwards shows that the function
        // did not run.
        object->log = "<not run>";
        const CallResult r = call(c.function, c.params);
        const std::string what = std::string(c.function) + " " + (c.params ? c.params : "<null>");
        if (c.log) {
            EXPECT_EQ(r.status(), Success) << what;
            EXPECT_EQ(object->log, c.log) << what;
        } else {
            EXPECT_EQ(r.status(), Failure) << what;
            EXPECT_EQ(r.result(), nullptr) << what;
            EXPECT_EQ(object->log, "<not run>") << what;
        }
    }
    // A text result is quoted and a boolean is bare, both followed by the newline.
    EXPECT_EQ(textOf(call("signRequest", "{}")), "\"signed\"\n");
    EXPECT_EQ(textOf(call("displayBalloon", "{}")), "true\n");
}

TEST_F(PageDispatchTest, DeepAndHugeParametersAreRefusedOrCarriedWithoutHarm) {
    // 100000 nested arrays. An array is no int anyway, so what counts is that the call comes back
    // with a failure instead of using up the stack.
    std::string deep(100000, '[');
    deep = "{\"state\":" + deep + std::string(100000, ']') + "}";
    EXPECT_EQ(call("setSysTrayIcon", deep.c_str()).status(), Failure);
    std::string huge = "{\"settings\":\"" + std::string(8 * 1024 * 1024, 'x') + "\"}";
    object->log.clear();
    EXPECT_EQ(call("saveSettings", huge.c_str()).status(), Success);
    // The text arrives uncut: 8388608 letters plus the 9 characters of "settings=" make 8388617.
    EXPECT_EQ(object->log.size(), std::string("settings=").size() + 8 * 1024 * 1024);
}

TEST_F(PageDispatchTest, AnExceptionBecomesTheFailureAndEveryScopeCloses) {
    object->loggedIn = true;
    object->raise = true;
    // logoutNimbrel throws inside invoke, which must catch it and answer with the exception's own
    // status and its null message.
    const CallResult r = call("logoutNimbrel", nullptr);
    EXPECT_EQ(r.status(), Unavailable);
    EXPECT_EQ(r.result(), nullptr);
    // The call's scope has to close while the exception unwinds, just as it does on a plain
    // return.
    EXPECT_TRUE(object->activeCalls().empty());
    // Nested calls on one object each close their own scope.
    object->raise = false;
    object->nest = true;
    // The throwing call above already raised depth to 1. Without this reset the next outer call
    // would enter at 2 and never nest.
    object->depth = 0;
    EXPECT_EQ(call("logoutNimbrel", nullptr).status(), Success);
    EXPECT_EQ(object->depth, 2);
    // After the inner call closed, only the outer scope was open.
    EXPECT_EQ(object->nestedScopes, 1u);
    EXPECT_TRUE(object->activeCalls().empty());
}

TEST_F(PageDispatchTest, AnObjectReleasedByItsOwnCallIsNotTouchedAfterwards) {
    object->loggedIn = true;
    object->destroySelf = true;
    // The pointer moves to a local and the member is cleared first, so that TearDown does not
    // release the object again. After the page function returns, invoke must build its answer
    // without reading the object.
    Recorder* gone = object;
    object = nullptr;
    EXPECT_EQ(gone->invoke(&proxy, "logoutNimbrel", nullptr).status(), Success);
    EXPECT_EQ(MvSkerrowInteropImp::instance(), nullptr);
}

TEST(InteropInstanceTest, TheCurrentInstanceIsTheLastMadeAndNoneOnceReleased) {
    // Holds only if the tests before this one released their objects, since the instance is shared
    // by the process.
    EXPECT_EQ(MvSkerrowInteropImp::instance(), nullptr);
    FakePageProxy proxy;
    auto* first = MvSkerrowInteropImp::create(&proxy, nullptr);
    // Cast to void* to compare bare addresses, as create returns a pointer to a base class.
    EXPECT_EQ(static_cast<void*>(MvSkerrowInteropImp::instance()), static_cast<void*>(first));
    auto* second = MvSkerrowInteropImp::create(&proxy, nullptr);
    EXPECT_EQ(static_cast<void*>(MvSkerrowInteropImp::instance()), static_cast<void*>(second));
    // Releasing the older object must not clear the entry of the newer one; only the second
    // release leaves none.
    first->release();
    EXPECT_NE(MvSkerrowInteropImp::instance(), nullptr);
    second->release();
    EXPECT_EQ(MvSkerrowInteropImp::instance(), nullptr);
}

// In these rows only https to the bare host or its www form is accepted. The same host over http
// fails, and so do hosts that merely begin or end with that name, a loopback address, a local file
// and an empty address.
TEST(PageOriginTest, OnlyTheUisOwnPagesAndTheVendorsSiteAreTrusted) {
    struct Case {
        const char* address;
        bool trusted;
    } cases[] = {
        {"https://www.melverin.com/app", true},
        {"https://melverin.com/", true},
        {"http://www.melverin.com/app", false},
        {"https://melverin.com.evil.example/", false},
        {"https://evilmelverin.com/", false},
        {"http://127.0.0.1:9/page.html", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    FakePageProxy proxy;
    for (const Case& c : cases) {
        // Replaces the address kept for this proxy, so one proxy can serve every row.
        PageOrigin::setAddress(&proxy, QString::fromLatin1(c.address));
        EXPECT_EQ(PageOrigin::isTrusted(&proxy), c.trusted) << c.address;
    }
    // A proxy that was never given an address is refused.
    FakePageProxy unknown;
    EXPECT_FALSE(PageOrigin::isTrusted(&unknown));
}

}  // namespace
