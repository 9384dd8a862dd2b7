#include "profileini/IniFileReader.h"
#include "profileini/IniTextReader.h"

#include "TestEnv.h"
#include "encoding/Utf16Codec.h"
#include "profileini/IniDocument.h"

#include <gtest/gtest.h>

namespace {

QString filePath(const char* name) { return TestEnv::root() + "/inipieces/" + name; }

QByteArray utf8(const char* text) { return QByteArray(text); }
QByteArray marked8(const char* text) { return "\xEF\xBB\xBF" + QByteArray(text); }
QByteArray utf16le(const char* text) { return Utf16Codec::encodeUtf16LE(QString::fromUtf8(text), true); }
QByteArray utf16be(const char* text) { return Utf16Codec::encode(QString::fromUtf8(text), Utf16Codec::Encoding::Utf16BE, true); }

struct TextCase {
    const char* name;
    QByteArray bytes;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// Files whose pieces can be cut anywhere: inside a CR LF, a section header,
// a character of two to four bytes or a surrogate pair, right after the
// mark, and files that turn out not to be UTF-8 only near their end.
const char kText[] =
    "; caf\xC3\xA9 comment\r\n"
    "top=1\r\n"
    "[Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC]\r\n"
    "Key=\xF0\x90\x90\x80 four bytes\r\n"
    "NoEquals\r\n"
    "  [ Spaced ]  \r\n"
    "dup=1\rdup=2\n"
    "[caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC]\n"
    "late=yes\r\n"
    "[Last]\r\n"
    "x = 'q'\r\n"
    "end=no newline";

const TextCase kTextCases[] = {
    {"Utf8WithoutMark", utf8(kText)},
    {"Utf8WithMark", marked8(kText)},
    {"Utf16LE", utf16le(kText)},
    {"Utf16BE", utf16be(kText)},
    {"Utf16OddLastByte", utf16le(kText) + QByteArray("\x41")},
    {"LoneCrEndings", utf8("[A]\rx=1\r\ry=2\r[B]\rz=3\r")},
    {"CrLfOnly", utf8("[A]\r\nx=1\r\n\r\n[B]\r\nz=3\r\n")},
    {"MarkInsideText", utf8("[A]\r\nx=\xEF\xBB\xBF\r\n\xEF\xBB\xBFy=2\r\n")},
    {"EightBitNearTheEnd", utf8(kText) + QByteArray("\r\n[Ansi]\r\nName=Caf\xE9\r\n")},
    {"CutCharacterAtTheEnd", utf8(kText) + QByteArray("\r\nz=\xE2\x82")},
    {"MarkedWithInvalidBytes", marked8(kText) + QByteArray("\r\n[Bad]\r\nv=\xC3\x28\xE2\x82\r\nw=\xFF\xF0\x90\r\n")},
    {"Empty", QByteArray()},
    {"OnlyAMark", QByteArray("\xFF\xFE")},
    {"OneLineWithoutEnding", utf8("[Only]")},
};

// The sizes of piece read at a time: every small one, so that each cut
// position is met, and the default.
QList<qsizetype> pieceSizes() {
    QList<qsizetype> sizes;
    for (qsizetype size = 4; size <= 13; ++size) sizes << size;
    sizes << 64 << IniTextReader::kDefaultPieceBytes;
    return sizes;
}

class IniTextPieces : public ::testing::TestWithParam<TextCase> {};

TEST_P(IniTextPieces, BlocksAreTheWholeDecodedTextCutAfterLineEndings) {
    const TextCase& c = GetParam();
    ASSERT_TRUE(TestEnv::writeFile(filePath("text.ini"), c.bytes));
    const QString expected = Utf16Codec::decode(c.bytes).text;
    for (const qsizetype piece : pieceSizes()) {
        IniTextReader reader(filePath("text.ini"), piece);
        QString text;
        QStringView block;
        IniTextReader::Step step;
        while ((step = reader.next(block)) != IniTextReader::Step::End) {
            ASSERT_NE(step, IniTextReader::Step::Failed) << piece;
            if (step == IniTextReader::Step::Restart) {
                text.clear();
                continue;
            }
            ASSERT_FALSE(block.isEmpty()) << piece;
            // A block ends after a line ending (CR LF not split) or at the end.
            if (!text.isEmpty() && text.endsWith(QLatin1Char('\r'))) EXPECT_NE(block.front(), QLatin1Char('\n')) << piece;
            if (!text.isEmpty())
                EXPECT_TRUE(text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) << piece;
            text += block;
        }
        EXPECT_EQ(text, expected) << "piece " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, IniTextPieces, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

class IniFilePieces : public ::testing::TestWithParam<TextCase> {};

// Every look-up read piece by piece gives what it gives on the whole decoded
// file, for every section the file names (in either case), the nameless
// head section and a missing one.
TEST_P(IniFilePieces, LookUpsMatchTheWholeDocument) {
    const TextCase& c = GetParam();
    const QString path = filePath("doc.ini");
    ASSERT_TRUE(TestEnv::writeFile(path, c.bytes));
    const IniDocument document = IniDocument::parse(Utf16Codec::decode(c.bytes).text);
    QStringList sections = document.sectionNames();
    for (const QString& name : document.sectionNames()) sections << name.toUpper();
    sections << QString() << QStringLiteral("Missing");
    for (const qsizetype piece : pieceSizes()) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(IniFileReader::sectionNames(path, piece), document.sectionNames());
        for (const QString& section : sections) {
            SCOPED_TRACE(section.toStdString());
            EXPECT_EQ(IniFileReader::entries(path, section, IniDocument::ValueForm::Trimmed, piece),
                      document.entries(section, IniDocument::ValueForm::Trimmed));
            EXPECT_EQ(IniFileReader::entries(path, section, IniDocument::ValueForm::Unquoted, piece),
                      document.entries(section, IniDocument::ValueForm::Unquoted));
            const QStringList keys = IniFileReader::keys(path, section, piece);
            EXPECT_EQ(keys, document.keys(section));
            for (const QString& key : keys + QStringList{QStringLiteral("missing")}) {
                QString value, expected;
                const bool found = document.rawValue(section, key, expected);
                EXPECT_EQ(IniFileReader::rawValue(path, section, key, value, piece), found) << key.toStdString();
                EXPECT_EQ(value, expected) << key.toStdString();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, IniFilePieces, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A section read before the byte that makes the file 8-bit reads as 8-bit
// text all the same, and a value without "=" stays a null string.
TEST(IniFileReader, EarlySectionOfAFileThatIsNotUtf8ReadsAsEightBit) {
    const QString path = filePath("ansi.ini");
    ASSERT_TRUE(TestEnv::writeFile(path, "[A]\r\nName=Caf\xC3\xA9\r\nBare\r\n[B]\r\n" + QByteArray(100, 'x') + "\xE9\r\n"));
    for (const qsizetype piece : {qsizetype(4), qsizetype(16), IniTextReader::kDefaultPieceBytes}) {
        const auto entries = IniFileReader::entries(path, "a", IniDocument::ValueForm::Trimmed, piece);
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries.at(0).second, QString::fromLatin1("Caf\xC3\xA9"));
        EXPECT_TRUE(entries.at(1).second.isNull());
        QString value;
        ASSERT_TRUE(IniFileReader::rawValue(path, "A", "name", value, piece));
        EXPECT_EQ(value, QString::fromLatin1("Caf\xC3\xA9"));
    }
    EXPECT_TRUE(IniFileReader::entries(filePath("none.ini"), "A").isEmpty());
}

}  // namespace
