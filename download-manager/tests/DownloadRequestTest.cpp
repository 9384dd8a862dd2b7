// The download request: block URL lists, tokens and queries built from the
// caller's URL, the current URL of each block, and the parameter names.
#include "DownloadRequestImp.h"
#include "KeyScrambler.h"
#include "MvFetchor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::wstring>;

std::wstring str(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(L"<null>"); }

// The token urlauth_gen_token makes for path with key at the given expiry.
std::wstring tokenFor(const std::string& path, const std::string& key, uint64_t expiry) {
    char* token = nullptr;
    uint64_t out = 0;
    EXPECT_EQ(0, urlauth_gen_token(path.c_str(), expiry - DownloadRequestImp::kTokenWindow,
                                   DownloadRequestImp::kTokenWindow, key.c_str(), nullptr, &out, &token));
    const std::wstring text = std::to_wstring(out) + L"_" + std::wstring(token, token + 32);
    std::free(token);
    return text;
}

uint64_t expiryOf(const std::wstring& token) { return std::stoull(token.substr(0, token.find(L'_'))); }

TEST(DownloadRequestTest, DefaultsOfANewRequest) {
    DownloadRequest* request = MvFetchor::createDownloadRequest();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(str(request->getVersion()), L"1.2");
    EXPECT_EQ(request->getState(), DownloadState::pending);
    EXPECT_EQ(str(request->getAuthToken()), L"authparam=");
    EXPECT_EQ(str(request->getReportingToken()), L"SESSION_ID=");
    EXPECT_EQ(request->getSaveInterval(), 0x2BC00000u);
    EXPECT_EQ(request->getBlockCount(), 1);
    EXPECT_EQ(request->getBlockId(), 0);
    EXPECT_FALSE(request->getUseSwarmlet());
    MvFetchor::destroy(request);
    MvFetchor::destroy(static_cast<DownloadRequest*>(nullptr));  // ignored
}

// The worked example: three blocks, a scrambled key, a reporting session.
TEST(DownloadRequestTest, BlockUrlsTokensAndQueriesOfAnAuthenticatedSeries) {
    const std::string key = "s3cret-key";
    const std::wstring url = L"https://h/d/a_001_003.tar.lzma2?authparam=" + KeyScrambler::scramble(key) +
                             L"&SESSION_ID=77&x=1";
    DownloadRequestImp request;
    request.setUrl(url.c_str(), L"", nullptr);

    EXPECT_EQ(request.getBlockCount(), 3);
    EXPECT_EQ(request.getUrls(), (Strings{L"https://h/d/a_001_003.tar.lzma2?authparam=%s",
                                          L"https://h/d/a_002_003.tar.lzma2?authparam=%s",
                                          L"https://h/d/a_003_003.tar.lzma2?authparam=%s"}));
    EXPECT_EQ(request.getQueries(), (Strings{L"SESSION_ID=77_001_003&x=1", L"SESSION_ID=77_002_003&x=1",
                                             L"SESSION_ID=77_003_003&x=1"}));
    EXPECT_EQ(str(request.getOriginalUrl()), url);
    EXPECT_EQ(str(request.getUrl()), L"https://h/d/a_001_003.tar.lzma2?authparam=%s");

    const char* paths[] = {"/d/a_001_003.tar.lzma2", "/d/a_002_003.tar.lzma2", "/d/a_003_003.tar.lzma2"};
    for (int b = 0; b < 3; ++b) {
        const std::wstring token = str(request.getToken(b));
        EXPECT_EQ(token, tokenFor(paths[b], key, expiryOf(token))) << b;
    }
    EXPECT_EQ(request.getToken(3), nullptr);

    request.setBlockId(1);
    EXPECT_EQ(str(request.getCurrentUrl(false)), L"https://h/d/a_002_003.tar.lzma2?authparam=" +
                                                     str(request.getToken(1)) + L"&SESSION_ID=77_002_003&x=1");
    EXPECT_EQ(str(request.getUrlPath()), L"/d/a_002_003.tar.lzma2");
    EXPECT_TRUE(request.isTarLzma2());
    EXPECT_FALSE(request.isSfxExe());
}

struct UrlCase {
    const char* name;
    const wchar_t* url;
    const wchar_t* fileName;
    const wchar_t* suffix;
    Strings urls;
    Strings queries;
    int blockCount;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class SetUrlTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(SetUrlTable, BuildsTheListsOfTheCase) {
    const UrlCase& c = GetParam();
    DownloadRequestImp request;
    request.setUrl(c.url, c.fileName, c.suffix);
    EXPECT_EQ(request.getUrls(), c.urls);
    EXPECT_EQ(request.getQueries(), c.queries);
    EXPECT_EQ(request.getBlockCount(), c.blockCount);
    EXPECT_EQ(request.getToken(0), nullptr);  // no key in any of these
}

INSTANTIATE_TEST_SUITE_P(
    DownloadRequestTest, SetUrlTable,
    ::testing::Values(
        UrlCase{"FileNameReplacesTheLastElement", L"http://h/d/file.exe", L"other.exe", nullptr, {L"http://h/d/other.exe"}, {}, 1},
        UrlCase{"NoDigitsAfterTheLastBlockMark", L"http://h/d/a_001_xy.tar.lzma2", nullptr, nullptr,
                {L"http://h/d/a_001_xy.tar.lzma2"}, {}, 1},
        UrlCase{"TwoUrlsJoinedBySemicolon", L"http://a/x.exe;http://b/y.exe", nullptr, nullptr,
                {L"http://a/x.exe", L"http://b/y.exe"}, {}, 2},
        UrlCase{"HttpsSeries", L"https://h/p_001_002.sfx.exe", nullptr, nullptr,
                {L"https://h/p_001_002.sfx.exe", L"https://h/p_002_002.sfx.exe"}, {}, 2},
        UrlCase{"QueryWithoutParameters", L"http://h/d/f.exe?a=1&b=2", nullptr, nullptr, {L"http://h/d/f.exe"}, {L"a=1&b=2"}, 1},
        UrlCase{"ReportingOnlyKeepsTheWholeQuery", L"http://h/f.exe?v=2&SESSION_ID=9", nullptr, L"X",
                {L"http://h/f.exe"}, {L"v=2&SESSION_ID=9_X"}, 1},
        UrlCase{"ReportingOfASeriesGetsTheBlockMark", L"http://h/a_001_002.tar.lzma2?SESSION_ID=5", nullptr, nullptr,
                {L"http://h/a_001_002.tar.lzma2", L"http://h/a_002_002.tar.lzma2"},
                {L"SESSION_ID=5_001_002", L"SESSION_ID=5_002_002"}, 2},
        UrlCase{"NoHttpAtAll", L"ftp://h/f.exe", nullptr, nullptr, {}, {}, 0}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

TEST(DownloadRequestTest, ParameterNamesGetAnEqualsSign) {
    DownloadRequestImp request;
    request.setAuthToken(L"sig");
    EXPECT_EQ(str(request.getAuthToken()), L"sig=");
    request.setAuthToken(L"sig=");
    EXPECT_EQ(str(request.getAuthToken()), L"sig=");
    request.setReportingToken(L"");
    EXPECT_EQ(str(request.getReportingToken()), L"");

    // With an empty parameter name no token is made and the query stays whole.
    request.setAuthToken(L"");
    request.setUrl(L"http://h/f.exe?authparam=00ff&q=1", nullptr, nullptr);
    EXPECT_EQ(request.getToken(0), nullptr);
    EXPECT_EQ(request.getQueries(), Strings{L"authparam=00ff&q=1"});
}

TEST(DownloadRequestTest, ABadKeyLeavesTheBlockWithoutUsableUrl) {
    DownloadRequestImp request;
    request.setUrl(L"https://h/d/f.exe?authparam=zz&SESSION_ID=1", nullptr, nullptr);
    EXPECT_EQ(request.getCurrentUrl(false), nullptr);
    EXPECT_EQ(str(request.getToken(0)), L"");
}

TEST(DownloadRequestTest, NextBlockWalksTheSeriesAndStopsAtTheEnd) {
    DownloadRequestImp request;
    request.setUrl(L"http://h/a_001_003.tar.lzma2", nullptr, nullptr);
    EXPECT_EQ(str(request.getCurrentUrl(false)), L"http://h/a_001_003.tar.lzma2");
    EXPECT_EQ(str(request.nextBlock()), L"http://h/a_002_003.tar.lzma2");
    EXPECT_EQ(str(request.nextBlock()), L"http://h/a_003_003.tar.lzma2");
    EXPECT_FALSE(request.isLastBlockDone());
    EXPECT_EQ(request.nextBlock(), nullptr);
    EXPECT_TRUE(request.isLastBlockDone());
    EXPECT_EQ(request.getBlockId(), 2);
}

TEST(DownloadRequestTest, PeerClientAddressCarriesNoQuery) {
    DownloadRequestImp request;
    request.setUrl(L"http://h/d/f.exe?q=1", nullptr, nullptr);
    EXPECT_EQ(str(request.getCurrentUrl(true)), L"http://h/d/f.exe?q=1");  // not using the peer client
    request.setUseSwarmlet(true);
    EXPECT_EQ(str(request.getCurrentUrl(true)),
              L"http://127.0.0.1:9421/api?function=serveFile&cid=0&url=http://h/d/f.exe");
    EXPECT_EQ(str(request.getCurrentUrl(false)), L"http://h/d/f.exe");
}

TEST(DownloadRequestTest, StoredUrlListIsSplitAgainAndBlockPastTokensHasNoUrl) {
    DownloadRequestImp request;
    request.setUrls(L"http://h/a_001_002.tar.lzma2?authparam=%s;http://h/a_002_002.tar.lzma2?authparam=%s");
    EXPECT_EQ(request.getBlockCount(), 2);
    EXPECT_EQ(str(request.getUrl()), L"http://h/a_001_002.tar.lzma2?authparam=%s");
    request.addToken(L"100_0123456789abcdef0123456789abcdef");
    request.setBlockId(0);
    EXPECT_EQ(str(request.getCurrentUrl(false)), L"http://h/a_001_002.tar.lzma2?authparam=100_0123456789abcdef0123456789abcdef");
    request.setBlockId(1);
    EXPECT_EQ(request.getCurrentUrl(false), nullptr);
}

TEST(DownloadRequestTest, SectionNameHasNoClosingBracketAndLongUrlsAreRefused) {
    DownloadRequestImp request;
    request.setUrl(L"http://h/d]x/f.exe", nullptr, nullptr);
    EXPECT_EQ(str(request.getUrl()), L"http://h/d x/f.exe");
    const std::wstring longUrl = L"http://h/" + std::wstring(2100, L'a') + L".exe";
    request.setUrl(longUrl.c_str(), nullptr, nullptr);
    EXPECT_EQ(request.getCurrentUrl(false), nullptr);
}

}  // namespace
