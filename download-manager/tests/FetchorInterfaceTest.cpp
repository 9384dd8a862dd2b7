// What the public interface itself promises: error codes, the event record's
// two readings of its value, and the factory's handling of null.
#include "MvFetchor.h"

#include <gtest/gtest.h>

namespace {

TEST(FetchorInterfaceTest, ErrorCodesAreNoStates) {
    struct Case { uint32_t code; bool error; };
    const Case cases[] = {{0, false},          {0x20000000, false}, {0x20000004, false}, {0x20000008, false},
                          {0x25000001, true},  {0x250000FF, true},  {0x26000010, true},  {0x28000011, true},
                          {0x8001, false}};
    for (const Case& c : cases) EXPECT_EQ(Download::isErrorCode(c.code), c.error) << std::hex << c.code;
}

TEST(FetchorInterfaceTest, EventValueIsATextOrAnIdentifier) {
    const wchar_t* text = L"copied by whoever keeps it";
    const DownloadEvent withText = DownloadEvent::withText(nullptr, DownloadEventKind::information, text);
    EXPECT_TRUE(withText.carriesText());
    EXPECT_EQ(withText.text(), text);
    const DownloadEvent withId = DownloadEvent::withValue(nullptr, DownloadEventKind::information, FetchorMessage::downloadStarted);
    EXPECT_FALSE(withId.carriesText());
    EXPECT_EQ(withId.text(), nullptr);
    EXPECT_EQ(withId.value & 0xFFFF, 1001u);
}

TEST(FetchorInterfaceTest, DestroyIgnoresNull) {
    MvFetchor::destroy(static_cast<Log*>(nullptr));
    MvFetchor::destroy(static_cast<DownloadMgr*>(nullptr));
    MvFetchor::destroy(static_cast<Download*>(nullptr));
    MvFetchor::destroy(static_cast<DownloadRequest*>(nullptr));
    EXPECT_EQ(EventPublisher::getInstance(), EventPublisher::getInstance());
    EXPECT_EQ(DownloadRequestLog::getInstance(), DownloadRequestLog::getInstance());
    EXPECT_NE(DownloadRequestLog::getInstance()->getFilePath(), nullptr);
}

}  // namespace
