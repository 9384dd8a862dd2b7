// The add-in's sign-in observer puts token news on the host's status bar.
#include "CThrenicApplication.h"
#include "WebServicesObserver.h"

#include <gtest/gtest.h>

// Calls the observer's notifications directly and reads the status text back from the
// application's main frame. Login, user, connection, server and refresh-failure news must leave
// the text alone, while the token refreshes and the discard each set their own.
TEST(AddInObserver, TokenNewsBecomeStatusTexts) {
    WebServicesObserver observer;
    CThrenicMainFrame* frame = CThrenicApplication::GetInstance()->GetMainFrame();
    // A known text first, so that a write by one of the silent notifications would show.
    frame->SetStatusText(L"before");
    observer.OnLoginChanged();
    observer.OnUserInfoChanged();
    observer.OnConnectionChanged();
    observer.OnAccessTokenRefreshFailed(3);
    observer.OnLoginExpired();
    observer.OnLoggedOut();
    observer.OnServerChanged();
    EXPECT_EQ(frame->statusText(), L"before") << "the other operations do nothing";
    EXPECT_TRUE(observer.OnQueryRefresh());
    observer.OnAccessTokenRefreshed();
    EXPECT_EQ(frame->statusText(), L"Web services access token refreshed");
    observer.OnOAuth2TokenRefreshed();
    EXPECT_EQ(frame->statusText(), L"Web services OAuth2 access token refreshed");
    observer.OnOAuth2TokenDiscarded();
    EXPECT_EQ(frame->statusText(), L"Web services OAuth2 access token discarded");
}
