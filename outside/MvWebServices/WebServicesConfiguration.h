#pragma once

#include <string>

namespace Melverin {
namespace WebServices {

// What the library needs to talk to one server environment.
class WebServicesConfiguration {
public:
    void SetServer(int server) { m_server = server; }
    void SetConsumerKey(const wchar_t* v) { m_consumerKey = v ? v : L""; }
    void SetConsumerSecret(const wchar_t* v) { m_consumerSecret = v ? v : L""; }
    void SetOAuth2ConsumerKey(const wchar_t* v) { m_oauth2Key = v ? v : L""; }
    void SetOAuth2ConsumerSecret(const wchar_t* v) { m_oauth2Secret = v ? v : L""; }
    void SetOAuth2AccessTokenScope(const wchar_t* v) { m_oauth2Scope = v ? v : L""; }
    void SetProductLineCode(const wchar_t* v) { m_productLineCode = v ? v : L""; }
    void SetZelRelease(const wchar_t* v) { m_zelRelease = v ? v : L""; }
    void SetZelMaster(const wchar_t* v) { m_zelMaster = v ? v : L""; }
    void SetZelBuild(const wchar_t* v) { m_zelBuild = v ? v : L""; }
    void SetFeatureName(const wchar_t* v) { m_featureName = v ? v : L""; }
    void SetFeatureVersion(const wchar_t* v) { m_featureVersion = v ? v : L""; }

    int server() const { return m_server; }
    const std::wstring& consumerKey() const { return m_consumerKey; }
    const std::wstring& consumerSecret() const { return m_consumerSecret; }
    const std::wstring& oauth2Key() const { return m_oauth2Key; }
    const std::wstring& oauth2Secret() const { return m_oauth2Secret; }
    const std::wstring& oauth2Scope() const { return m_oauth2Scope; }
    const std::wstring& productLineCode() const { return m_productLineCode; }

private:
    int m_server = 0;
    std::wstring m_consumerKey, m_consumerSecret, m_oauth2Key, m_oauth2Secret, m_oauth2Scope, m_productLineCode,
        m_zelRelease, m_zelMaster, m_zelBuild, m_featureName, m_featureVersion;
};

}  // namespace WebServices
}  // namespace Melverin
