#include "IniWriter.h"

#include "IniReader.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <memory>
#include <ostream>

namespace {

QString iniPath() { return TestEnv::root() + QStringLiteral("/image/updates/updates_x64.ini"); }

struct RoundTripCase {
    const char* name;
    QString value;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class IniWriterRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

}  // namespace

// Whatever text is stored, the suite's INI reader gives it back unchanged.
TEST_P(IniWriterRoundTrip, ReadsBackUnchanged) {
    {
        Holdmark::IniWriter writer(iniPath());
        ASSERT_TRUE(writer.setValue(QStringLiteral("UPDATES"), QStringLiteral("key"), GetParam().value));
    }
    EXPECT_EQ(IniReader(iniPath()).value(QStringLiteral("updates"), QStringLiteral("KEY"), QStringLiteral("absent")),
              GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, IniWriterRoundTrip,
    ::testing::Values(RoundTripCase{"plain", QStringLiteral("a;b;c")},
                      RoundTripCase{"empty", QString()},
                      RoundTripCase{"json", QStringLiteral("{\"id\":\"u1\",\"name\":\"x = \\\"y\\\"\"}")},
                      RoundTripCase{"blanks_around", QStringLiteral("  two sides\t")},
                      RoundTripCase{"double_quoted", QStringLiteral("\"quoted\"")},
                      RoundTripCase{"single_quoted", QStringLiteral("'quoted'")},
                      RoundTripCase{"one_quote", QStringLiteral("\"")},
                      RoundTripCase{"comment_sign", QStringLiteral("; not a comment")},
                      RoundTripCase{"unicode", QStringLiteral("Gr\u00fc\u00dfe \u6f22\u5b57 \U0001F600")}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(IniWriterTest, StoresOnlyWhenDestroyedAndTheLastValueWins) {
    auto writer = std::make_unique<Holdmark::IniWriter>(iniPath());
    EXPECT_TRUE(writer->setValue(QStringLiteral("UPDATES"), QStringLiteral("UPDATES"), QStringLiteral("a")));
    EXPECT_TRUE(writer->setValue(QStringLiteral("updates"), QStringLiteral("updates"), QStringLiteral("a;b")));
    EXPECT_TRUE(writer->setValue(QStringLiteral("UPDATES"), QStringLiteral("count"), 3));
    EXPECT_FALSE(QFileInfo::exists(iniPath()));
    writer.reset();
    const IniReader reader(iniPath());
    EXPECT_EQ(reader.value(QStringLiteral("UPDATES"), QStringLiteral("UPDATES")), QStringLiteral("a;b"));
    EXPECT_EQ(reader.value(QStringLiteral("UPDATES"), QStringLiteral("count")), QStringLiteral("3"));
    // A file the writer creates is UTF-16LE with a byte-order mark.
    EXPECT_TRUE(TestEnv::readFile(iniPath()).startsWith("\xFF\xFE["));
}

TEST(IniWriterTest, KeepsTheEncodingAndOtherLinesOfAnExistingFile) {
    const QByteArray before = "; made by the deployment tool\r\n[SETUP]\r\nDEPLOYMENT_NAME=Prod\r\n[UPDATES]\r\nUPDATES=\r\n";
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), before));
    {
        Holdmark::IniWriter writer(iniPath());
        writer.setValue(QStringLiteral("UPDATES"), QStringLiteral("UPDATES"), QStringLiteral("u1;u2"));
    }
    EXPECT_EQ(TestEnv::readFile(iniPath()),
              "; made by the deployment tool\r\n[SETUP]\r\nDEPLOYMENT_NAME=Prod\r\n[UPDATES]\r\nUPDATES=u1;u2\r\n");
}

// Names and values that would change other lines of the file are refused.
TEST(IniWriterTest, RefusesWhatWouldAddOrChangeOtherLines) {
    const QByteArray before = "[UPDATES]\r\nUPDATES=u1\r\n";
    ASSERT_TRUE(TestEnv::writeFile(iniPath(), before));
    {
        Holdmark::IniWriter writer(iniPath());
        const QString s = QStringLiteral("UPDATES");
        EXPECT_FALSE(writer.setValue(s, QStringLiteral("k"), QStringLiteral("x\r\nUPDATES=evil")));
        EXPECT_FALSE(writer.setValue(s, QStringLiteral("k\nUPDATES"), QStringLiteral("x")));
        EXPECT_FALSE(writer.setValue(s, QStringLiteral("UPDATES=evil"), QStringLiteral("x")));
        EXPECT_FALSE(writer.setValue(s, QStringLiteral("[SETUP]"), QStringLiteral("x")));
        EXPECT_FALSE(writer.setValue(s, QStringLiteral(";k"), QStringLiteral("x")));
        EXPECT_FALSE(writer.setValue(s, QString(), QStringLiteral("x")));
        EXPECT_FALSE(writer.setValue(QStringLiteral("A]B"), QStringLiteral("k"), QStringLiteral("x")));
        EXPECT_FALSE(writer.setValue(s, QStringLiteral("k"), QVariant::fromValue(QVariantMap{{"a", 1}})));
        EXPECT_FALSE(writer.errorString().isEmpty());
    }
    EXPECT_EQ(TestEnv::readFile(iniPath()), before);
}

TEST(IniWriterTest, FlushReportsAFileThatCannotBeWritten) {
    ASSERT_TRUE(TestEnv::writeFile(TestEnv::root() + QStringLiteral("/blocker"), "a file, not a folder"));
    Holdmark::IniWriter writer(TestEnv::root() + QStringLiteral("/blocker/x.ini"));
    ASSERT_TRUE(writer.setValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_FALSE(writer.flush());
    EXPECT_FALSE(writer.errorString().isEmpty());
}
