// Redirects a package URL's server answers with are checked against the host
// allow-list as the first URL is: a target on another host is never asked,
// and the stage fails with its own status.
#include "HTTPStreamImp.h"
#include "ProxyLoginSource.h"
#include "RangeHttpServer.h"
#include "StageStatus.h"
#include "XzRaw.h"

#include <gtest/gtest.h>

using XzRaw::Bytes;

TEST(RedirectAllowListTest, RedirectTargetsAreCheckedAsTheFirstUrlIs) {
    RangeHttpServer first, other;
    const Bytes body = XzRaw::random(50000, 61);
    first.serve("/here", body);
    other.serve("/there", body);
    const std::string firstUrl = "http://localhost:" + std::to_string(first.port());
    struct Case {
        const char* what;
        std::string target;
        bool followed;
    };
    const Case cases[] = {
        {"same host, relative", "/here", true},
        {"allowed host, other port", "http://localhost:" + std::to_string(other.port()) + "/there", true},
        {"host outside the list", "http://127.0.0.1:" + std::to_string(other.port()) + "/there", false},
        {"user part hiding the host", "http://localhost@127.0.0.1:" + std::to_string(other.port()) + "/there", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "/r" + std::to_string(n++);
        RangeHttpServer::Fault f;
        f.redirectTo = c.target;
        first.serve(path, body);
        first.fault(path, f);
        const size_t otherBefore = other.requests().size();
        HTTPStreamImp s(firstUrl + path, 0, 0, ProxyLoginSource::streamOptions());
        EXPECT_EQ(s.open(), c.followed) << c.what;
        if (c.followed) {
            EXPECT_EQ(s.getStatus(), 0u) << c.what;
        } else {
            EXPECT_EQ(s.getStatus(), StageStatus::HttpRedirectRefused) << c.what;
            EXPECT_EQ(other.requests().size(), otherBefore) << c.what << ": the refused host was asked";
        }
    }
}
