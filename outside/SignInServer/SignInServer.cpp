/*
 * Runs a small HTTP and HTTPS sign-in service on the loopback address, driven by the files of one
 * folder that are read again for every request. One thread polls both listeners and takes each
 * connection through reading, answering, logging and sending before it accepts the next. The
 * answering step checks the signature, then issues or looks up tokens kept in three in-memory maps
 * under one mutex. Files can override a route's answer or the way its body is delivered. start()
 * must succeed before startTls(), and stop() joins the thread before it releases what the thread
 * uses.
 */
#include "SignInServer.h"

#include "SignInWire.h"

#include <json/json.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <chrono>

namespace {

// Checked before each read rather than after it, so a head may overshoot by up to one 8192-byte
// buffer and still be accepted if its blank line arrives in that read.
constexpr size_t kMaxHead = 64 * 1024;

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Succeeds only when the text is a JSON object; arrays, bare values and empty text give false.
// Most callers ignore the result and rely on lookups in a value that stayed null giving empty
// strings or their defaults, which is how a missing file is tolerated.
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

// The empty indentation keeps the result on a single line, which record() depends on for its
// one-line-per-request log; line breaks inside strings come out escaped.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Turns 24 random bytes into 48 hex digits, high half first: the byte 0xa7 becomes "a7". Access,
// refresh and OAuth2 tokens all come from here and serve as map keys.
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

// Works in one pass over the input, so the ampersands it inserts are not escaped again. Single
// quotes stay as they are, which suits only attributes written in double quotes, as answer()
// writes them.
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

// One accepted connection, plain or TLS.
struct Connection {
    // Borrowed, like the TLS object: serve() closes the descriptor and frees the session after
    // handle() returns, so this struct must not outlive that call.
    int fd = -1;
    SSL* tls = nullptr;
    // A result of zero or less means the peer closed, an error occurred or the 5-second receive
    // timeout set in serve() ran out; callers treat these alike and give up.
    ssize_t read(char* buffer, size_t size) {
        if (tls) return SSL_read(tls, buffer, static_cast<int>(size));
        return ::recv(fd, buffer, size, 0);
    }
    // Loops because one write may take only part of the data. False means the connection is of no
    // further use, and some of the data may already have gone out.
    bool sendAll(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL makes send return an error when the client has gone, instead of raising
            // SIGPIPE, which would end the process by default.
            const ssize_t n = tls ? SSL_write(tls, data.data() + sent, static_cast<int>(data.size() - sent))
                                  : ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
};

// Frames one piece for chunked transfer coding, with its length in hex: 7 bytes start with "7",
// 16384 bytes with "4000". The piece must not be empty, since a zero length marks the end of the
// body.
std::string chunk(const std::string& piece) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return size + piece + "\r\n";
}

// The value of name in an application/x-www-form-urlencoded body.
std::string formValue(const std::string& body, const std::string& name) {
    // The first item with the name wins, and names are compared without decoding. In
    // "a=1&b=x%2By+z", asking for b finds the raw value "x%2By+z" and returns "x+y z". A missing
    // name and an empty value both give an empty string.
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string item = body.substr(start, end - start);
        const size_t equals = item.find('=');
        if (item.substr(0, equals) == name) {
            const std::string raw = equals == std::string::npos ? std::string() : item.substr(equals + 1);
            std::string out;
            for (size_t i = 0; i < raw.size(); ++i) {
                // A percent sign without two hex digits after it is kept literally, so malformed
                // input never reaches std::stoi, which would throw.
                if (raw[i] == '+') out += ' ';
                else if (raw[i] == '%' && i + 2 < raw.size() + 0 && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                         std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                    out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else out += raw[i];
            }
            return out;
        }
        start = end + 1;
    }
    return {};
}

// The fallback matters because a .status file can set a number that is not in this list; the
// status line then still has some text after it.
const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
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

// stop() joins the thread; destroying a std::thread that is still joinable would terminate the
// process.
SignInServer::~SignInServer() { stop(); }

// On failure everything is undone here, because m_running is still false and stop() would
// therefore return without closing the listener.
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
    // Read back from the socket, since a requested port of 0 leaves the choice to the system.
    m_port = ntohs(address.sin_port);
    // Must be set before the thread starts, or serve() could see false and leave its loop at once.
    m_running = true;
    m_thread = std::thread([this] { serve(); });
    return true;
}

// Works on local variables until every step has succeeded, so a failure leaves the members
// untouched and the call can be repeated. It refuses when the server is not running or already has
// a TLS listener.
bool SignInServer::startTls(const std::string& certificateChainFile, const std::string& keyFile, uint16_t port) {
    if (!m_running || m_tlsListener >= 0) return false;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, certificateChainFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        return false;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        SSL_CTX_free(context);
        return false;
    }
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        SSL_CTX_free(context);
        return false;
    }
    m_tlsPort = ntohs(address.sin_port);
    m_tlsContext = context;
    // Stored last on purpose: the atomic store publishes the context set just before it, so once
    // serve() sees this descriptor it can also use m_tlsContext.
    m_tlsListener = listener;  // the serving thread picks it up from here on
    return true;
}

void SignInServer::stop() {
    // The exchange lets only the first call after a start go on, so calling stop() again, or
    // before start(), does nothing.
    if (!m_running.exchange(false)) return;
    // The join comes before any closing because the thread may still be polling the listeners or
    // using the TLS context. It can have to wait for the connection in progress.
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
    m_listener = -1;
    if (m_tlsListener >= 0) ::close(m_tlsListener);
    m_tlsListener = -1;
    SSL_CTX_free(m_tlsContext);
    m_tlsContext = nullptr;
}

void SignInServer::serve() {
    while (m_running) {
        // Built anew on each pass so that a TLS listener added while running is noticed; until
        // then its descriptor is -1 and only the first entry is polled.
        pollfd p[2] = {{m_listener, POLLIN, 0}, {m_tlsListener.load(), POLLIN, 0}};
        const nfds_t count = p[1].fd >= 0 ? 2 : 1;
        // The 100 ms limit bounds how long an idle thread takes to notice stop() or a new TLS
        // listener. Timeouts and interrupted polls simply go round again.
        if (::poll(p, count, 100) <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            const int connection = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // With a single serving thread, a client that connects and sends nothing would block
            // all others; these limits end each blocking read or write after 5 seconds. They also
            // cover the TLS handshake.
            timeval timeout{5, 0};
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            if (i == 1) {
                SSL* tls = SSL_new(m_tlsContext);
                SSL_set_fd(tls, connection);
                if (SSL_accept(tls) == 1) {
                    handle(connection, tls);
                    SSL_shutdown(tls);
                }
                SSL_free(tls);
            } else {
                handle(connection, nullptr);
            }
            ::close(connection);
        }
    }
}

// Reads one request, has answer() decide the reply, logs it and sends it in the chosen manner. A
// request that is cut off, too large or without a complete head is dropped with neither an answer
// nor a log line.
void SignInServer::handle(int fd, SSL* tls) {
    Connection connection{fd, tls};
    std::string data;
    char buffer[8192];
    size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxHead) {
        const ssize_t n = connection.read(buffer, sizeof buffer);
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
        // When the value is all spaces the search gives npos, and erasing that many characters
        // leaves it empty as intended.
        value.erase(0, value.find_first_not_of(' '));
        // Lower-case keys let answer() look headers up by one fixed spelling. If a header is
        // repeated, the last one counts.
        request.headers[lower(line.substr(0, colon))] = value;
    }
    size_t contentLength = 0;
    const auto cl = request.headers.find("content-length");
    if (cl != request.headers.end()) contentLength = std::strtoul(cl->second.c_str(), nullptr, 10);
    if (contentLength > SignInWire::MaxBodyBytes) return;
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < contentLength) {
        const ssize_t n = connection.read(buffer, sizeof buffer);
        if (n <= 0) return;
        request.body.append(buffer, static_cast<size_t>(n));
    }
    // Cuts off bytes received beyond the declared length, so the signature is checked over exactly
    // the declared body. Without a Content-Length header the body becomes empty.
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
    // Logged before anything is sent, so a client that has its answer can already find the line in
    // the file.
    record(compact(entry));
    std::string delivery = route.empty() ? std::string() : readText(route + ".delivery");
    // Allows a trailing line break in the file. For empty or blank text the search gives npos, and
    // npos + 1 wraps to 0, which erases everything.
    delivery.erase(delivery.find_last_not_of(" \r\n\t") + 1);
    std::ostringstream out;
    out << "HTTP/1.1 " << reply.status << ' ' << reason(reply.status) << "\r\nContent-Type: " << reply.contentType;
    if (delivery == "chunked" || delivery == "endless") {
        out << "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        if (!connection.sendAll(out.str())) return;
        if (delivery == "endless") {
            const std::string piece = chunk(std::string(16384, 'x'));
            // Ends when stop() clears the flag or a send fails, which includes a client that stops
            // reading for longer than the send timeout.
            while (m_running && connection.sendAll(piece)) {
            }
            return;
        }
        // Pieces of 7 bytes make the client reassemble the body: 16 bytes go out as 7, 7 and 2. An
        // empty body skips the loop and sends only the terminating chunk.
        for (size_t at = 0; at < reply.body.size(); at += 7)
            if (!connection.sendAll(chunk(reply.body.substr(at, 7)))) return;
        connection.sendAll("0\r\n\r\n");
        return;
    }
    out << "\r\nContent-Length: " << reply.body.size() << "\r\nConnection: close\r\n\r\n";
    if (delivery == "stall") {
        // The head announces the full length but only half follows, 50 of 101 bytes for example.
        // The wait is 600 steps of 100 ms, split up so that stop() is noticed; no other connection
        // is served meanwhile.
        if (!connection.sendAll(out.str() + reply.body.substr(0, reply.body.size() / 2))) return;
        for (int i = 0; i < 600 && m_running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    connection.sendAll(out.str() + reply.body);
}

// A file that is missing and one that is empty both give an empty string, which callers take as
// "not configured".
std::string SignInServer::readText(const std::string& name) const {
    std::ifstream file(m_folder + "/" + name, std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream is closed on return, so the line is flushed by then. It takes m_mutex, so it must not
// be called with that mutex held.
void SignInServer::record(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::ofstream file(m_folder + "/received.jsonl", std::ios::app | std::ios::binary);
    file << line << '\n';
}

// Builds the sign-in answer and registers a fresh access and refresh token. It locks m_mutex
// itself, and the mutex is not recursive, so callers must have released it.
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
    // Written again after the loop so that the id is right even when the user is no longer in
    // users.json; the other text fields are then empty and the storage numbers 0.
    body["userId"] = userId;
    body["storageTotal"] = user.get("storageTotal", 0).asInt64();
    body["storageUsed"] = user.get("storageUsed", 0).asInt64();
    const std::string access = randomToken(), refresh = randomToken();
    body["accessToken"] = access;
    body["refreshToken"] = refresh;
    body["expiresIn"] = static_cast<Json::Int64>(lifetime);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A token counts as expired once expiry <= now(): issued at 1000 with a lifetime of 3600, it
    // works at 4599 and is refused at 4600. A lifetime of 0 gives a token that is expired from the
    // start. Refresh tokens carry no expiry.
    m_accessTokens[access] = {userId, now() + lifetime};
    m_refreshTokens[refresh] = userId;
    return {200, "application/json", compact(body)};
}

// Fills the output parameters as it goes, so handle() can log them even when the request is
// refused early. For an unknown path the route stays empty, which also makes handle() skip the
// delivery file.
SignInServer::Reply SignInServer::answer(const Request& request, std::string& route, std::string& consumerKey,
                                         bool& signatureValid, std::string& login) {
    const std::string path = request.path.substr(0, request.path.find('?'));
    if (path == "/signin/login") route = "login";
    else if (path == "/signin/refresh") route = "refresh";
    else if (path == "/signin/userinfo") route = "userinfo";
    else if (path == "/oauth2/token") route = "oauth2";
    else if (path == "/authentication/v1/validate") route = "validate";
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
    // The test for an empty key matters: without a configured key, a request lacking the header
    // would otherwise compare equal. The signature covers the path without its query string.
    signatureValid = !key.empty() && consumerKey == key &&
                     SignInWire::sameSignature(header("x-signature"),
                                               SignInWire::sign(secret, request.method, path, request.body));
    Json::Value body;
    parseJson(request.body, body);
    if (route == "login") login = body["login"].asString();

    // Comes before the signature check, so a prepared answer is given to unsigned requests too,
    // while signatureValid has already been worked out for the log.
    const std::string status = readText(route + ".status");
    if (!status.empty()) return {std::atoi(status.c_str()), "application/json", readText(route + ".body")};
    // Also ahead of the signature check, because this route identifies its caller by the client id
    // and secret in the form body.
    if (route == "validate") return validate(request.body, config);
    if (!signatureValid) return error(401, "invalid_signature", "The request is not signed for this server.");

    if (route == "login") {
        Json::Value users;
        parseJson(readText("users.json"), users);
        for (const Json::Value& u : users["users"]) {
            // An empty login is refused explicitly, since a user entry without a login would read
            // as empty as well and match.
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
            // Each refresh token works once: it is removed here and issueTokens() hands out a new
            // pair. The enclosing scope releases the mutex before that call, which would otherwise
            // deadlock.
            m_refreshTokens.erase(it);
        }
        return issueTokens(userId);
    }
    // Brings both remaining routes to one form: userinfo sends the token in a header, oauth2 in
    // the JSON body. A body token "ab12" becomes "Bearer ab12", and the lookup strips the
    // 7-character prefix again.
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
        const std::string token = randomToken();
        // Falls back in steps: oauth2Lifetime, then tokenLifetime, then 3600 seconds.
        const int64_t lifetime = config.get("oauth2Lifetime", config.get("tokenLifetime", 3600)).asInt64();
        reply["access_token"] = token;
        reply["expires_in"] = static_cast<Json::Int64>(lifetime);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Client and scope are stored with the token as configured now, so validate() judges
            // it by these values even if config.json changes later.
            m_oauth2Tokens[token] = {userId, config["oauth2ClientId"].asString(),
                                     config.get("oauth2Scope", "data:read").asString(), now() + lifetime};
        }
        reply["token_type"] = "Bearer";
        return {200, "application/json", compact(reply)};
    }
    const std::string own = readText("userinfo-" + userId + ".xml");
    if (!own.empty()) return {200, "application/xml", own};
    Json::Value users;
    parseJson(readText("users.json"), users);
    // A user who is not in users.json still gets a well-formed document, with an empty entitlement
    // list.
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

// Checks the caller first, then the token, then that the token belongs to this caller, so an
// unknown client learns nothing about tokens. The object test must precede isMember(), which
// jsoncpp does not allow on other kinds of value.
SignInServer::Reply SignInServer::validate(const std::string& form, const Json::Value& config) {
    const std::string client = formValue(form, "client_id");
    const Json::Value& clients = config["validationClients"];
    if (client.empty() || !clients.isObject() || !clients.isMember(client) ||
        clients[client].asString() != formValue(form, "client_secret"))
        return error(401, "invalid_client", "The client is not known.");
    OAuth2Token token;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_oauth2Tokens.find(formValue(form, "token"));
        if (it == m_oauth2Tokens.end() || it->second.expiry <= now())
            return error(401, "invalid_token", "The token is not valid.");
        // Copied so that the mutex can be released before the file is read and the reply built.
        token = it->second;
    }
    if (token.client != client) return error(401, "invalid_token", "The token was issued for another client.");
    Json::Value users;
    parseJson(readText("users.json"), users);
    Json::Value data(Json::objectValue);
    data["scope"] = token.scope;
    // The clock is read a second time here and may have passed the expiry since the check above,
    // hence the lower bound of 0.
    data["expires_in"] = static_cast<Json::Int64>(std::max<int64_t>(0, token.expiry - now()));
    data["client_id"] = client;
    data["quoridid"] = token.userId;
    for (const Json::Value& u : users["users"]) {
        if (u["userId"].asString() != token.userId) continue;
        data["firstname"] = u["firstName"].asString();
        data["lastname"] = u["lastName"].asString();
    }
    // The copy is made first, so the nested object holds just the token's data and the top level
    // holds the same fields plus that object.
    Json::Value reply = data;
    reply["access_token"] = data;
    return {200, "application/json", compact(reply)};
}
