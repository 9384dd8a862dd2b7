// URL tokens: recomputed with the openssl command over bytes the test builds,
// and the error numbers and URL form of the exported functions.
#include "KeyScrambler.h"
#include "UrlAuth.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

QByteArray md5Binary(const QByteArray& bytes) {
    const TestEnv::ProcessResult r = TestEnv::run(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-md5"), QStringLiteral("-binary")}, 30000, bytes);
    EXPECT_TRUE(r.finished && r.exitCode == 0) << r.err.constData();
    return r.out;
}

std::string token(const char* path, uint64_t start, const char* key, const char* extra, uint64_t* expiry = nullptr,
                  uint64_t window = 2592000) {
    char* out = nullptr;
    const int result = urlauth_gen_token(path, start, window, key, extra, expiry, &out);
    EXPECT_EQ(result, 0);
    std::string text = out ? out : "";
    std::free(out);
    return text;
}

TEST(UrlAuthTest, TokenMatchesOpensslOverTheSameBytes) {
    const uint64_t start = 0x1234567890ull;  // the expiry's high bits do not enter the digest
    const uint64_t expiry = start + 2592000;
    const QByteArray path = "/d/a_002_003.tar.lzma2";
    const QByteArray key = "k\xc3\xa9y-42";
    const QByteArray extra = "extra";
    QByteArray first;
    for (int i = 0; i < 4; ++i) first.append(static_cast<char>((expiry >> (8 * i)) & 0xFF));
    first += path + extra + key;
    const QByteArray d1 = md5Binary(first);
    ASSERT_EQ(d1.size(), 16);
    const QByteArray d2 = md5Binary(key + d1);
    uint64_t got = 0;
    EXPECT_EQ(token(path.constData(), start, key.constData(), extra.constData(), &got), d2.toHex().toStdString());
    EXPECT_EQ(got, expiry);
}

TEST(UrlAuthTest, StartAndExtraRules) {
    uint64_t expiry = 0;
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    const std::string now = token("/p", 0, "key", nullptr, &expiry);
    EXPECT_GE(expiry, before + 2592000);
    EXPECT_LE(expiry, static_cast<uint64_t>(std::time(nullptr)) + 2592000);
    EXPECT_EQ(now.size(), 32u);
    EXPECT_EQ(now.find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(token("/p", 1000, "key", nullptr), token("/p", 1000, "key", ""));
    EXPECT_EQ(token("/p", 1000, "key", nullptr), token("/p", 1000, "key", nullptr));
    EXPECT_NE(token("/p", 1000, "key", nullptr), token("/p", 1001, "key", nullptr));
    char buffer[33];
    char* into = buffer;
    ASSERT_EQ(urlauth_gen_token("/p", 1000, 2592000, "key", nullptr, nullptr, &into), 0);
    EXPECT_EQ(std::string(buffer), token("/p", 1000, "key", nullptr));
}

TEST(UrlAuthTest, ErrorNumbers) {
    struct Case { const char* path; const char* key; int result; };
    const Case cases[] = {{nullptr, "k", -1}, {"", "k", -2}, {"/p", nullptr, -3}, {"/p", "", -4}};
    for (const Case& c : cases) {
        char* out = nullptr;
        EXPECT_EQ(urlauth_gen_token(c.path, 1, 1, c.key, nullptr, nullptr, &out), c.result);
        EXPECT_EQ(out, nullptr);
    }
    char* url = nullptr;
    EXPECT_EQ(urlauth_gen_URL("/p", 1, 1, "k", nullptr, "abcd", nullptr, &url), -101);
    EXPECT_EQ(urlauth_gen_URL("/p", 1, 1, "k", nullptr, "abcdefghijklm", nullptr, &url), -101);
    EXPECT_EQ(url, nullptr);
    EXPECT_STREQ(url_auth_version, "1.1.3");
}

TEST(UrlAuthTest, GeneratedUrlAppendsTheParameter) {
    char* url = nullptr;
    uint64_t expiry = 0;
    ASSERT_EQ(urlauth_gen_URL("/d/f.exe?x=1", 5000, 100, "key", nullptr, nullptr, &expiry, &url), 0);
    EXPECT_EQ(std::string(url), "/d/f.exe?x=1&__gda__=5100_" + token("/d/f.exe?x=1", 5000, "key", nullptr, nullptr, 100));
    EXPECT_EQ(expiry, 5100u);
    std::free(url);
    url = nullptr;
    ASSERT_EQ(urlauth_gen_URL("/d/f.exe", 5000, 100, "key", nullptr, "token", nullptr, &url), 0);
    EXPECT_EQ(std::string(url).rfind("/d/f.exe?token=5100_", 0), 0u);
    std::free(url);
}

TEST(UrlAuthTest, ScrambledKeyRoundTripsAndBadTextGivesNoKey) {
    EXPECT_EQ(KeyScrambler::unscramble(KeyScrambler::scramble("secret \x01\xff")), "secret \x01\xff");
    EXPECT_NE(KeyScrambler::scramble("secret"), std::wstring(L"736563726574"));  // not plain hex
    EXPECT_EQ(KeyScrambler::unscramble(L"abc"), "");   // odd count
    EXPECT_EQ(KeyScrambler::unscramble(L"zz"), "");    // not hexadecimal
    EXPECT_EQ(KeyScrambler::unscramble(std::wstring(512, L'1')), "");  // longer than 255 bytes
    EXPECT_EQ(KeyScrambler::unscramble(KeyScrambler::scramble("ab") + L"00" + KeyScrambler::scramble("cd")), "ab");
}

}  // namespace
