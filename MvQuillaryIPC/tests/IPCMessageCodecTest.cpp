/*
 * Packs text into bracketed Base64 frames and checks the bytes, the padding and the way back to
 * text. Frames are checked with code outside the library as well: openSslCbc for the raw cipher,
 * and a peer process that decodes what the library packed and encodes what it must unpack. A fault
 * made alike in packing and unpacking would survive a round trip, so the wire bytes are compared
 * too. The key tests write the suite settings first and then pack in a helper process, because the
 * settings are read on first use.
 */
#include "IPCCipher.h"
#include "IPCMessageCodec.h"
#include "IPCSettings.h"
#include "OpenSslBlowfish.h"
#include "IPCTestPeer.h"
#include "MvQuillaryUtil.h"
#include "SuiteConfig.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <random>
#include <thread>
#include <vector>

namespace {

// The expected plain bytes, built without the codec. A character beyond the 16-bit range passes as
// its two surrogate units, four bytes in all.
QByteArray utf16Le(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        char unit[2];
        qToLittleEndian<quint16>(c.unicode(), unit);
        bytes.append(unit, 2);
    }
    return bytes;
}

// The deciphered bytes of a single packed frame, padding included.
QByteArray plainBytesOf(const QString& packed) {
    // Five brackets on each side are cut off: of a 22-character frame, the 12 from index 5 on
    // remain.
    const QByteArray base64 = packed.mid(5, packed.size() - 10).toLatin1();
    QByteArray plain;
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that has a
    // value to return.
    EXPECT_TRUE(IPCCipher::run(false, QByteArray::fromBase64(base64), plain));
    return plain;
}

struct PaddingCase {
    const char* name;
    QString text;
    // Bytes missing to the next multiple of eight. A UTF-16 unit takes two, so the count is even:
    // 0, 2, 4 or 6.
    int paddingBytes;
};

void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class PackPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(PackPadding, PadsUtf16LeWithZeroDigitsToEightBytesAndRoundTrips) {
    const PaddingCase& c = GetParam();
    QString packed;
    ASSERT_TRUE(IPCMessageCodec::pack(c.text, packed));
    EXPECT_TRUE(packed.startsWith(QLatin1String("[[[[["))) << packed.toStdString();
    EXPECT_TRUE(packed.endsWith(QLatin1String("]]]]]")));
    // A zero digit of the text is the bytes 30 00 and padding is 30 30, so the full comparison
    // also tells a kept digit from padding.
    EXPECT_EQ(plainBytesOf(packed), utf16Le(c.text) + QByteArray(c.paddingBytes, '\x30'));
    QString unpacked;
    ASSERT_TRUE(IPCMessageCodec::unpack(packed, unpacked));
    EXPECT_EQ(unpacked, c.text);
}

// Three units are 6 bytes and need 2 more, four are exactly 8 and need none, five are 10 and need
// 6 to reach 16. The two zero-digit cases end in real digits that unpacking must not strip along
// with the padding. The emoji counts as two units, so with the x it pads like three.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PackPadding,
    ::testing::Values(PaddingCase{"three_units", QStringLiteral("abc"), 2}, PaddingCase{"four_units", QStringLiteral("abcd"), 0},
                      PaddingCase{"five_units", QStringLiteral("abcde"), 6},
                      PaddingCase{"final_zero_digit_stays", QStringLiteral("ab0"), 2},
                      PaddingCase{"zero_digits_before_padding", QStringLiteral("a0000"), 6},
                      PaddingCase{"non_ascii", QStringLiteral("{\"k\":\"Grüße €\"}"), 2},
                      PaddingCase{"surrogate_pair", QString::fromUtf8("\xF0\x9F\x98\x80x"), 2},
                      PaddingCase{"empty", QString(), 0}),
    [](const ::testing::TestParamInfo<PaddingCase>& info) { return std::string(info.param.name); });

TEST(PackedText, TwoFramesUnpackToTheirTextsBackToBack) {
    QString first, second, plain;
    ASSERT_TRUE(IPCMessageCodec::pack(QStringLiteral("{\"a\":1}"), first));
    ASSERT_TRUE(IPCMessageCodec::pack(QStringLiteral("{\"b\":2}"), second));
    ASSERT_TRUE(IPCMessageCodec::unpack(first + second, plain));
    EXPECT_EQ(plain, QStringLiteral("{\"a\":1}{\"b\":2}"));
}

TEST(PackedText, EmptyFrameGivesEmptyText) {
    // Starts non-empty, so the test fails if unpack leaves its output untouched.
    QString plain = QStringLiteral("x");
    EXPECT_TRUE(IPCMessageCodec::unpack(QStringLiteral("[[[[[]]]]]"), plain));
    EXPECT_TRUE(plain.isEmpty());
}

TEST(PackedText, DamagedBase64NeverYieldsTheMessage) {
    const QString json = QStringLiteral("{\"_REQUEST\":\"PING\",\"_DATA\":\"some payload here\"}");
    QString packed;
    ASSERT_TRUE(IPCMessageCodec::pack(json, packed));
    // Positions are in the frame with its brackets: 7 is the third Base64 character, and size - 8
    // the third from the end, which is still data because at most two equals signs close the text.
    for (const int at : {7, 20, int(packed.size()) - 8}) {
        QString damaged = packed;
        damaged.remove(at, 1);  // one character short: blocks shift
        QString plain;
        QVariantMap map;
        const bool ok = IPCMessageCodec::unpack(damaged, plain);
        // Unpack may fail or may succeed with wrong text; either passes, as long as no filled map
        // comes out.
        EXPECT_FALSE(ok && MvQuillaryUtil::JsonToQVariantMap(plain, map) && !map.isEmpty()) << at;
    }
}

TEST(WireFormat, IndependentBlowfishReadsTheLibrarysFrame) {
    const QString json = QStringLiteral("{\"_REQUEST\":\"PING\",\"Text\":\"Grüße € 0\"}");
    QString packed;
    ASSERT_TRUE(IPCMessageCodec::pack(json, packed));
    const TestEnv::ProcessResult result =
        IPCTestPeer::run(QStringList{QStringLiteral("decode")} + IPCTestPeer::cipherArgs(), packed.toLatin1());
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject decoded = QJsonDocument::fromJson(result.out).object();
    EXPECT_EQ(decoded.value(QStringLiteral("text")).toString(), json);
    // The outer remainder turns 8 into 0 for text that already fits. Here 38 units give 76 bytes,
    // 4 over a multiple of eight, so 4 padding bytes follow.
    const QByteArray padded = utf16Le(json) + QByteArray((8 - utf16Le(json).size() % 8) % 8, '\x30');
    EXPECT_EQ(decoded.value(QStringLiteral("plainhex")).toString().toLatin1(), padded.toHex());
}

TEST(WireFormat, LibraryReadsAFramePackedIndependently) {
    const QString json = QStringLiteral("{\"_NOTIFICATION\":\"X\",\"Text\":\"é0\"}");
    const TestEnv::ProcessResult result =
        IPCTestPeer::run(QStringList{QStringLiteral("encode")} + IPCTestPeer::cipherArgs(), json.toUtf8());
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    QString plain;
    ASSERT_TRUE(IPCMessageCodec::unpack(QString::fromLatin1(result.out.trimmed()), plain));
    EXPECT_EQ(plain, json);
}

TEST(WireFormat, ThreadsPackingAtOnceOnFirstUseAgree) {
    // First use of key and cipher in this process happens in all threads at once.
    const QString json = QStringLiteral("{\"_REQUEST\":\"PING\"}");
    // Sized before the threads start, so each writes its own element and the vector never moves.
    std::vector<QString> frames(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < frames.size(); ++i)
        threads.emplace_back([&frames, &json, i] { IPCMessageCodec::pack(json, frames[i]); });
    for (std::thread& t : threads) t.join();
    // Eight failed packs could also leave equal, empty strings, so one frame is unpacked below as
    // well.
    for (const QString& frame : frames) EXPECT_EQ(frame, frames.front());
    QString plain;
    EXPECT_TRUE(IPCMessageCodec::unpack(frames.front(), plain));
    EXPECT_EQ(plain, json);
}

QByteArray randomBytes(std::mt19937& random, int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) b = char(random() & 0xff);
    return bytes;
}

// Deciphering runs several blocks side by side, with a block-by-block tail:
// every length up to a few groups, and a large one, must agree with OpenSSL.
TEST(Cipher, AgreesWithOpenSslBothWaysAtEveryBlockCount) {
    // A fixed seed gives the same bytes on each run, so a failing block count can be reproduced.
    std::mt19937 random(1234);
    std::vector<int> blockCounts;
    for (int n = 1; n <= 19; ++n) blockCounts.push_back(n);
    // 5121 is 5120 + 1, which leaves a tail of one block after groups of 2, 4 or 8.
    blockCounts.push_back(5121);
    for (const int blocks : blockCounts) {
        const QByteArray plain = randomBytes(random, blocks * IPCCipher::kBlockSize);
        const QByteArray cipher = openSslCbc(plain, BF_ENCRYPT);
        QByteArray ours;
        ASSERT_TRUE(IPCCipher::run(true, plain, ours));
        EXPECT_EQ(ours, cipher) << blocks;
        ASSERT_TRUE(IPCCipher::run(false, cipher, ours));
        EXPECT_EQ(ours, plain) << blocks;
    }
    // Twelve bytes are one and a half blocks: run must refuse them and clear what the output held
    // before.
    QByteArray out = "x";
    EXPECT_FALSE(IPCCipher::run(false, QByteArray(12, 'a'), out));
    EXPECT_TRUE(out.isEmpty());
}

// Characters outside the Base64 alphabet are skipped wherever they fall, also
// in the middle of a group of four.
TEST(PackedText, CharactersOutsideTheAlphabetAreSkippedAnywhere) {
    const QString json = QStringLiteral("{\"_DATA\":\"%1\"}").arg(QString(300, QLatin1Char('q')));
    QString packed;
    ASSERT_TRUE(IPCMessageCodec::pack(json, packed));
    std::mt19937 random(99);
    // The equals sign is among the junk, so one in the middle must be skipped and not taken for
    // the end of the data.
    const QString junk = QStringLiteral("\r\n =\t*");
    for (int round = 0; round < 20; ++round) {
        QString noisy = packed;
        for (int n = 0; n < 40; ++n) {
            // Stays between the brackets: the lowest place is just after the opening five, the
            // highest just before the last Base64 character. The size is read anew because each
            // insertion lengthens the frame.
            const int at = 5 + int(random() % uint(noisy.size() - 10));
            noisy.insert(at, junk.at(int(random() % uint(junk.size()))));
        }
        QString plain;
        ASSERT_TRUE(IPCMessageCodec::unpack(noisy, plain));
        EXPECT_EQ(plain, json) << round;
    }
}

struct KeySettingCase {
    const char* name;
    QString keyHex;
    QString vectorHex;
    bool expectCustom;  // false: the built-in pair is used
};

void PrintTo(const KeySettingCase& c, std::ostream* os) { *os << c.name; }

class KeySetting : public ::testing::TestWithParam<KeySettingCase> {};

// Packs in a fresh process (the helper), which reads the suite settings on first use.
TEST_P(KeySetting, KeyAndVectorComeFromTheSuiteSettings) {
    const KeySettingCase& c = GetParam();
    // Must be written before the helper starts, or the helper would pack with whatever settings it
    // found.
    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(),
                                   QStringLiteral("[Ipc]\nBlowfishKey=%1\nBlowfishVector=%2\n").arg(c.keyHex, c.vectorHex).toUtf8()));
    const QString json = QStringLiteral("{\"_REQUEST\":\"PING\"}");
    const TestEnv::ProcessResult packed =
        TestEnv::run(TestEnv::binDir() + QStringLiteral("/ipc_test_peer"), {QStringLiteral("pack")}, 30000, json.toUtf8());
    ASSERT_EQ(packed.exitCode, 0) << packed.err.toStdString();
    const QString key = c.expectCustom ? c.keyHex : QString::fromLatin1(IPCSettings::defaultKeyHex());
    const QString vector = c.expectCustom ? c.vectorHex : QString::fromLatin1(IPCSettings::defaultVectorHex());
    // The peer is told the expected pair outright, so the text comes back only if the helper
    // packed with that same pair.
    const TestEnv::ProcessResult decoded = IPCTestPeer::run(
        {QStringLiteral("decode"), QStringLiteral("--key"), key, QStringLiteral("--iv"), vector}, packed.out.trimmed());
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(decoded.out).object().value(QStringLiteral("text")).toString(), json);
}

// The custom pair is 64 hex digits, a 32-byte key, and 16 digits, a vector of one 8-byte block. In
// the other case the key has an odd number of digits and the vector has no hex digits, and both
// must be replaced by the defaults.
INSTANTIATE_TEST_SUITE_P(
    Settings, KeySetting,
    ::testing::Values(KeySettingCase{"custom_pair", QString(64, QLatin1Char('7')), QStringLiteral("0102030405060708"), true},
                      KeySettingCase{"malformed_falls_back", QStringLiteral("abc"), QStringLiteral("zz"), false}),
    [](const ::testing::TestParamInfo<KeySettingCase>& info) { return std::string(info.param.name); });

}  // namespace
