#include "WebServicesObserver.h"

#include "CThrenicApplication.h"

void WebServicesObserver::OnAccessTokenRefreshed() {
    CThrenicApplication::GetInstance()->GetMainFrame()->SetStatusText(L"Web services access token refreshed");
}

void WebServicesObserver::OnOAuth2TokenRefreshed() {
    CThrenicApplication::GetInstance()->GetMainFrame()->SetStatusText(L"Web services OAuth2 access token refreshed");
}

void WebServicesObserver::OnOAuth2TokenDiscarded() {
    CThrenicApplication::GetInstance()->GetMainFrame()->SetStatusText(L"Web services OAuth2 access token discarded");
}
