#include "SignInWire.h"

#include <json/json.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <sstream>

namespace SignInWire {
namespace {

bool parseObject(const std::string& body, Json::Value& root, std::string& error) {
    if (body.size() > MaxBodyBytes) {
        error = "the reply is too large";
        return false;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 64;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string parseErrors;
    bool parsed = false;
    try {
        parsed = reader->parse(body.data(), body.data() + body.size(), &root, &parseErrors);
    } catch (const Json::Exception&) {
        parsed = false;  // nested deeper than the stack limit
    }
    if (!parsed) {
        error = "the reply is not JSON";
        return false;
    }
    if (!root.isObject()) {
        error = "the reply is not a JSON object";
        return false;
    }
    return true;
}

bool text(const Json::Value& root, const char* name, bool required, std::string& out, std::string& error) {
    const Json::Value& v = root[name];
    if (v.isNull() && !required) return true;
    if (!v.isString() || (required && v.asString().empty())) {
        error = std::string("the reply has no usable \"") + name + "\"";
        return false;
    }
    out = v.asString();
    if (out.size() > MaxFieldBytes) {
        error = std::string("the reply's \"") + name + "\" is too long";
        return false;
    }
    return true;
}

bool token(const Json::Value& root, const char* name, std::string& out, std::string& error) {
    if (!text(root, name, true, out, error)) return false;
    for (unsigned char c : out) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '\\') {
            error = std::string("the reply's \"") + name + "\" holds characters a token cannot have";
            return false;
        }
    }
    return true;
}

bool number(const Json::Value& root, const char* name, bool required, int64_t min, int64_t max, int64_t& out,
            std::string& error) {
    const Json::Value& v = root[name];
    if (v.isNull() && !required) return true;
    if (!v.isIntegral() || !v.isInt64() || v.asInt64() < min || v.asInt64() > max) {
        error = std::string("the reply has no usable \"") + name + "\"";
        return false;
    }
    out = v.asInt64();
    return true;
}

constexpr int64_t kTenYears = 10LL * 366 * 24 * 3600;

}  // namespace

std::string sign(const std::string& secret, const std::string& method, const std::string& path, const std::string& body) {
    const std::string message = method + "\n" + path + "\n" + body;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), mac, static_cast<int>(length));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool sameSignature(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool parseTokenReply(const std::string& body, TokenReply& out, std::string& error) {
    Json::Value root;
    TokenReply r;
    if (!parseObject(body, root, error) || !text(root, "userId", true, r.userId, error) ||
        !text(root, "userName", false, r.userName, error) || !text(root, "email", false, r.email, error) ||
        !text(root, "firstName", false, r.firstName, error) || !text(root, "lastName", false, r.lastName, error) ||
        !token(root, "accessToken", r.accessToken, error) || !token(root, "refreshToken", r.refreshToken, error) ||
        !number(root, "expiresIn", true, 1, kTenYears, r.expiresIn, error) ||
        !number(root, "storageTotal", false, 0, INT64_MAX, r.storageTotal, error) ||
        !number(root, "storageUsed", false, 0, INT64_MAX, r.storageUsed, error))
        return false;
    out = r;
    return true;
}

bool parseOAuth2Reply(const std::string& body, OAuth2Reply& out, std::string& error) {
    Json::Value root;
    OAuth2Reply r;
    std::string type;
    if (!parseObject(body, root, error) || !token(root, "access_token", r.accessToken, error) ||
        !number(root, "expires_in", true, 1, kTenYears, r.expiresIn, error) ||
        !text(root, "token_type", true, type, error))
        return false;
    if (type != "Bearer" && type != "bearer") {
        error = "the reply's token type is not Bearer";
        return false;
    }
    out = r;
    return true;
}

bool parseErrorReply(const std::string& body, ErrorReply& out) {
    Json::Value root;
    std::string error;
    ErrorReply r;
    if (!parseObject(body, root, error) || !text(root, "error", true, r.error, error) ||
        !text(root, "message", false, r.message, error))
        return false;
    out = r;
    return true;
}

std::string jsonObject(std::initializer_list<std::pair<const char*, std::string>> members) {
    Json::Value root(Json::objectValue);
    for (const auto& m : members) root[m.first] = m.second;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

}  // namespace SignInWire
