#include "IniReader.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

TEST(IniReader, ReturnsLongValuesWhole) {
    const QString path = TestEnv::root() + "/setup.ini";
    for (const int length : {255, 256, 511, 512, 5000}) {
        const QString value(length, QChar('a' + length % 26));
        ASSERT_TRUE(TestEnv::writeFile(path, "[Product]\nPath=" + value.toUtf8() + "\n"));
        EXPECT_EQ(IniReader(path).value("Product", "Path", "x"), value) << length;
    }
}

TEST(IniReader, ReadsUtf16FilesWithoutRegardToCase) {
    const QString path = TestEnv::root() + "/setup16.ini";
    ASSERT_TRUE(TestEnv::writeFile(path, utf16le(QString::fromUtf8("[Setup]\r\nTitle = \"Melverin Ünïcode\"\r\n"))));
    const IniReader reader(path);
    EXPECT_EQ(reader.value("SETUP", "title", QVariant()), QString::fromUtf8("Melverin Ünïcode"));
    const IniReader copy = reader;
    EXPECT_EQ(copy.filePath(), path);
    EXPECT_EQ(copy.value("setup", "Title"), QString::fromUtf8("Melverin Ünïcode"));
}

TEST(IniReader, MissingValuesGiveTheDefaultAsText) {
    const QString path = TestEnv::root() + "/setup.ini";
    ASSERT_TRUE(TestEnv::writeFile(path, "[Product]\nA=1\n"));
    EXPECT_EQ(IniReader(path).value("Product", "B", 42), "42");
    EXPECT_EQ(IniReader(path).value("Other", "A", "none"), "none");
    EXPECT_EQ(IniReader(path).value("Product", "B"), "");
    EXPECT_EQ(IniReader(TestEnv::root() + "/missing.ini").value("Product", "A", true), "true");
}

}  // namespace
