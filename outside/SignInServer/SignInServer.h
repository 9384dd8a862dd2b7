#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace Json {
class Value;
}
struct ssl_st;
struct ssl_ctx_st;

// Stand-in for the maker's sign-in server: HTTP on 127.0.0.1, answering the
// requests of the sign-in library stand-in (wire format: SignInWire.h) from
// the files of one folder, read at every request:
//   config.json   {"consumerKey", "consumerSecret", "oauth2Key", "oauth2Secret",
//                  "tokenLifetime": seconds (default 3600)}
//   users.json    {"users": [{"login", "password", "userId", "userName", "email",
//                  "firstName", "lastName", "storageTotal", "storageUsed",
//                  "entitlements": [{"id", "productLineCode", "name", "expires"}]}]}
//   userinfo-<userId>.xml   the user's document as it is (else one is made
//                  from "entitlements": <UserInfo><EntitlementList><Entitlement .../>)
//   <route>.status, <route>.body   answer the route (login, refresh, userinfo,
//                  oauth2) with this status and body instead
//   received.jsonl written: one JSON line per request: method, path, route,
//                  consumerKey, signatureValid, login (sign-ins), status.
//                  Passwords, tokens and secrets are never written.
//   <route>.delivery   how the answer's body is sent: "chunked" (chunked
//                  transfer coding, in small pieces), "stall" (the head and
//                  half of the body, then nothing for up to 60 s), "endless"
//                  (a chunked body that never ends); otherwise whole, with
//                  Content-Length.
// OAuth2 token validation (route "validate"): POST /authentication/v1/validate
// with the form body client_id, client_secret, token. config.json gives the
// known clients, "validationClients": {"<client id>": "<client secret>"}, the
// client the OAuth2 tokens are issued for, "oauth2ClientId", and their scope,
// "oauth2Scope" (default "data:read"), and their lifetime in seconds,
// "oauth2Lifetime" (default "tokenLifetime"). An unknown client or a wrong secret gets
// 401 {"error":"invalid_client"}; an unknown or expired token, or one issued
// for another client, 401 {"error":"invalid_token"}; else 200 with the token's
// data both at the top level and inside "access_token": scope, expires_in,
// client_id, quoridid (the user id), firstname, lastname.
// With startTls the same routes are also served over HTTPS.
// A request whose consumer key is not the configured one, or whose signature
// does not verify under its secret, gets 401 {"error":"invalid_signature"}.
// Wrong credentials get 401 {"error":"invalid_grant"}, an unknown or expired
// token 401 {"error":"invalid_token"}. One connection at a time, each
// answered and closed.
class SignInServer {
public:
    explicit SignInServer(std::string folder);
    ~SignInServer();
    SignInServer(const SignInServer&) = delete;
    SignInServer& operator=(const SignInServer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port) and serves on a thread of
    // its own. False when it cannot listen.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return m_port; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Also listens for HTTPS on 127.0.0.1:port (0: any free port) with the
    // certificate chain and key of the PEM files, sharing the state (tokens,
    // folder) of the plain listener. Call after start(). False when the
    // certificate cannot be loaded or the port cannot be bound.
    bool startTls(const std::string& certificateChainFile, const std::string& keyFile, uint16_t port = 0);
    uint16_t tlsPort() const { return m_tlsPort; }
    std::string tlsBaseUrl() const { return "https://127.0.0.1:" + std::to_string(m_tlsPort); }

    // One answer (public for the helpers that build them).
    struct Reply {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
    };

private:
    struct Request {
        std::string method, path, body;
        std::map<std::string, std::string> headers;  // names in lower case
    };
    struct Session {
        std::string userId;
        int64_t expiry = 0;
    };

    void serve();
    void handle(int connection, struct ssl_st* tls);
    Reply answer(const Request& request, std::string& route, std::string& consumerKey, bool& signatureValid,
                 std::string& login);
    Reply issueTokens(const std::string& userId);
    Reply validate(const std::string& form, const Json::Value& config);
    void record(const std::string& line);
    std::string readText(const std::string& name) const;

    std::string m_folder;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, Session> m_accessTokens;
    std::map<std::string, std::string> m_refreshTokens;  // refresh token -> user id
    struct OAuth2Token {
        std::string userId, client, scope;
        int64_t expiry = 0;
    };
    std::map<std::string, OAuth2Token> m_oauth2Tokens;
    std::atomic<int> m_tlsListener{-1};
    uint16_t m_tlsPort = 0;
    struct ssl_ctx_st* m_tlsContext = nullptr;
};
