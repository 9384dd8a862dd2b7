#include "MessageSink.h"
#include "msg/MsgUtil.h"
#include "msg/StringTableFile.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

class MsgUtilTest : public ::testing::Test {
protected:
    void SetUp() override { MsgUtil::resetForTests(); }
    void TearDown() override { MsgUtil::resetForTests(); }
    // A string table of our own under the test root; returns its prefix.
    std::wstring writeTable(const QByteArray& lines)
    {
        const QString folder = TestEnv::root() + QLatin1String("/res");
        TestEnv::writeFile(folder + QLatin1String("/SetupRes.dll"), "QUILLARY-STRINGTABLE 1\n" + lines);
        return folder.toStdWString();
    }
};

TEST_F(MsgUtilTest, TheBuiltTableIsReadByNumber)
{
    MsgUtil::setDefaultSetupResPath(L"en-US");  // beside the program, as the build puts it
    EXPECT_EQ(MsgUtil::LoadStringW(379), L"installation");
    EXPECT_EQ(MsgUtil::LoadStringW(21009), L"The library %1 could not be loaded (error %2).");
    EXPECT_EQ(MsgUtil::LoadStringW(64000), L"");
    EXPECT_EQ(FormatResourceString(331, L"/a", L"/b"), L"Could not copy /a to /b.");
    MsgUtil::setDefaultSetupResPath(L"/elsewhere");
    EXPECT_EQ(MsgUtil::LoadStringW(379), L"installation") << "a later path change has no effect";
}

TEST_F(MsgUtilTest, FormattingSkipsEmptyArgumentsAndCutsLongTexts)
{
    MsgUtil::setDefaultSetupResPath(writeTable("1\t%1-%2-%3\n2\tpath %s is %d long\n3\tline\\none\\ttab\\\\\n"
                                                "x\tbad line\n4\n"));
    EXPECT_EQ(FormatResourceString(1, L"a", L"", L"c"), L"a-c-%3");
    // Markers inside the arguments are never filled.
    EXPECT_EQ(FormatResourceString(1, L"x%2y", L"b", L"%1"), L"x%2y-b-%1");
    EXPECT_EQ(FormatResourceString(1, L"", L"%3", L"q"), L"%3-q-%3");
    EXPECT_EQ(FormatResourceStringV(2, L"/tmp/x", 42), L"path /tmp/x is 42 long");
    EXPECT_EQ(MsgUtil::LoadStringW(3), L"line\none\ttab\\");
    const std::wstring longText(5000, L'z');
    EXPECT_EQ(FormatStringV(L"%s", longText.c_str()).size(), 1023u);
}

TEST_F(MsgUtilTest, MessagesReachTheSinkWithTheirFields)
{
    EXPECT_EQ(MsgUtil::ThrowSystemMessage(0, L"", 16), 0) << "no callback: dropped, answer 0";
    MessageSink sink({6});
    EXPECT_EQ(MsgUtil::ThrowSystemMessage(0, L"", 16), 6);
    EXPECT_EQ(sink.lastText(), L"Error: 0");
    EXPECT_TRUE(sink.received().back().message.noDefaultResDll);
    MsgUtil::ThrowSystemMessage(5, L" /folder", 16);
    EXPECT_EQ(sink.lastText(), L"Access is denied.\r\n /folder");
    EXPECT_EQ(sink.received().back().id, 5u);
    // A code the system has no text for is named on a line of its own.
    MsgUtil::ThrowSystemMessage(424242, L"The next text.", 16);
    EXPECT_EQ(sink.lastText(), L"Error: 424242\r\nThe next text.");
    MsgUtil::ThrowUserMessage(77, L"", 0x10, {L"v"}, L"http://l", L"title", L"/res/Other.dll");
    const UserMessage& m = sink.received().back().message;
    EXPECT_EQ(m.text, L"Unknown message: 77");
    EXPECT_EQ(m.resDllPath, L"/res/Other.dll");
    EXPECT_EQ(m.values, (std::vector<std::wstring>{L"v"}));
    EXPECT_FALSE(m.noDefaultResDll);
    const wchar_t* values[] = {L"one", L"two"};
    ThrowUserMessage(5, L"own text", 5, values, 2, nullptr, nullptr, nullptr);
    EXPECT_EQ(sink.received().back().message.values.size(), 2u);
}

TEST_F(MsgUtilTest, AMissingLibraryIsReportedEveryTime)
{
    MessageSink sink;
    MsgUtil::setDefaultSetupResPath(L"/nowhere");
    EXPECT_EQ(MsgUtil::LoadStringW(1), L"");
    EXPECT_EQ(MsgUtil::LoadStringW(1), L"");
    ASSERT_EQ(sink.received().size(), 2u);
    EXPECT_NE(sink.lastText().find(L"Failed to load resource file /nowhere/SetupRes.dll!"), std::wstring::npos);
    EXPECT_EQ(sink.received().back().id, 2u);
}

TEST_F(MsgUtilTest, ConfirmationUsesTheModesText)
{
    MsgUtil::setDefaultSetupResPath(writeTable("259\tcancel %1 %2 %3?\n379\tinstall\n418\tchange\n419\tremove\n420\tdeploy\n"));
    MessageSink sink({7});
    EXPECT_EQ(MsgUtil::AskConfirmation(5), 7);
    EXPECT_EQ(sink.lastText(), L"cancel deploy deploy deploy?");
    EXPECT_EQ(sink.received().back().message.style, 0x24u);
    MsgUtil::AskConfirmation(7);
    EXPECT_EQ(sink.lastText(), L"cancel install install install?");
}

TEST(StringTableFileTest, DamagedTablesAreRefusedOrSkipped)
{
    StringTableFile table;
    EXPECT_FALSE(table.parse("MZ\x90\x00 not a table"));
    EXPECT_FALSE(table.parse(QByteArray()));
    EXPECT_TRUE(table.parse("QUILLARY-STRINGTABLE 1\r\n70000\ttoo big\n-1\tneg\n12\tok\r\n"));
    EXPECT_EQ(table.size(), 1);
    EXPECT_EQ(table.text(12), QStringLiteral("ok"));
    EXPECT_FALSE(table.parse(QByteArray(5 * 1024 * 1024, 'a')));
}

}  // namespace
