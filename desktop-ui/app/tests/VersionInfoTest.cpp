// The UI's version bookkeeping in its settings.
#include "CMvSkerrowApp.h"
#include "CNotificationCache.h"
#include "CSkerrowSettings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct Case {
    const wchar_t* previous;
    const wchar_t* showTour;  // expected State/ShowTour afterwards
    bool notified;            // the SelfUpdate notification was cached
};
}  // namespace

TEST(VersionInfoTest, TheTourReturnsForVersionsNumericallyBelow7054154) {
    const Case cases[] = {
        {L"", L"true", false},                 // first run
        {L"7.0.7.232", L"false", false},       // unchanged
        {L"7.0.10.1", L"false", true},         // above 7.0.5.154 as numbers
        {L"7.0.5.154", L"false", true},
        {L"7.0.5.99", L"true", true},          // below as numbers, above as text
        {L"6.9.9.9", L"true", true},
        {L"10.0.0.0", L"false", true},
        {L"garbage", L"true", true},           // unreadable counts as older
    };
    for (const Case& c : cases) {
        CSkerrowSettings::initialize();
        CNotificationCache::initialize();
        CNotificationCache::instance()->clear();
        ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"State/ShowTour", L"false"));
        if (*c.previous)
            ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"General/AppVersion", c.previous));
        else
            CSkerrowSettings::instance()->setValue(L"General/AppVersion", L"");
        CMvSkerrowApp app;
        app.UpdateVersionInfo();
        std::wstring tour, version;
        CSkerrowSettings::instance()->getValue(L"State/ShowTour", tour);
        CSkerrowSettings::instance()->getValue(L"General/AppVersion", version);
        EXPECT_EQ(tour, c.showTour) << c.previous;
        EXPECT_EQ(version, L"7.0.7.232") << c.previous;
        EXPECT_EQ(app.identity().previousProductVersion, c.previous);
        std::vector<std::string> texts;
        CNotificationCache::instance()->getAll(texts);
        EXPECT_EQ(texts == std::vector<std::string>{"{\"SelfUpdate\":true}\n"}, c.notified) << c.previous;
        CNotificationCache::uninitialize();
        CSkerrowSettings::uninitialize();
    }
}
