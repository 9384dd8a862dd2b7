#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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
    void handle(int connection);
    Reply answer(const Request& request, std::string& route, std::string& consumerKey, bool& signatureValid,
                 std::string& login);
    Reply issueTokens(const std::string& userId);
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
};
