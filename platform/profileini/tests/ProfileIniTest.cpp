/*
 * Checks ProfileIni's reads, writes and deletes against real files: a test lays down exact bytes
 * through TestEnv, calls ProfileIni by path, then compares the returned values or the bytes left
 * on disk. The sample read cases run from a table, once for each of two encodings; the other tests
 * build their own text. Many tests share one file name, so they rely on writing that file before
 * they use it and must not run at the same time on one root. The last test starts separate writer
 * processes on one file to check that their changes add up.
 */
#include "profileini/ProfileIni.h"

#include "TestEnv.h"
#include "encoding/Utf16Codec.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

namespace {

// Calls without a name all mean test.ini, so a test that uses it has to write its own content
// first.
QString iniPath(const char* name = "test.ini") { return TestEnv::root() + "/ini/" + name; }

// Plain ASCII, so the same text can be stored as UTF-8 or converted to UTF-16 without changing any
// expected value. The second [general] holds a key found nowhere else (Late), which shows whether
// a look-up stops at the first section of a name.
const QByteArray kSample =
    "; leading comment\r\n"
    "top=before any section\r\n"
    "[General]\r\n"
    "  Locale = de_DE  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Unbalanced=\"abc\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "; Locale=commented out\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "Eq=a=b\r\n"
    "[ DownloadManager ]\r\n"
    "Location=C:/Melverin\r\n"
    "[general]\r\n"
    "Locale=ignored second section\r\n"
    "Late=only in second\r\n";

struct ReadCase {
    const char* name;
    const char* section;
    const char* key;
    // The text getString must return; "<default>" here means the key must not be found.
    const char* expected;
};
// GoogleTest finds this by argument-dependent look-up, so it has to stay in the namespace of
// ReadCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ProfileIniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileIniRead, ReadsValuesAsTheProfileCallDoes) {
    const ReadCase& c = GetParam();
    // The first pass stores the sample as UTF-8 without a mark, the second as UTF-16LE with one;
    // both must give the same value.
    for (const bool utf16 : {false, true}) {
        const QByteArray bytes = utf16 ? Utf16Codec::encodeUtf16LE(QString::fromUtf8(kSample), true) : kSample;
        ASSERT_TRUE(TestEnv::writeFile(iniPath(), bytes));
        // The default ends in two blanks while the cases expect "<default>" without them, so each
        // case that misses its key also checks that trailing blanks are cut from the default.
        EXPECT_EQ(ProfileIni::getString(iniPath(), c.section, c.key, "<default>  "), QString::fromUtf8(c.expected))
            << (utf16 ? "UTF-16LE" : "UTF-8");
    }
}

// An empty expected value differs from "<default>": "Empty=" and "NoEquals" both count as keys
// that are present. Quotes go only as a matching pair, so "abc with a lone opening quote keeps it.
// Each name becomes part of a test name and must be unique, with letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileIniRead,
                         ::testing::Values(ReadCase{"TrimmedValue", "General", "Locale", "de_DE"},
                                           ReadCase{"CaseInsensitive", "GENERAL", "locale", "de_DE"},
                                           ReadCase{"QuotesStripped", "General", "Quoted", "  spaced  "},
                                           ReadCase{"SingleQuotes", "General", "Single", "x"},
                                           ReadCase{"UnbalancedQuoteKept", "General", "Unbalanced", "\"abc"},
                                           ReadCase{"EmptyValue", "General", "Empty", ""},
                                           ReadCase{"LineWithoutEquals", "General", "NoEquals", ""},
                                           ReadCase{"FirstDuplicateKeyWins", "General", "DUP", "first"},
                                           ReadCase{"SplitAtFirstEquals", "General", "Eq", "a=b"},
                                           ReadCase{"TrimmedSectionName", "downloadmanager", "Location", "C:/Melverin"},
                                           ReadCase{"SecondSectionOfSameNameIgnored", "General", "Late", "<default>"},
                                           ReadCase{"MissingKeyGivesTrimmedDefault", "General", "Nope", "<default>"},
                                           ReadCase{"MissingSection", "Nope", "Locale", "<default>"},
                                           ReadCase{"CommentIsNoKey", "General", "; Locale", "<default>"},
                                           ReadCase{"NamelessHeadSection", "", "top", "before any section"}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ProfileIni, ListsSectionsKeysAndEntries) {
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), kSample));
    // The nameless head section that holds "top" is not listed, and [general] adds nothing because
    // [General] came first.
    EXPECT_EQ(ProfileIni::getSectionNames(iniPath()), QStringList({"General", "DownloadManager"}));
    EXPECT_EQ(ProfileIni::getKeys(iniPath(), "general"),
              QStringList({"Locale", "Quoted", "Single", "Unbalanced", "Empty", "NoEquals", "Dup", "Eq"}));
    const auto entries = ProfileIni::getSection(iniPath(), "General");
    // [General] has nine key lines; "dup" repeats "Dup", which leaves eight. The commented Locale
    // and the keys of the second [general] do not count.
    ASSERT_EQ(entries.size(), 8);
    EXPECT_EQ(entries.at(1), qMakePair(QString("Quoted"), QString("  spaced  ")));
    EXPECT_TRUE(ProfileIni::getKeys(iniPath(), "Nope").isEmpty());
}

// Names that differ only in case (non-ASCII letters too) are listed once,
// in their first spelling, however many sections and keys the file has.
TEST(ProfileIni, NamesDifferingInCaseAreListedOnce) {
    QString text = QStringLiteral("[\u00C4pfel]\r\n\u00C4rger=1\r\n\u00E4RGER=2\r\n");
    for (int i = 0; i < 2000; ++i) text += QStringLiteral("k%1=%1\r\n").arg(i);
    // The repeated section must not add "late" to the first one, and K1999 under [Other] must not
    // be taken for a repeat of k1999, since key names are compared within one section only.
    text += QStringLiteral("[\u00E4PFEL]\r\nlate=1\r\n[Other]\r\nK1999=x\r\n[OTHER]\r\n");
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), text.toUtf8()));
    EXPECT_EQ(ProfileIni::getSectionNames(iniPath()), QStringList({QStringLiteral("\u00C4pfel"), QStringLiteral("Other")}));
    const auto entries = ProfileIni::getSection(iniPath(), QStringLiteral("\u00E4pfel"));
    // One entry for the two spellings of the first key, plus k0 to k1999, makes 2001.
    ASSERT_EQ(entries.size(), 2001);
    EXPECT_EQ(entries.first(), qMakePair(QStringLiteral("\u00C4rger"), QStringLiteral("1")));
    EXPECT_EQ(entries.last(), qMakePair(QStringLiteral("k1999"), QStringLiteral("1999")));
}

// Letters outside the Basic Multilingual Plane (written as surrogate pairs)
// compare without regard to case as the others do.
TEST(ProfileIni, SupplementaryLettersDifferingInCaseAreOneName) {
    // The two letters share their high surrogate and differ in the low one (D801 DC00 and D801
    // DC28), so folding the case of single UTF-16 units would not match them. The x and X add an
    // ASCII letter that differs too.
    const QString upper = QString::fromUcs4(U"\U00010400x"), lower = QString::fromUcs4(U"\U00010428X");
    const QString text = "[" + upper + "]\r\n" + upper + "=1\r\n" + lower + "=2\r\n[" + lower + "]\r\nlate=1\r\n";
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), Utf16Codec::encodeUtf16LE(text, true)));
    EXPECT_EQ(ProfileIni::getSectionNames(iniPath()), QStringList({upper}));
    EXPECT_EQ(ProfileIni::getSection(iniPath(), lower), (QList<QPair<QString, QString>>{{upper, "1"}}));
    EXPECT_EQ(ProfileIni::getString(iniPath(), lower, lower, "<default>"), "1");
    // "late" stands only in the second section of the name, so it stays hidden.
    EXPECT_EQ(ProfileIni::getString(iniPath(), upper, "late", "<default>"), "<default>");
}

// A later spelling of a key is skipped wherever it falls in a long section,
// and the first keeps its place and value.
TEST(ProfileIni, RepeatedKeysAnywhereInALongSectionAreSkipped) {
    QString text = "[Many]\r\n";
    QStringList expected;
    for (int i = 0; i < 100; ++i) {
        text += QStringLiteral("Key%1=%1\r\n").arg(i);
        expected << QStringLiteral("Key%1").arg(i);
        // i / 2 is below i here, so the repeat names a key already written: after Key3 comes
        // KEY1=late, after Key10 comes KEY5=late.
        if (i % 7 == 3) text += QStringLiteral("KEY%1=late\r\n").arg(i / 2);
        if (i % 5 == 0) text += QStringLiteral("; key%1=comment\r\n\r\n").arg(i);
    }
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), text.toUtf8()));
    EXPECT_EQ(ProfileIni::getKeys(iniPath(), "many"), expected);
    const auto entries = ProfileIni::getSection(iniPath(), "MANY");
    ASSERT_EQ(entries.size(), 100);
    // A "late" in place of a number would mean that a repeat had overwritten the first value.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(entries.at(i).second, QString::number(i)) << i;
}

// Lines end at CR LF, LF or a lone CR, mixed in one file; a write keeps the
// other lines as they were read.
TEST(ProfileIni, ReadsEveryLineEnding) {
    // Lone CR, CR LF and LF each end a line here, and the last line has no ending.
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), "[A]\rx=1\r\ny=2\n[B]\rz=3"));
    EXPECT_EQ(ProfileIni::getSectionNames(iniPath()), QStringList({"A", "B"}));
    EXPECT_EQ(ProfileIni::getKeys(iniPath(), "A"), QStringList({"x", "y"}));
    EXPECT_EQ(ProfileIni::getString(iniPath(), "B", "z", ""), "3");
    ASSERT_TRUE(ProfileIni::writeString(iniPath(), "A", "w", "4"));
    // The new key goes after the last line of [A], ahead of [B]. The text of the other lines
    // stays, but in this mixed file every line is written with CR LF, the unended last one
    // included.
    EXPECT_EQ(TestEnv::readFile(iniPath()), "[A]\r\nx=1\r\ny=2\r\nw=4\r\n[B]\r\nz=3\r\n");
}

TEST(ProfileIni, MissingFileGivesDefaults) {
    // A file that cannot be found is no error for a read: the caller just gets the default.
    EXPECT_EQ(ProfileIni::getString(iniPath("none.ini"), "General", "Locale", "en_US"), "en_US");
    EXPECT_TRUE(ProfileIni::getSectionNames(iniPath("none.ini")).isEmpty());
}

TEST(ProfileIni, BufferSizeCutsLikeAFixedBuffer) {
    const QString longValue(600, QChar('v'));
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), "[General]\nLong=" + longValue.toUtf8() + "\n"));
    // A size of 512 leaves room for 511 characters and a terminator, so the 600 are cut to 511;
    // without a size the value comes back whole.
    EXPECT_EQ(ProfileIni::getString(iniPath(), "General", "Long", "", 512).size(), 511);
    EXPECT_EQ(ProfileIni::getString(iniPath(), "General", "Long", ""), longValue);
    // The default is cut by the same rule: size 4 leaves three characters of "abcdef".
    EXPECT_EQ(ProfileIni::getString(iniPath(), "General", "Missing", "abcdef", 4), "abc");
}

TEST(ProfileIni, OddFilesGiveAValueOrTheDefault) {
    // A 10 MB line, a UTF-16 file cut in the middle of a character, a file
    // without a line ending, 8-bit text, a BOM-less UTF-16 file read as UTF-8.
    QByteArray huge = "[General]\r\nHuge=" + QByteArray(10 * 1024 * 1024, 'h') + "\r\nAfter=yes\r\n";
    ASSERT_TRUE(TestEnv::writeFile(iniPath("huge.ini"), huge));
    EXPECT_EQ(ProfileIni::getString(iniPath("huge.ini"), "General", "Huge", "").size(), 10 * 1024 * 1024);
    // Shows that reading goes on correctly past the 10 MB line.
    EXPECT_EQ(ProfileIni::getString(iniPath("huge.ini"), "General", "After", ""), "yes");

    QByteArray cut = Utf16Codec::encodeUtf16LE("[General]\r\nA=1\r\nB=22", true);
    // Takes off the high byte of the last "2", leaving an odd byte at the end. That half character
    // is dropped, so B=22 reads as "2" while A is untouched.
    cut.chop(1);
    ASSERT_TRUE(TestEnv::writeFile(iniPath("cut.ini"), cut));
    EXPECT_EQ(ProfileIni::getString(iniPath("cut.ini"), "General", "A", "d"), "1");
    EXPECT_EQ(ProfileIni::getString(iniPath("cut.ini"), "General", "B", "d"), "2");

    ASSERT_TRUE(TestEnv::writeFile(iniPath("ansi.ini"), "[General]\nName=Caf\xE9\n"));
    // E9 followed by a line feed is not valid UTF-8, so the file is read as 8-bit text, where E9
    // is é.
    EXPECT_EQ(ProfileIni::getString(iniPath("ansi.ini"), "General", "Name", ""), QString::fromUtf8("Café"));

    ASSERT_TRUE(TestEnv::writeFile(iniPath("nobom16.ini"), Utf16Codec::encodeUtf16LE("[General]\nA=1\n", false)));
    // Without a mark the bytes are taken as UTF-8, which puts a NUL after each character; the
    // section name no longer equals "General" and the default comes back.
    EXPECT_EQ(ProfileIni::getString(iniPath("nobom16.ini"), "General", "A", "d"), "d");

    // The length is given because the data starts with a NUL, which would otherwise end the string
    // at once.
    ASSERT_TRUE(TestEnv::writeFile(iniPath("binary.ini"), QByteArray("\0\xFF\x01[\x00]=\n\n\x80", 10)));
    EXPECT_EQ(ProfileIni::getString(iniPath("binary.ini"), "General", "A", "d"), "d");
    // The result is not compared; the call only has to return.
    ProfileIni::getSectionNames(iniPath("binary.ini"));
}

TEST(ProfileIni, WriteCreatesFileInTheAskedEncoding) {
    ASSERT_TRUE(ProfileIni::writeString(iniPath("new8.ini"), "General", "Locale", "fr_FR"));
    // A new file is UTF-8 without a mark unless asked otherwise, and its lines end in CR LF.
    EXPECT_EQ(TestEnv::readFile(iniPath("new8.ini")), "[General]\r\nLocale=fr_FR\r\n");

    // The test does not make the "sub" folder itself, so the write has to cope with a folder that
    // may not exist.
    ASSERT_TRUE(ProfileIni::writeString(iniPath("sub/new16.ini"), "General", "Locale", "fr_FR",
                                        ProfileIni::NewFileEncoding::Utf16LE));
    EXPECT_EQ(TestEnv::readFile(iniPath("sub/new16.ini")),
              Utf16Codec::encodeUtf16LE("[General]\r\nLocale=fr_FR\r\n", true));
    EXPECT_EQ(ProfileIni::getString(iniPath("sub/new16.ini"), "general", "LOCALE", ""), "fr_FR");
}

TEST(ProfileIni, WriteKeepsOtherLinesAndTheFileEncoding) {
    const QString original = "; settings\n[General]\nLocale=de_DE\n\n; download\n[DownloadManager]\nLocation=C:/x\n";
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), Utf16Codec::encodeUtf16LE(original, true)));
    // Replaces the value in place; the key keeps the file's spelling "Locale", not the caller's
    // "locale".
    ASSERT_TRUE(ProfileIni::writeString(iniPath(), "general", "locale", QString::fromUtf8("日本")));
    // A new key goes below the last key of its section, before the blank line, so that the ";
    // download" comment stays next to the section it precedes.
    ASSERT_TRUE(ProfileIni::writeString(iniPath(), "GENERAL", "UpdateLastCheck", "Fri Dec 18 2026"));
    // A section the file lacks is added at the end.
    ASSERT_TRUE(ProfileIni::writeString(iniPath(), "Shared", "UNCLocation", "//srv/share"));
    const Utf16Codec::Decoded decoded = Utf16Codec::decode(TestEnv::readFile(iniPath()));
    EXPECT_EQ(decoded.encoding, Utf16Codec::Encoding::Utf16LE);
    EXPECT_TRUE(decoded.hadBom);
    EXPECT_EQ(decoded.text, QString::fromUtf8("; settings\n[General]\nLocale=日本\nUpdateLastCheck=Fri Dec 18 2026\n\n"
                                              "; download\n[DownloadManager]\nLocation=C:/x\n"
                                              "[Shared]\nUNCLocation=//srv/share\n"));
}

TEST(ProfileIni, EightBitFileStaysEightBitUntilTextNeedsMore) {
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), "[General]\nName=Caf\xE9\n"));
    // è fits in one byte (E8), so the file can stay 8-bit and the old E9 byte is kept as it is.
    ASSERT_TRUE(ProfileIni::writeString(iniPath(), "General", "Other", QString::fromUtf8("crème")));
    EXPECT_EQ(TestEnv::readFile(iniPath()), "[General]\nName=Caf\xE9\nOther=cr\xE8me\n");
    // These characters have no 8-bit form, so the file has to change its encoding. Reading Name
    // back as well shows that the old é was converted along with it, not copied as a bare E9 byte.
    ASSERT_TRUE(ProfileIni::writeString(iniPath(), "General", "Other", QString::fromUtf8("日本")));
    EXPECT_EQ(ProfileIni::getString(iniPath(), "General", "Name", ""), QString::fromUtf8("Café"));
    EXPECT_EQ(ProfileIni::getString(iniPath(), "General", "Other", ""), QString::fromUtf8("日本"));
}

TEST(ProfileIni, DeletesKeysAndSections) {
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), "[A]\nx=1\nX=2\ny=3\n[B]\nz=4\n[a]\nw=5\n"));
    // Both spellings, x=1 and X=2, go: removing only the first would bring the second to light as
    // the key's value.
    ASSERT_TRUE(ProfileIni::deleteKey(iniPath(), "a", "X"));
    EXPECT_EQ(TestEnv::readFile(iniPath()), "[A]\ny=3\n[B]\nz=4\n[a]\nw=5\n");
    // Deleting a key that is not there counts as success.
    ASSERT_TRUE(ProfileIni::deleteKey(iniPath(), "A", "missing"));
    // Removes every section of the name, [A] and [a] alike, for otherwise the later one would
    // become visible to reads.
    ASSERT_TRUE(ProfileIni::deleteSection(iniPath(), "A"));
    EXPECT_EQ(TestEnv::readFile(iniPath()), "[B]\nz=4\n");
    // With no file there is nothing to delete, which is success, and the call must not create one.
    ASSERT_TRUE(ProfileIni::deleteKey(iniPath("none.ini"), "A", "x"));
    ASSERT_TRUE(ProfileIni::deleteSection(iniPath("none.ini"), "A"));
    EXPECT_FALSE(QFile::exists(iniPath("none.ini")));
}

TEST(ProfileIni, RefusesNamesAndValuesThatWouldChangeOtherLines) {
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), "[General]\nA=1\n"));
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {{"General", "B", "x\r\n[Evil]\nC=d"},
                   {"Gen]eral", "B", "x"},
                   {"", "B", "x"},
                   {"General", "B=C", "x"},
                   {"General", "", "x"},
                   {"General", "[X]", "x"},
                   {"General", ";B", "x"},
                   {"Gen\neral", "B", "x"}};
    for (const auto& c : refused) {
        QString error;
        EXPECT_FALSE(
            ProfileIni::writeString(iniPath(), c.section, c.key, c.value, ProfileIni::NewFileEncoding::Utf8, &error))
            << c.section << " / " << c.key;
        EXPECT_FALSE(error.isEmpty());
    }
    // A refused write must leave the file exactly as it was.
    EXPECT_EQ(TestEnv::readFile(iniPath()), "[General]\nA=1\n");
}

TEST(ProfileIni, ConcurrentWritersLoseNothing) {
    const QString file = iniPath("shared.ini");
    const int perWriter = 40;
    QList<QProcess*> writers;
    // All three processes are started before any is waited for, so that their writes can overlap.
    for (const char* prefix : {"a", "b", "c"}) {
        auto* process = new QProcess;
        process->start(TestEnv::binDir() + "/platform_ini_writer", {file, prefix, QString::number(perWriter)});
        writers.append(process);
    }
    for (QProcess* process : writers) {
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        delete process;
    }
    // Each write has to keep what the others added; one that worked from an outdated copy would
    // drop keys and leave fewer than 3 * 40 = 120.
    EXPECT_EQ(ProfileIni::getKeys(file, "Shared").size(), 3 * perWriter);
    EXPECT_EQ(ProfileIni::getString(file, "Shared", "b39", ""), "39");
    // FF FE is the UTF-16LE mark, which must still stand at the start after all the writes.
    EXPECT_TRUE(TestEnv::readFile(file).startsWith("\xFF\xFE"));
}

}  // namespace
