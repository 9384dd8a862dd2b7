#include "versionresource/VersionStrings.h"
#include "versionresource/tests/PeVersionFixture.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

using namespace PeVersionFixture;

namespace {

QString writePe(const QByteArray& image) {
    const QString path = TestEnv::root() + QStringLiteral("/program.exe");
    EXPECT_TRUE(TestEnv::writeFile(path, image));
    return path;
}

}  // namespace

TEST(VersionStringsTest, FindsAStringThroughTheTranslationsInOrder) {
    // The first translation has no table; the second table lacks the name;
    // the third holds it. Keys compare without regard to case.
    const QByteArray block = versionBlock(
        {{0x0407, 0x04B0}, {0x0409, 0x04B0}, {0x0409, 0x04E4}},
        {{"040904B0", {{"FileDescription", "Patch"}}},
         {"040904e4", {{"CompanyName", "Melverin, Inc"}, {"InternalName", "MelverinQuelpatch.exe"}}}});
    const QString path = writePe(peWithVersion(block));
    EXPECT_EQ(VersionStrings::versionBlock(path), block);
    const auto translations = VersionStrings::translations(block);
    ASSERT_EQ(translations.size(), 3);
    EXPECT_EQ(translations[1].language, 0x0409);
    EXPECT_EQ(translations[1].codePage, 0x04B0);

    QString value;
    ASSERT_TRUE(VersionStrings::value(path, "InternalName", value));
    EXPECT_EQ(value, "MelverinQuelpatch.exe");
    ASSERT_TRUE(VersionStrings::value(path, "internalname", value));
    ASSERT_TRUE(VersionStrings::value(path, "FileDescription", value));
    EXPECT_EQ(value, "Patch");
    EXPECT_FALSE(VersionStrings::value(path, "ProductName", value));
}

TEST(VersionStringsTest, NoTranslationTableOrNoResourceFindsNothing) {
    QString value = "unchanged";
    const QByteArray noTranslations = versionBlock({}, {{"040904b0", {{"InternalName", "x.exe"}}}});
    EXPECT_FALSE(VersionStrings::value(writePe(peWithVersion(noTranslations)), "InternalName", value));

    const QString notPe = TestEnv::root() + "/plain.exe";
    ASSERT_TRUE(TestEnv::writeFile(notPe, QByteArray(4096, 'x')));
    EXPECT_FALSE(VersionStrings::value(notPe, "InternalName", value));
    EXPECT_FALSE(VersionStrings::value(TestEnv::root() + "/missing.exe", "InternalName", value));
    EXPECT_EQ(value, "unchanged");
}

TEST(VersionStringsTest, DamagedImagesAreRejectedWithoutReadingOutOfBounds) {
    const QByteArray good = peWithVersion(versionBlock({{0x0409, 0x04B0}}, {{"040904b0", {{"InternalName", "a.exe"}}}}));
    // Every truncation of the image, and a block whose lengths overrun it.
    for (qsizetype size = 0; size < good.size(); size += 7) {
        QString value;
        EXPECT_FALSE(VersionStrings::value(writePe(good.left(size)), "InternalName", value)) << size;
    }
    QByteArray overrun = versionBlock({{0x0409, 0x04B0}}, {{"040904b0", {{"InternalName", "a.exe"}}}});
    put16(overrun, 0, 0xFFFF);
    EXPECT_TRUE(VersionStrings::translations(overrun).isEmpty());
}
