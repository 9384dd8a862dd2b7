/*
 * Checks the crypto helpers of MvQuillarySvcUtil from three sides. HMAC-SHA256 results are
 * compared with those of the openssl command over the same bytes, so the expected values come from
 * a second implementation. The reply signature tests build signed JSON bodies with that same HMAC
 * function and vary the member's place, the nonce, the key and the signed text. The protected
 * string tests encrypt and decrypt through the real data protection code and then read the log
 * file, because a failed decryption returns only an empty string and leaves its reason in the log.
 */
#include "MvQuillarySvcUtil.h"

#include "Logging.h"
#include "ProtectedString.h"
#include "dataprotection/DataProtection.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Reads the whole log file anew on each call, so the result holds what was written up to that
// moment; Logging must have been initialised first.
QByteArray log() { return TestEnv::readFile(Logging::instance().getLoggingFilePath()); }

// ---- HMAC against the openssl command on the same bytes

struct SvcUtilHmacCase {
    // Becomes the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    QByteArray key;
    QByteArray data;
};
// GoogleTest finds this overload through the type's namespace; without it a failing case would be
// printed as raw object bytes.
void PrintTo(const SvcUtilHmacCase& c, std::ostream* os) { *os << c.name; }

class SvcUtilHmacSha256 : public ::testing::TestWithParam<SvcUtilHmacCase> {};

}  // namespace

TEST_P(SvcUtilHmacSha256, MatchesTheOpensslCommand) {
    const SvcUtilHmacCase& c = GetParam();
    // The data travels in a file because a command line argument ends at the first zero byte and
    // could not carry the megabyte case.
    const QString dataFile = TestEnv::root() + "/data.bin";
    ASSERT_TRUE(TestEnv::writeFile(dataFile, c.data));
    // The key goes over as hex so that zero bytes survive: the five bytes of the key k, 0, e, 0, y
    // become hexkey:6b00650079.
    const TestEnv::ProcessResult r = TestEnv::run(
        "openssl", {"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + QString::fromLatin1(c.key.toHex()),
                    "-binary", dataFile});
    ASSERT_TRUE(r.finished && r.exitCode == 0) << r.err.constData();
    ASSERT_EQ(r.out.size(), 32);

    unsigned char out[32] = {};
    // The pointer overload fills a buffer owned by the caller, which must have room for the 32
    // bytes of a SHA-256 digest.
    MvQuillarySvcUtil::hmacSha256(reinterpret_cast<const unsigned char*>(c.key.constData()), size_t(c.key.size()),
                                  reinterpret_cast<const unsigned char*>(c.data.constData()), size_t(c.data.size()), out);
    // The length is given explicitly because a digest may contain a zero byte, where a plain
    // conversion from char pointer would stop.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), 32), r.out);
    EXPECT_EQ(MvQuillarySvcUtil::hmacSha256(c.key, c.data), r.out);
}

TEST(SvcUtilHmacSha256Test, TextKeyAsTheCommandTakesIt) {
    const QString dataFile = TestEnv::root() + "/body.json";
    const QByteArray body = R"({"clientId":"SKERROW:CORP-jdoe","items":[1,2,3]})";
    ASSERT_TRUE(TestEnv::writeFile(dataFile, body));
    // With -hmac the key is taken as text: its 22 characters are the key bytes and are not decoded
    // from hex into 11.
    const TestEnv::ProcessResult r =
        TestEnv::run("openssl", {"dgst", "-sha256", "-hmac", "4F2A99C01B7E3D5A6C8E01", "-binary", dataFile});
    ASSERT_TRUE(r.finished && r.exitCode == 0) << r.err.constData();
    EXPECT_EQ(MvQuillarySvcUtil::hmacSha256("4F2A99C01B7E3D5A6C8E01", body), r.out);
}

// The zero-bearing values carry an explicit size, since QByteArray would otherwise stop at the
// first zero. The 100-byte key exceeds SHA-256's 64-byte block, so HMAC must hash it first. In the
// UTF-8 case the literal is split before the e, which is a hex digit and would be read as part of
// the escape \x9f.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvcUtilHmacSha256,
    ::testing::Values(SvcUtilHmacCase{"EmptyData", "4F2A99C01B7E3D5A6C8E01", ""},
                      SvcUtilHmacCase{"Utf8Body", "4F2A99C01B7E3D5A6C8E01", "{\"name\":\"Stra\xc3\x9f" "e\"}"},
                      SvcUtilHmacCase{"BinaryWithZeros", QByteArray("k\0e\0y", 5), QByteArray("\0\x01\x02\xff\0", 5)},
                      SvcUtilHmacCase{"KeyLongerThanABlock", QByteArray(100, 'K'), "/feed/v5/ABC\na=1&b=x y"},
                      SvcUtilHmacCase{"MegabyteOfData", "key", QByteArray(1 << 20, 'z')}),
    [](const ::testing::TestParamInfo<SvcUtilHmacCase>& info) { return std::string(info.param.name); });

// ---- Update-service reply signatures

namespace {

const QByteArray kKey = "0123456789ABCDEF012345";
const QByteArray kUnsigned = R"({"cnonce":"n-42","items":[{"id":"a","v":"Gr\u00fc\u00dfe"}],"ver":"7.0"})";

enum class Place { Last, Middle, First, LastWithBlank };

// The reply as the service receives it: kUnsigned with the member
// "respSign" added at place, its value the Base64 HMAC of signedText.
QByteArray reply(Place place, const QByteArray& signedText, const QByteArray& key = kKey) {
    // signedText may differ from kUnsigned, which gives a well-formed reply whose signature does
    // not fit its body.
    const QByteArray sig = MvQuillarySvcUtil::hmacSha256(key, signedText).toBase64();
    const QByteArray member = "\"respSign\":\"" + sig + "\"";
    QByteArray body = kUnsigned;
    switch (place) {
    // The last byte is the closing brace, so the member lands after "ver":"7.0" and brings its own
    // leading comma.
    case Place::Last: return body.insert(body.size() - 1, "," + member);
    case Place::LastWithBlank: return body.insert(body.size() - 1, ",\"respSign\": \"" + sig + "\"");
    // Inserted in front of the comma before "items", so the text reads
    // "n-42","respSign":"...","items" with one comma on each side.
    case Place::Middle: return body.insert(body.indexOf(",\"items\""), "," + member);
    // Index 1 is just behind the opening brace; here the comma has to follow the member instead.
    case Place::First: return body.insert(1, member + ",");
    }
    return body;
}

// Text that is not a JSON object gives an empty map rather than an error, so callers have to look
// for that themselves.
QVariantMap parsed(const QByteArray& body) { return QJsonDocument::fromJson(body).object().toVariantMap(); }

struct SvcUtilSignCase {
    const char* name;
    QByteArray body;
    // The nonce the reply is expected to repeat in its "cnonce" member.
    const char* nonceSent;
    bool valid;
};
void PrintTo(const SvcUtilSignCase& c, std::ostream* os) { *os << c.name; }

class SvcUtilAppCastSign : public ::testing::TestWithParam<SvcUtilSignCase> {};

// The text a naive rebuild makes of a middle member: two commas in a row.
QByteArray doubledComma() {
    // Gives "n-42",,"items": what remains when a middle member is cut out but both of its commas
    // stay.
    QByteArray text = kUnsigned;
    return text.insert(text.indexOf(",\"items\""), ",");
}

}  // namespace

TEST_P(SvcUtilAppCastSign, ChecksTheBodyWithoutItsSignatureMember) {
    const SvcUtilSignCase& c = GetParam();
    const QVariantMap map = parsed(c.body);
    // A body that failed to parse would also be refused, and the negative cases would then pass
    // for the wrong reason.
    ASSERT_FALSE(map.isEmpty()) << c.body.constData();
    // The check needs both forms: the map supplies the nonce and the signature, the raw body
    // supplies the text that was signed.
    EXPECT_EQ(MvQuillarySvcUtil::isValidAppCastSign(map, c.body, c.nonceSent, kKey), c.valid) << c.body.constData();
}

// The first three cases differ only in the member's place, so the check must drop the right comma
// each time. BlankAfterColon carries a correct signature and is still refused, because only the
// exact spelling without a blank is accepted. The last case would pass if the check left both
// commas of a middle member standing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvcUtilAppCastSign,
    ::testing::Values(SvcUtilSignCase{"LastMember", reply(Place::Last, kUnsigned), "n-42", true},
                      SvcUtilSignCase{"MiddleMember", reply(Place::Middle, kUnsigned), "n-42", true},
                      SvcUtilSignCase{"FirstMember", reply(Place::First, kUnsigned), "n-42", true},
                      SvcUtilSignCase{"NonceDiffers", reply(Place::Last, kUnsigned), "n-43", false},
                      SvcUtilSignCase{"NonceCaseDiffers", reply(Place::Last, kUnsigned), "N-42", false},
                      SvcUtilSignCase{"BlankAfterColon", reply(Place::LastWithBlank, kUnsigned), "n-42", false},
                      SvcUtilSignCase{"OtherKey", reply(Place::Last, kUnsigned, "FEDCBA9876543210FEDCBA"), "n-42", false},
                      SvcUtilSignCase{"SignedOverOtherText", reply(Place::Last, kUnsigned + " "), "n-42", false},
                      SvcUtilSignCase{"MiddleMemberSignedWithDoubledComma", reply(Place::Middle, doubledComma()), "n-42", false}),
    [](const ::testing::TestParamInfo<SvcUtilSignCase>& info) { return std::string(info.param.name); });

// The body keeps both members while the map loses one, which shows that their presence is judged
// by the map. The final call reverses this with a complete map and an empty body.
TEST(SvcUtilAppCastSignTest, RequiresBothMembers) {
    const QByteArray body = reply(Place::Last, kUnsigned);
    QVariantMap map = parsed(body);
    map.remove("cnonce");
    EXPECT_FALSE(MvQuillarySvcUtil::isValidAppCastSign(map, body, "n-42", kKey));
    map = parsed(body);
    map.remove("respSign");
    EXPECT_FALSE(MvQuillarySvcUtil::isValidAppCastSign(map, body, "n-42", kKey));
    EXPECT_FALSE(MvQuillarySvcUtil::isValidAppCastSign(parsed(body), QByteArray(), "n-42", kKey));
}

// ---- Protected strings

class SvcUtilProtectedStringsTest : public ::testing::Test {
protected:
    // The tests count log entries and rule some out, so they rely on this log holding no failures
    // from elsewhere.
    void SetUp() override { Logging::instance().init(TestEnv::root() + "/log", TRACE); }
};

TEST_F(SvcUtilProtectedStringsTest, EmptyTextStaysEmptyWithoutAnyLog) {
    EXPECT_EQ(MvQuillarySvcUtil::encryptString(QString()), QString());
    EXPECT_EQ(MvQuillarySvcUtil::decryptString(QString()), QString());
    EXPECT_EQ(MvQuillarySvcUtil::decryptStringWithoutKey(QString()), QString());
    EXPECT_FALSE(log().contains("fail with error code"));
}

TEST_F(SvcUtilProtectedStringsTest, RoundTripAndTheUtilityLibrarysValuesOpenBothWays) {
    const QString guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    const QString mine = MvQuillarySvcUtil::encryptString(guid);
    ASSERT_FALSE(mine.isEmpty());
    EXPECT_NE(mine, MvQuillarySvcUtil::encryptString(guid));  // every blob differs
    // The strict option matters: by default Qt skips characters outside the Base64 alphabet and
    // would accept almost any text.
    EXPECT_TRUE(QByteArray::fromBase64Encoding(mine.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    EXPECT_EQ(MvQuillarySvcUtil::decryptString(mine), guid);
    // The two libraries must agree on entropy and text format, so each one opens a value made by
    // the other.
    EXPECT_EQ(ProtectedString::unprotect(mine), guid);
    EXPECT_EQ(MvQuillarySvcUtil::decryptString(ProtectedString::protect(guid)), guid);
    EXPECT_FALSE(log().contains("fail with error code"));
}

TEST_F(SvcUtilProtectedStringsTest, AValueProtectedWithoutEntropyOpensOnlyWithoutKey) {
    QByteArray blob;
    // Ten bytes are the nine characters of the text plus its terminating zero, which must not show
    // up in the decrypted string below.
    ASSERT_TRUE(DataProtection::protect(QByteArray("legacy-id", 10), QByteArray(), blob));
    const QString old = QString::fromLatin1(blob.toBase64());
    EXPECT_EQ(MvQuillarySvcUtil::decryptString(old), QString());
    EXPECT_TRUE(log().contains("MvQuillarySvcUtil::decryptString CryptUnprotectData fail with error code"));
    EXPECT_EQ(MvQuillarySvcUtil::decryptStringWithoutKey(old), "legacy-id");
    // And the other way round.
    EXPECT_EQ(MvQuillarySvcUtil::decryptStringWithoutKey(MvQuillarySvcUtil::encryptString("abc")), QString());
    // The message names the function that failed, so the entry left earlier by decryptString
    // cannot satisfy this check.
    EXPECT_TRUE(log().contains("MvQuillarySvcUtil::decryptStringWithoutKey CryptUnprotectData fail with error code"));
}

TEST_F(SvcUtilProtectedStringsTest, DamagedOrForeignTextFailsAndIsLogged) {
    QString damaged = MvQuillarySvcUtil::encryptString("abc");
    // Choosing between two letters guarantees a real change while the text stays valid Base64, so
    // the damage reaches the decoded blob.
    damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(MvQuillarySvcUtil::decryptString(damaged), QString());
    EXPECT_EQ(MvQuillarySvcUtil::decryptString("not protected at all"), QString());
    // One entry for each of the two failed calls; the empty results alone would not show that a
    // failure was logged.
    EXPECT_EQ(log().count("MvQuillarySvcUtil::decryptString CryptUnprotectData fail with error code"), 2);
}
