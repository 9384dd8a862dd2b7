// Replies of the sign-in server: the token, OAuth2 and error replies the
// sign-in library parses, and the user's document whose entitlements the UI
// library reads. The same bytes go to each parser.
#include "CEntitlementList.h"
#include "SignInWire.h"

#include <QString>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::string error;
    SignInWire::TokenReply token;
    SignInWire::parseTokenReply(body, token, error);
    SignInWire::OAuth2Reply oauth2;
    SignInWire::parseOAuth2Reply(body, oauth2, error);
    SignInWire::ErrorReply failure;
    SignInWire::parseErrorReply(body, failure);

    std::vector<CEntitlementList::Entitlement> entitlements;
    std::wstring reason;
    CEntitlementList::parse(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())).toStdWString(),
                            entitlements, reason);
    return 0;
}
