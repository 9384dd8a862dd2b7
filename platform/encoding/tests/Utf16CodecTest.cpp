/*
 * Checks the codec's byte layouts, its choice of encoding, its handling of damaged input and its
 * file functions. A parameterized round trip encodes one sample text and decodes it again under
 * varying marks and defaults, while the other tests use hand-written bytes to pin down single
 * rules. The file tests work below the test environment's root and read the raw bytes back, so
 * that an error made alike in encoding and decoding would still show.
 */
#include "encoding/Utf16Codec.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

using Encoding = Utf16Codec::Encoding;

// Mixes characters of one to four UTF-8 bytes; the last kind, U+1F600, takes the surrogate pair
// D83D DE00 in UTF-16. The line break checks that CR LF passes through unchanged.
const QString kSample = QString::fromUtf8("Grüße, 日本 \xF0\x9F\x98\x80 [x]\r\n");

TEST(Utf16Codec, EncodesLittleEndianWithAndWithoutMark) {
    // The literal is split because "A" is a hex digit and would be read as part of the \xFE
    // escape. The length 6 is given since the text holds zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ(Utf16Codec::encodeUtf16LE("Ab", true), QByteArray("\xFF\xFE"
                                                                "A\0b\0",
                                                                6));
    EXPECT_EQ(Utf16Codec::encodeUtf16LE("Ab", false), QByteArray("A\0b\0", 4));
    EXPECT_EQ(Utf16Codec::encode("Ab", Encoding::Utf16BE, true), QByteArray("\xFE\xFF\0A\0b", 6));
    EXPECT_EQ(Utf16Codec::encode("Ab", Encoding::Utf8, true), QByteArray("\xEF\xBB\xBF"
                                                                         "Ab"));
}

struct RoundTripCase {
    const char* name;
    Encoding encoding;
    bool withBom;
    Encoding defaultEncoding;  // what the reader assumes without a mark
};
// googletest finds this by its name and prints the case's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class Utf16CodecRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Utf16CodecRoundTrip, DecodesWhatWasEncoded) {
    const RoundTripCase& c = GetParam();
    // In the cases with a mark the default differs from the real encoding, so they pass only if
    // the mark wins. In those without one the default has to match.
    const Utf16Codec::Decoded decoded =
        Utf16Codec::decode(Utf16Codec::encode(kSample, c.encoding, c.withBom), c.defaultEncoding);
    EXPECT_EQ(decoded.text, kSample);
    EXPECT_EQ(decoded.encoding, c.encoding);
    EXPECT_EQ(decoded.hadBom, c.withBom);
    EXPECT_FALSE(decoded.truncated);
}

// Latin-1 is left out because the sample has characters above U+00FF, which would come back as
// "?". The case names become part of the test names, so they must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16CodecRoundTrip,
    ::testing::Values(RoundTripCase{"Utf16LEMarkDefaultUtf8", Encoding::Utf16LE, true, Encoding::Utf8},
                      RoundTripCase{"Utf16BEMarkDefaultUtf8", Encoding::Utf16BE, true, Encoding::Utf8},
                      RoundTripCase{"Utf8MarkDefaultUtf16", Encoding::Utf8, true, Encoding::Utf16LE},
                      RoundTripCase{"Utf16LENoMarkByDefault", Encoding::Utf16LE, false, Encoding::Utf16LE},
                      RoundTripCase{"Utf8NoMarkByDefault", Encoding::Utf8, false, Encoding::Utf8}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(Utf16Codec, OddByteCountDecodesTheWholeUnitsAndSaysSo) {
    QByteArray bytes = Utf16Codec::encodeUtf16LE("key=value", true);
    // Nine characters and the mark make 20 bytes. After the cut 17 follow the mark: eight whole
    // units and half of the final "e".
    bytes.chop(1);
    const Utf16Codec::Decoded decoded = Utf16Codec::decode(bytes);
    EXPECT_EQ(decoded.text, "key=valu");
    EXPECT_TRUE(decoded.truncated);
    EXPECT_EQ(decoded.encoding, Encoding::Utf16LE);

    const Utf16Codec::Decoded markOnlyAndHalf = Utf16Codec::decode(QByteArray("\xFF\xFE\x41", 3));
    EXPECT_TRUE(markOnlyAndHalf.text.isEmpty());
    EXPECT_TRUE(markOnlyAndHalf.truncated);
}

TEST(Utf16Codec, HalfSurrogatePairsAndEmptyInputDoNotBreakDecoding) {
    // 3D D8 is the high surrogate D83D, followed by "A" instead of a low one. Both units must
    // survive, so the text has two characters.
    const QByteArray loneHigh(
        "\xFF\xFE\x3D\xD8"
        "A\0",
        6);
    const Utf16Codec::Decoded decoded = Utf16Codec::decode(loneHigh);
    ASSERT_EQ(decoded.text.size(), 2);
    EXPECT_EQ(decoded.text.at(1), QChar('A'));
    EXPECT_TRUE(Utf16Codec::decode(QByteArray()).text.isEmpty());
    EXPECT_TRUE(Utf16Codec::decode(QByteArray(), Encoding::Utf16LE).text.isEmpty());
}

TEST(Utf16Codec, OnlyTheFirstMarkIsSkipped) {
    // A second mark is a character of the text, whatever the encoding, so
    // that what is read and written back reads the same again.
    const QString expected = QString(QChar(0xFEFF)) + QLatin1Char('a');
    // The literal is split before "a" because that letter is a hex digit and would extend the last
    // escape.
    EXPECT_EQ(Utf16Codec::decode(QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "a")).text, expected);
    EXPECT_EQ(Utf16Codec::decode(QByteArray("\xFF\xFE\xFF\xFE" "a\0", 6)).text, expected);
    EXPECT_EQ(Utf16Codec::decode(QByteArray("\xFE\xFF\xFE\xFF\0" "a", 6)).text, expected);
}

TEST(Utf16Codec, InvalidUtf8WithoutMarkIsReadAsAnsi) {
    // E9 opens a three-byte UTF-8 sequence, but "=" cannot continue it, so the bytes are invalid
    // and are read again as Latin-1, where E9 is "é" and E8 is "è".
    const Utf16Codec::Decoded decoded = Utf16Codec::decode(QByteArray("caf\xE9=cr\xE8me"));
    EXPECT_EQ(decoded.encoding, Encoding::Latin1);
    EXPECT_EQ(decoded.text, QString::fromUtf8("café=crème"));
    // With a UTF-8 mark the file says what it is: bad bytes become replacement characters.
    const Utf16Codec::Decoded marked =
        Utf16Codec::decode(QByteArray("\xEF\xBB\xBF"
                                      "a\xE9"));
    EXPECT_EQ(marked.encoding, Encoding::Utf8);
    EXPECT_EQ(marked.text.at(0), QChar('a'));
}

TEST(Utf16Codec, WritesAndReadsFilesAtomically) {
    const QString path = TestEnv::root() + "/data/sub/file.ini";
    QString error;
    // The folders data/sub are not created by the test, so this also covers making missing
    // folders.
    ASSERT_TRUE(Utf16Codec::writeFile(path, kSample, true, &error)) << error.toStdString();
    EXPECT_TRUE(TestEnv::readFile(path).startsWith("\xFF\xFE"));
    Utf16Codec::Decoded decoded;
    ASSERT_TRUE(Utf16Codec::readFile(path, decoded, Encoding::Utf8, &error));
    EXPECT_EQ(decoded.text, kSample);

    ASSERT_TRUE(Utf16Codec::writeFile(path, "second", false));
    // Six characters give 12 bytes without a mark. The new text is shorter than the first, so the
    // comparison also shows that nothing of the old content is left at the end.
    EXPECT_EQ(TestEnv::readFile(path), QByteArray("s\0e\0c\0o\0n\0d\0", 12));
    EXPECT_FALSE(QFile::exists(path + ".tmp"));
}

TEST(Utf16Codec, FileErrorsAreReported) {
    Utf16Codec::Decoded decoded;
    QString error;
    EXPECT_FALSE(Utf16Codec::readFile(TestEnv::root() + "/missing.ini", decoded, Encoding::Utf8, &error));
    EXPECT_TRUE(error.contains("missing.ini"));
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + "/plainfile", "x"));
    // Without clearing, the message of the failed read would satisfy the check below.
    error.clear();
    // A regular file stands where a folder is needed, so the write fails while creating the
    // folder, and the file in the way must keep its content.
    EXPECT_FALSE(Utf16Codec::writeFile(TestEnv::root() + "/plainfile/below.ini", "x", true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(TestEnv::readFile(TestEnv::root() + "/plainfile"), "x");
}

}  // namespace
