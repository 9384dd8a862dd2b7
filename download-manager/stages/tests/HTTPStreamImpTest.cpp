// The HTTP stage against a real server on 127.0.0.1: whole bodies, ranges
// from a 64-bit position, answers that are not package data, cut connections,
// time-outs, the 407 loop and the self-extracting payload window.
#include "HTTPStreamImp.h"
#include "HttpResponseCheck.h"
#include "RangeHttpServer.h"
#include "SfxPayloadHeader.h"
#include "StageStatus.h"
#include "XzRaw.h"

#include <gtest/gtest.h>

#include <cstdio>

using XzRaw::Bytes;

namespace {

// Reads the rest of the body in reads of step bytes; stops at 0 or -1.
Bytes readAll(HTTPStreamImp& s, size_t step = 4 << 20, int32_t* last = nullptr) {
    // One buffer serves every read, so step is also the largest piece a single read can return.
    // The value that ended the loop goes to last, which lets a test tell a normal end (0) from a
    // failure (-1).
    Bytes out, buffer(step);
    int32_t n;
    while ((n = s.read(buffer.data(), static_cast<uint32_t>(step))) > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    if (last) *last = n;
    return out;
}

Bytes tail(const Bytes& b, size_t from) { return Bytes(b.begin() + static_cast<long>(from), b.end()); }

}  // namespace

// Reads the same body through three streams, opened one after another so that the server's request
// log has a known order. The first URL lacks its scheme, which the stream must accept.
TEST(HTTPStreamImp, ReadsTheWholeBodyAndResumesWithARange) {
    RangeHttpServer server;
    const Bytes body = XzRaw::random(5 << 20, 51);
    server.serve("/pkg.bin", body);

    std::string url = server.url("/pkg.bin");
    HTTPStreamImp whole(url.substr(7), 0, 0);  // without "http://"
    ASSERT_TRUE(whole.open()) << whole.getStatus();
    EXPECT_EQ(whole.getStatusCode(), 200);
    EXPECT_EQ(whole.getSize(), static_cast<int64_t>(body.size()));
    // Starts at 1, so the 0 expected below can only have come from the final read.
    int32_t last = 1;
    EXPECT_TRUE(readAll(whole, 4 << 20, &last) == body);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(whole.getStatus(), 0u);
    EXPECT_EQ(whole.getPosition(), static_cast<int64_t>(body.size()));

    // From here 2,242,879 bytes remain, which is not a multiple of 65,536, so the last read of the
    // resumed stream must be a short one.
    const uint64_t from = 3000001;
    HTTPStreamImp resumed(url, 0, from);
    ASSERT_TRUE(resumed.reconnect()) << resumed.getStatus();
    EXPECT_EQ(resumed.getStatusCode(), 206);
    EXPECT_TRUE(readAll(resumed, 65536) == tail(body, from));
    EXPECT_EQ(resumed.getPosition(), static_cast<int64_t>(body.size()));
    // A stream that has bytes never asks for the body from 0, even through open.
    HTTPStreamImp opened(url, 0, from);
    ASSERT_TRUE(opened.open());
    EXPECT_TRUE(readAll(opened) == tail(body, from));
    const auto requests = server.requests();
    // Must stop the test when it fails, since the lines below index the log.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, "bytes=3000001-");
    EXPECT_EQ(requests[2].range, "bytes=3000001-");
}

// Serves one body under several paths and gives each path its own fault, so the path alone decides
// how the server answers. The table then pairs paths with a start position: an answer passes only
// if its first byte is the byte the stream asked for.
TEST(HTTPStreamImp, AnswersThatAreNotPackageDataAreRefused) {
    RangeHttpServer server;
    const Bytes body = XzRaw::random(100000, 52);
    for (const char* p : {"/good", "/whole", "/shifted", "/error", "/to-error", "/to-whole", "/to-good", "/loop"})
        server.serve(p, body);
    RangeHttpServer::Fault f;
    f.ignoreRange = true;
    server.fault("/whole", f);
    f = {};
    // A request from 777 is answered with a 206 that starts at 1289, so only its stated range
    // shows that the bytes are the wrong ones.
    f.offsetRange = 512;
    server.fault("/shifted", f);
    f = {};
    f.status = 500;
    server.fault("/error", f);
    f = {};
    f.redirectTo = "/error";
    server.fault("/to-error", f);
    // f is not reset from here on: only redirectTo is set in it, and each line changes just the
    // target.
    f.redirectTo = "/whole";
    server.fault("/to-whole", f);
    f.redirectTo = "/good";
    server.fault("/to-good", f);
    f.redirectTo = "/loop";
    server.fault("/loop", f);

    struct Case {
        const char* path;
        uint64_t position;
        bool accepted;
        uint32_t status;
    };
    // "/whole" appears twice because the same 200 answer is right from 0 and wrong from 777, where
    // its bytes would land in the wrong place. The redirect rows check that the final answer is
    // judged, not the 302 on the way.
    const Case cases[] = {
        {"/good", 0, true, 0},
        {"/good", 777, true, 0},
        {"/whole", 0, true, 0},  // the whole body is the bytes from 0
        {"/whole", 777, false, StageStatus::HttpUnexpectedResponse},
        {"/shifted", 777, false, StageStatus::HttpUnexpectedResponse},
        {"/error", 0, false, StageStatus::HttpUnexpectedResponse},
        {"/error", 777, false, StageStatus::HttpUnexpectedResponse},
        {"/to-error", 777, false, StageStatus::HttpUnexpectedResponse},
        {"/to-whole", 777, false, StageStatus::HttpUnexpectedResponse},
        {"/to-good", 777, true, 0},
        {"/loop", 0, false, HTTPStreamImp::kErrRedirectFailed},
        {"/missing", 0, false, StageStatus::HttpUnexpectedResponse},
    };
    for (const Case& c : cases) {
        HTTPStreamImp s(server.url(c.path), 0, c.position);
        // open() covers a start from 0 and reconnect() a start further on.
        const bool ok = c.position ? s.reconnect() : s.open();
        EXPECT_EQ(ok, c.accepted) << c.path << " from " << c.position;
        EXPECT_EQ(s.getStatus(), c.status) << c.path << " from " << c.position;
        Bytes buffer(1 << 20);
        if (!c.accepted) {
            EXPECT_EQ(s.read(buffer.data(), 1 << 20), -1) << c.path << ": no data from a refused answer";
        } else {
            EXPECT_TRUE(readAll(s) == tail(body, c.position)) << c.path;
        }
    }
    // Relies on nothing listening on port 1 of the local machine.
    HTTPStreamImp closedPort("http://127.0.0.1:1/x", 0, 0);
    EXPECT_FALSE(closedPort.open());
    EXPECT_EQ(closedPort.getStatus(), HTTPStreamImp::kErrCannotConnect);
}

// The server closes the connection once after 1,234,567 of 3,145,728 body bytes. With full reads
// of 1 MiB, the second read gets only 185,991 bytes and must still return them; the failure shows
// on the read after it. Reconnecting then fetches the remaining 1,911,161 bytes.
TEST(HTTPStreamImp, CutConnectionKeepsTheBytesReceivedAndResumes) {
    RangeHttpServer server;
    const Bytes body = XzRaw::random(3 << 20, 53);
    server.serve("/cut.bin", body);
    RangeHttpServer::Fault f;
    f.cutAfter = 1234567;
    // One cut only, so the GET made by the reconnect runs to its end.
    f.cutTimes = 1;
    server.fault("/cut.bin", f);
    HTTPStreamImp s(server.url("/cut.bin"), 0, 0);
    ASSERT_TRUE(s.open());
    int32_t last = 0;
    Bytes got = readAll(s, 1 << 20, &last);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(s.getStatus(), HTTPStreamImp::kErrConnectionAborted);
    // (The read that delivered the last good bytes reported success.)
    EXPECT_EQ(got.size(), 1234567u) << "bytes received before the cut are delivered and counted";
    EXPECT_EQ(s.getPosition(), 1234567);
    // The same stream object goes on from its own position, so a miscounted byte would show as a
    // gap or a repeat in the joined body.
    ASSERT_TRUE(s.reconnect());
    const Bytes rest = readAll(s, 1 << 20, &last);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(last, 0);
    EXPECT_TRUE(got == body);
}

TEST(HTTPStreamImp, TimeOutsFollowTheConnectTimeOut) {
    struct Case {
        uint32_t set, connect, half;
    };
    // The connect time-out is capped at 60,000 ms, and the other two are half of the capped value:
    // 100,000 becomes 60,000 and gives 30,000, while 20,000 stays and gives 10,000. These streams
    // are never opened.
    for (const Case& c : {Case{100000, 60000, 30000}, Case{20000, 20000, 10000}, Case{60000, 60000, 30000}}) {
        HTTPStreamImp s("http://127.0.0.1/", 0, 0);
        s.setConnectTimeout(c.set);
        EXPECT_EQ(s.getConnectTimeout(), c.connect);
        EXPECT_EQ(s.receiveTimeout(), c.half);
        EXPECT_EQ(s.sendTimeout(), c.half);
    }
    RangeHttpServer server;
    server.serve("/stall", XzRaw::random(1000, 54));
    RangeHttpServer::Fault f;
    // The stall comes after the headers, so open() succeeds and the read has to time out. A
    // connect time-out of 1,000 ms leaves 500 ms for receiving, well below the stall.
    f.stallMs = 2500;
    server.fault("/stall", f);
    HTTPStreamImp s(server.url("/stall"), 0, 0);
    s.setConnectTimeout(1000);
    ASSERT_TRUE(s.open());
    Bytes buffer(4096);
    EXPECT_EQ(s.read(buffer.data(), 4096), -1);
    EXPECT_EQ(s.getStatus(), HTTPStreamImp::kErrTimeout);
}

// The target address is port 9 of the local machine while the body is served by the proxy, so a
// good answer shows that the request went through the proxy. The callback counts its calls and
// returns 0 to offer a login or another value to give up.
TEST(HTTPStreamImp, HeadAsksForProxyCredentialsUntilTheyPass) {
    RangeHttpServer proxy;
    proxy.serve("/pkg", XzRaw::random(1000, 55));
    proxy.requireProxyAuth("user", "s3cret");
    int asked = 0;
    HttpStreamOptions options;
    options.proxy = proxy.url("");
    options.proxyCredentials = [&asked](const std::string&, HttpProxyLogin* login) {
        ++asked;
        login->user = "user";
        // The first login is wrong and the second right, so exactly two calls are expected.
        login->password = asked < 2 ? "wrong" : "s3cret";
        return 0;
    };
    HTTPStreamImp s("http://127.0.0.1:9/pkg", 0, 0, options);
    ASSERT_TRUE(s.openHead(true));
    EXPECT_EQ(s.getStatusCode(), 200);
    EXPECT_EQ(asked, 2);

    options.proxyCredentials = [](const std::string&, HttpProxyLogin*) { return 1; };
    HTTPStreamImp givesUp("http://127.0.0.1:9/pkg", 0, 0, options);
    givesUp.openHead(true);
    // With no login offered, the proxy's own 407 remains as the final status. The result of
    // openHead() is not checked here.
    EXPECT_EQ(givesUp.getStatusCode(), 407);

    // The range request of a reconnect asks the same source, and reads.
    asked = 0;
    options.proxyCredentials = [&asked](const std::string&, HttpProxyLogin* login) {
        ++asked;
        login->user = "user";
        login->password = "s3cret";
        return 0;
    };
    HTTPStreamImp get("http://127.0.0.1:9/pkg", 0, 0, options);
    ASSERT_TRUE(get.reconnect());
    std::vector<uint8_t> body(2000);
    // The buffer is twice the size of the body, so the result must be the count of bytes received,
    // not the size asked for.
    EXPECT_EQ(get.read(body.data(), 2000), 1000);
    EXPECT_EQ(asked, 1);

    // A source that keeps giving refused credentials is not looped on.
    asked = 0;
    options.proxyCredentials = [&asked](const std::string&, HttpProxyLogin* login) {
        ++asked;
        login->user = "user";
        login->password = "wrong";
        return 0;
    };
    HTTPStreamImp refused("http://127.0.0.1:9/pkg", 0, 0, options);
    EXPECT_FALSE(refused.reconnect());
    // Tied to the constant, so the expected count follows if the limit changes. The source is
    // asked one time fewer than the number of rounds.
    EXPECT_EQ(asked, HTTPStreamImp::kMaxLoginRounds - 1);
}

// Builds a resource of five parts: a 70,000-byte stub, a 200-byte header, 1,000 filler bytes, the
// payload and a trailer. The payload thus starts at 71,200 and ends at 3,216,928, and
// readPayload() must deliver that window alone, whatever the read size.
TEST(HTTPStreamImp, SelfExtractingPackageDeliversExactlyThePayload) {
    // n1 is the header's whole length, n4 the payload's length and n6 its offset from the start of
    // the resource. The other four numbers are small and distinct, so picking the wrong field
    // would give a wrong window.
    auto header = [](uint64_t n1, uint64_t n4, uint64_t n6) {
        std::string h("\x1D\x1D\x1E\x7C\x2A\x02\x1E\x1D", 8);
        // Sixteen hex digits and the terminating null.
        char num[17];
        for (uint64_t v : {n1, uint64_t(1), uint64_t(2), n4, uint64_t(3), n6, uint64_t(4)}) {
            std::snprintf(num, sizeof(num), "%016llX", static_cast<unsigned long long>(v));
            h += num;
        }
        h += "text A\x1Dtext B\x1D";
        // The marker, seven numbers and two texts take 8 + 112 + 14 = 134 bytes, and padding
        // brings them to n1. An n1 below 134 would cut the header short.
        h.resize(static_cast<size_t>(n1), 'x');
        return Bytes(h.begin(), h.end());
    };
    Bytes stub = XzRaw::random(70000, 56);
    // Random data would contain 1D bytes of its own. Replacing them makes the header's first byte,
    // at offset 70,000, the first 1D in the resource.
    for (auto& b : stub)
        if (b == 0x1D) b = 0x1C;
    const Bytes payload = XzRaw::random(3 << 20, 57);
    const uint64_t h = stub.size();
    const Bytes head = header(200, payload.size(), h + 200 + 1000);
    Bytes resource = stub;
    resource.insert(resource.end(), head.begin(), head.end());
    resource.resize(resource.size() + 1000, 0x1D);  // filler between header and payload
    resource.insert(resource.end(), payload.begin(), payload.end());
    // Bytes after the payload, which must not be delivered; they show that the end of the window
    // is kept as well as its start.
    const Bytes trailer = XzRaw::random(50000, 58);
    resource.insert(resource.end(), trailer.begin(), trailer.end());

    RangeHttpServer server;
    server.serve("/pkg.sfx.exe", resource);
    // The header ends at 70,200, so each size can take it in with one full read. 4 MiB covers the
    // whole resource, 80,000 also takes in the first 8,800 payload bytes, and 70,300 stops before
    // the payload, where returning 0 would wrongly look like the end.
    for (uint32_t step : {4u << 20, 80000u, 70300u}) {
        HTTPStreamImp s(server.url("/pkg.sfx.exe"), 0, 0);
        ASSERT_TRUE(s.open());
        Bytes got, buffer(step);
        int32_t n;
        while ((n = s.readPayload(buffer.data(), step, true)) > 0) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        EXPECT_EQ(n, 0);
        EXPECT_TRUE(got == payload) << "reads of " << step << ": " << got.size();
        EXPECT_EQ(s.getPayloadEnd(), h + 1200 + payload.size());
    }
    // The header must lie within the first read: found later, it is not
    // taken, and the package fails rather than delivering nothing for ever.
    {
        HTTPStreamImp s(server.url("/pkg.sfx.exe"), 0, 0);
        ASSERT_TRUE(s.open());
        Bytes buffer(65536);
        // 65,536 bytes end inside the stub, before the header at 70,000.
        EXPECT_EQ(s.readPayload(buffer.data(), 65536, true), -1);
        EXPECT_EQ(s.getStatus(), StageStatus::HttpNoPayload);
    }
    // A 1D byte within the first 8 bytes ends the search: no payload.
    Bytes early = resource;
    // Only this byte differs from the resource that worked above. The header further on is still
    // whole, yet it must not be found.
    early[3] = 0x1D;
    server.serve("/early.sfx.exe", early);
    HTTPStreamImp s(server.url("/early.sfx.exe"), 0, 0);
    ASSERT_TRUE(s.open());
    Bytes buffer(4 << 20);
    EXPECT_EQ(s.readPayload(buffer.data(), 4 << 20, true), -1);
    EXPECT_EQ(s.getStatus(), StageStatus::HttpNoPayload);

    // Offsets beyond 4 GiB are kept whole.
    const Bytes big = header(200, 0x100000000ull, 0x200000000ull);
    SfxPayloadHeader found;
    // The leading zeros keep the header's own 1D bytes out of the first 8 bytes, where they would
    // end the search.
    Bytes searched(16, 0);
    searched.insert(searched.end(), big.begin(), big.end());
    ASSERT_TRUE(SfxPayloadHeader::find(searched.data(), searched.size(), &found));
    // The offset comes out as written in the header, without the 16 bytes put in front of it.
    EXPECT_EQ(found.payloadOffset, 0x200000000ull);
    EXPECT_EQ(found.payloadLength, 0x100000000ull);
}

// Saves a stream's record and loads it into a second stream that starts from zero. The two values
// differ and both need more than 32 bits, so swapped or shortened fields would show.
TEST(HTTPStreamImp, CheckpointRecordKeepsPositionAndPayloadEnd) {
    HTTPStreamImp s("http://127.0.0.1/x", 0x123456789ull, 0x987654321ull);
    unsigned size = 0;
    // Without a buffer the call only reports the size needed, as the pipeline's host relies on
    // when it allocates the record.
    EXPECT_EQ(s.saveCheckpoint(nullptr, &size), 24);
    EXPECT_EQ(size, 24u);
    Bytes blob(24);
    ASSERT_EQ(s.saveCheckpoint(blob.data(), &size), 24);
    EXPECT_EQ(blob[0], 24);
    HTTPStreamImp other("http://127.0.0.1/x", 0, 0);
    ASSERT_TRUE(other.loadCheckpoint(blob.data(), 24));
    EXPECT_EQ(other.getPosition(), 0x987654321ll);
    EXPECT_EQ(other.getPayloadEnd(), 0x123456789ull);
    // The record's first byte holds its length, so one that says 23 must be refused even though 24
    // bytes are passed.
    blob[0] = 23;
    EXPECT_FALSE(other.loadCheckpoint(blob.data(), 24));
}

// Checks the decision on status and headers alone, with no server, which allows answers that would
// be awkward to produce over a connection.
TEST(HTTPStreamImp, ResponseCheckTable) {
    struct Case {
        int status;
        const char* headers;
        bool range;
        uint64_t position;
        bool accepted;
    };
    // A 200 passes when the body is wanted from 0, even if a range was asked for, but not from 5.
    // A 206 passes only for a range request whose Content-Range starts at the wanted position; the
    // header name may be in lower case, with extra spaces before the value. A missing or
    // unreadable start is refused, as is one too large for 64 bits, while 5000000000 must survive
    // without being cut to 32 bits.
    const Case cases[] = {
        {200, "HTTP/1.1 200 OK\r\n\r\n", false, 0, true},
        {206, "HTTP/1.1 206 P\r\nContent-Range: bytes 0-9/10\r\n\r\n", false, 0, false},
        {200, "HTTP/1.1 200 OK\r\n\r\n", true, 0, true},
        {200, "HTTP/1.1 200 OK\r\n\r\n", true, 5, false},
        {206, "HTTP/1.1 206 P\r\ncontent-range:  bytes 5-9/10\r\n\r\n", true, 5, true},
        {206, "HTTP/1.1 206 P\r\nContent-Range: bytes 6-9/10\r\n\r\n", true, 5, false},
        {206, "HTTP/1.1 206 P\r\n\r\n", true, 5, false},
        {206, "HTTP/1.1 206 P\r\nContent-Range: bytes */10\r\n\r\n", true, 5, false},
        {206, "HTTP/1.1 206 P\r\nContent-Range: bytes 99999999999999999999999-1/2\r\n\r\n", true, 5, false},
        {206, "HTTP/1.1 206 P\r\nContent-Range: bytes 5000000000-5000000009/5000000010\r\n\r\n", true,
         5000000000ull, true},
        {416, "HTTP/1.1 416 R\r\n\r\n", true, 5, false},
        {404, "HTTP/1.1 404 N\r\n\r\n", false, 0, false},
    };
    // The status and headers are printed on failure because all rows share this one check.
    for (const Case& c : cases)
        EXPECT_EQ(HttpResponseCheck::accept(c.status, c.headers, c.range, c.position), c.accepted)
            << c.status << " " << c.headers;
}
