#include "SignInServer.h"

#include "SignInWire.h"

#include <json/json.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

constexpr size_t kMaxHead = 64 * 1024;

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool parseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject();
    } catch (const Json::Exception&) {
        return false;  // nested deeper than the stack limit
    }
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string randomToken() {
    unsigned char bytes[24];
    RAND_bytes(bytes, sizeof bytes);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

SignInServer::Reply error(int status, const char* word, const char* message) {
    Json::Value body(Json::objectValue);
    body["error"] = word;
    body["message"] = message;
    return {status, "application/json", compact(body)};
}

}  // namespace

SignInServer::SignInServer(std::string folder) : m_folder(std::move(folder)) {}

SignInServer::~SignInServer() { stop(); }

bool SignInServer::start(uint16_t port) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) return false;
    const int yes = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listener);
        m_listener = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_running = true;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void SignInServer::stop() {
    if (!m_running.exchange(false)) return;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
    m_listener = -1;
}

void SignInServer::serve() {
    while (m_running) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        handle(connection);
        ::close(connection);
    }
}

void SignInServer::handle(int connection) {
    timeval timeout{5, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string data;
    char buffer[8192];
    size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxHead) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<size_t>(n));
    }
    if (headEnd == std::string::npos) return;
    Request request;
    std::istringstream head(data.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    std::string version;
    first >> request.method >> request.path >> version;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[lower(line.substr(0, colon))] = value;
    }
    size_t contentLength = 0;
    const auto cl = request.headers.find("content-length");
    if (cl != request.headers.end()) contentLength = std::strtoul(cl->second.c_str(), nullptr, 10);
    if (contentLength > SignInWire::MaxBodyBytes) return;
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < contentLength) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.body.append(buffer, static_cast<size_t>(n));
    }
    request.body.resize(contentLength);

    std::string route, consumerKey, login;
    bool signatureValid = false;
    const Reply reply = answer(request, route, consumerKey, signatureValid, login);
    Json::Value entry(Json::objectValue);
    entry["method"] = request.method;
    entry["path"] = request.path;
    entry["route"] = route;
    entry["consumerKey"] = consumerKey;
    entry["signatureValid"] = signatureValid;
    if (!login.empty()) entry["login"] = login;
    entry["status"] = reply.status;
    record(compact(entry));
    std::ostringstream out;
    out << "HTTP/1.1 " << reply.status << ' ' << reason(reply.status) << "\r\nContent-Type: " << reply.contentType
        << "\r\nContent-Length: " << reply.body.size() << "\r\nConnection: close\r\n\r\n"
        << reply.body;
    sendAll(connection, out.str());
}

std::string SignInServer::readText(const std::string& name) const {
    std::ifstream file(m_folder + "/" + name, std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void SignInServer::record(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::ofstream file(m_folder + "/received.jsonl", std::ios::app | std::ios::binary);
    file << line << '\n';
}

SignInServer::Reply SignInServer::issueTokens(const std::string& userId) {
    Json::Value config, users;
    parseJson(readText("config.json"), config);
    parseJson(readText("users.json"), users);
    const int64_t lifetime = config.get("tokenLifetime", 3600).asInt64();
    Json::Value user;
    for (const Json::Value& u : users["users"])
        if (u["userId"].asString() == userId) user = u;
    Json::Value body(Json::objectValue);
    for (const char* field : {"userId", "userName", "email", "firstName", "lastName"}) body[field] = user[field].asString();
    body["userId"] = userId;
    body["storageTotal"] = user.get("storageTotal", 0).asInt64();
    body["storageUsed"] = user.get("storageUsed", 0).asInt64();
    const std::string access = randomToken(), refresh = randomToken();
    body["accessToken"] = access;
    body["refreshToken"] = refresh;
    body["expiresIn"] = static_cast<Json::Int64>(lifetime);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accessTokens[access] = {userId, now() + lifetime};
    m_refreshTokens[refresh] = userId;
    return {200, "application/json", compact(body)};
}

SignInServer::Reply SignInServer::answer(const Request& request, std::string& route, std::string& consumerKey,
                                         bool& signatureValid, std::string& login) {
    const std::string path = request.path.substr(0, request.path.find('?'));
    if (path == "/signin/login") route = "login";
    else if (path == "/signin/refresh") route = "refresh";
    else if (path == "/signin/userinfo") route = "userinfo";
    else if (path == "/oauth2/token") route = "oauth2";
    else return error(404, "not_found", "no such route");

    Json::Value config;
    parseJson(readText("config.json"), config);
    const bool oauth2 = route == "oauth2";
    const std::string key = config[oauth2 ? "oauth2Key" : "consumerKey"].asString();
    const std::string secret = config[oauth2 ? "oauth2Secret" : "consumerSecret"].asString();
    const auto header = [&](const char* name) {
        const auto it = request.headers.find(name);
        return it == request.headers.end() ? std::string() : it->second;
    };
    consumerKey = header("x-consumer-key");
    signatureValid = !key.empty() && consumerKey == key &&
                     SignInWire::sameSignature(header("x-signature"),
                                               SignInWire::sign(secret, request.method, path, request.body));
    Json::Value body;
    parseJson(request.body, body);
    if (route == "login") login = body["login"].asString();

    const std::string status = readText(route + ".status");
    if (!status.empty()) return {std::atoi(status.c_str()), "application/json", readText(route + ".body")};
    if (!signatureValid) return error(401, "invalid_signature", "The request is not signed for this server.");

    if (route == "login") {
        Json::Value users;
        parseJson(readText("users.json"), users);
        for (const Json::Value& u : users["users"]) {
            if (u["login"].asString() == login && !login.empty() && u["password"].asString() == body["password"].asString())
                return issueTokens(u["userId"].asString());
        }
        return error(401, "invalid_grant", "The user name or password is not correct.");
    }
    if (route == "refresh") {
        std::string userId;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_refreshTokens.find(body["refreshToken"].asString());
            if (it == m_refreshTokens.end()) return error(401, "invalid_token", "The sign-in is no longer valid.");
            userId = it->second;
            m_refreshTokens.erase(it);
        }
        return issueTokens(userId);
    }
    const std::string bearer = route == "userinfo" ? header("authorization") : "Bearer " + body["access_token"].asString();
    std::string userId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = bearer.rfind("Bearer ", 0) == 0 ? m_accessTokens.find(bearer.substr(7)) : m_accessTokens.end();
        if (it == m_accessTokens.end() || it->second.expiry <= now())
            return error(401, "invalid_token", "The access token is not valid.");
        userId = it->second.userId;
    }
    if (route == "oauth2") {
        Json::Value reply(Json::objectValue);
        reply["access_token"] = randomToken();
        reply["expires_in"] = static_cast<Json::Int64>(config.get("tokenLifetime", 3600).asInt64());
        reply["token_type"] = "Bearer";
        return {200, "application/json", compact(reply)};
    }
    const std::string own = readText("userinfo-" + userId + ".xml");
    if (!own.empty()) return {200, "application/xml", own};
    Json::Value users;
    parseJson(readText("users.json"), users);
    std::string xml = "<UserInfo userId=\"" + xmlEscaped(userId) + "\"><EntitlementList>";
    for (const Json::Value& u : users["users"]) {
        if (u["userId"].asString() != userId) continue;
        for (const Json::Value& e : u["entitlements"])
            xml += "<Entitlement id=\"" + xmlEscaped(e["id"].asString()) + "\" productLineCode=\"" +
                   xmlEscaped(e["productLineCode"].asString()) + "\" name=\"" + xmlEscaped(e["name"].asString()) +
                   "\" expires=\"" + xmlEscaped(e["expires"].asString()) + "\"/>";
    }
    xml += "</EntitlementList></UserInfo>";
    return {200, "application/xml", xml};
}
