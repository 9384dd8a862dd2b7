// The interop object's page functions of sign-in, request signing, settings
// and folders.
#include "MvSkerrowInteropImp.h"

#include "CSettingsBridge.h"
#include "CWebServiceClient.h"
#include "Exception.h"
#include "InteropHooks.h"
#include "InteropLog.h"
#include "InteropText.h"
#include "JsonText.h"

#include <QUrl>

#include <vector>

using Melverin::BrowserComponents::Exception;
using Melverin::BrowserComponents::Unavailable;
using InteropText::utf8;
using InteropText::wide;

namespace {

CWebServiceClient& client() {
    CWebServiceClient* c = CWebServiceClient::instance();
    if (!c)
        throw Exception(Unavailable, nullptr);
    return *c;
}

[[noreturn]] void fail() {
    throw Exception(Unavailable, nullptr);
}

// Requests are signed with the user's credentials only for the vendor's own
// HTTPS addresses: melverin.com and its subdomains, no user part.
bool isVendorAddress(const char* url) {
    if (!url)
        return false;
    const QUrl u(QString::fromUtf8(url), QUrl::StrictMode);
    if (!u.isValid() || u.scheme() != QLatin1String("https") || !u.userInfo().isEmpty())
        return false;
    const QString host = u.host().toLower();
    return host == QLatin1String("melverin.com") || host.endsWith(QLatin1String(".melverin.com"));
}

}  // namespace

void MvSkerrowInteropImp::loginNimbrel(Proxy*) {
    InteropLog::debug("MvSkerrowInteropImp::loginNimbrel");
    CWebServiceClient& c = client();
    if (c.isLoggedIn())
        return;
    if (!c.login())
        fail();
}

void MvSkerrowInteropImp::logoutNimbrel(Proxy*) {
    InteropLog::debug("MvSkerrowInteropImp::logoutNimbrel");
    CWebServiceClient& c = client();
    if (!c.isLoggedIn())
        return;
    if (!c.logout())
        fail();
}

void MvSkerrowInteropImp::saveSettings(Proxy*, const char* settings) {
    InteropLog::debug("MvSkerrowInteropImp::saveSettings");
    // An empty text stores nothing.
    if (!settings || !*settings)
        return;
    if (!CSettingsBridge::saveSettingsJson(QByteArray(settings)))
        fail();
}

std::string MvSkerrowInteropImp::getSettings(Proxy*) {
    InteropLog::debug("MvSkerrowInteropImp::getSettings");
    return CSettingsBridge::getSettingsJson();
}

void MvSkerrowInteropImp::exportSettings(Proxy*) {
    InteropLog::debug("MvSkerrowInteropImp::exportSettings");
    if (!InteropHooks::instance().exportSettings())
        fail();
}

void MvSkerrowInteropImp::importSettings(Proxy*) {
    InteropLog::debug("MvSkerrowInteropImp::importSettings");
    if (!InteropHooks::instance().importSettings())
        fail();
}

MvSkerrow::ValidationResult MvSkerrowInteropImp::validateDirectory(Proxy*, const char* target, const char* path) {
    InteropLog::debug("MvSkerrowInteropImp::validateDirectory");
    MvSkerrow::ValidationResult result;
    std::wstring message;
    result.valid = InteropHooks::instance().validateFolder(wide(target), wide(path), message);
    if (!result.valid)
        result.errorString = utf8(message);
    return result;
}

std::string MvSkerrowInteropImp::selectDirectory(Proxy*, const char* target, const char* oldPath) {
    InteropLog::debug("MvSkerrowInteropImp::selectDirectory");
    std::wstring path;
    std::vector<std::wstring> messages;
    Json::Value out(Json::objectValue);
    if (InteropHooks::instance().selectFolder(wide(target), wide(oldPath), path, messages))
        out["newPath"] = utf8(path);
    else
        out["newPath"] = oldPath ? oldPath : "";
    Json::Value errors(Json::arrayValue);
    for (const std::wstring& m : messages)
        errors.append(utf8(m));
    out["errorsInBetween"] = errors;
    return Melverin::BrowserComponents::JsonText::compact(out);
}

bool MvSkerrowInteropImp::isLoggedIn(Proxy*) {
    InteropLog::debug("MvSkerrowInteropImp::isLoggedIn");
    CWebServiceClient* c = CWebServiceClient::instance();
    return c && c->isLoggedIn();
}

bool MvSkerrowInteropImp::isLoginInProgress(Proxy*) {
    InteropLog::debug("MvSkerrowInteropImp::isLoginInProgress");
    CWebServiceClient* c = CWebServiceClient::instance();
    return c && c->isLoginInProgress();
}

std::string MvSkerrowInteropImp::signRequest(Proxy*, const char* url, const char* parameters, int method,
                                             int parsingMode) {
    InteropLog::debug("MvSkerrowInteropImp::signRequest");
    if (!isVendorAddress(url))
        return std::string();
    // Only the library's own methods (GET, POST, PUT, DELETE) and parsing
    // modes (none, query) are handed on; any other number signs nothing.
    if (method < Melverin::WebServices::HttpGet || method > Melverin::WebServices::HttpDelete ||
        parsingMode < Melverin::WebServices::ParseNone || parsingMode > Melverin::WebServices::ParseQuery)
        return std::string();
    // The parameters: the members of a JSON object in byte order of their
    // names; texts as they are, null as the empty text, booleans as
    // "true"/"false". Any other value (or text) signs nothing.
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (parameters && *parameters) {
        Json::Value object;
        if (!Melverin::BrowserComponents::JsonText::parse(parameters, &object) || !object.isObject())
            return std::string();
        for (const std::string& name : object.getMemberNames()) {
            const Json::Value& v = object[name];
            std::string value;
            if (v.isString())
                value = v.asString();
            else if (v.isBool())
                value = v.asBool() ? "true" : "false";
            else if (!v.isNull())
                return std::string();
            pairs.emplace_back(QString::fromUtf8(name.data(), int(name.size())).toStdWString(),
                               QString::fromUtf8(value.data(), int(value.size())).toStdWString());
        }
    }
    std::vector<Melverin::WebServices::RequestParam> params;
    params.reserve(pairs.size());
    for (const auto& p : pairs)
        params.push_back({p.first.c_str(), p.second.c_str()});
    std::wstring signedUrl;
    CWebServiceClient* c = CWebServiceClient::instance();
    if (c)
        c->signRequest(wide(url), params.empty() ? nullptr : params.data(), int(params.size()),
                       Melverin::WebServices::HttpMethod(method), Melverin::WebServices::ParsingMode(parsingMode),
                       signedUrl);
    return utf8(signedUrl);
}

std::string MvSkerrowInteropImp::signUrl(Proxy*, const char* url, bool encoded) {
    InteropLog::debug("MvSkerrowInteropImp::signUrl");
    if (!isVendorAddress(url))
        fail();
    std::wstring signedUrl;
    if (!client().signUrlForBrowser(wide(url), encoded, signedUrl))
        fail();
    return utf8(signedUrl);
}

std::string MvSkerrowInteropImp::getUserProfile(Proxy*) {
    InteropLog::debug("MvSkerrowInteropImp::getUserProfile");
    std::wstring profile;
    if (!client().getUserInfo(profile))
        fail();
    return utf8(profile);
}
