// The UI's resource files: found by absolute path beside the program, the
// locale's own or else the English one.
#include "CResourceLibrary.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}
}  // namespace

TEST(ResourceLibraryTest, TheLocalesFileBesideTheProgramElseTheEnglishOne) {
    QTemporaryDir dir;
    write(dir.filePath("en-US/MvSkerrowRes.json"), R"({"strings":{"10266":"English","7":3},"icons":{"10101":"../i.xpm"}})");
    write(dir.filePath("de-DE/MvSkerrowRes.json"), R"({"strings":{"10266":"Deutsch"}})");
    CResourceLibrary r;
    ASSERT_TRUE(r.load(dir.path(), QStringLiteral("de-DE")));
    EXPECT_EQ(r.string(10266), QStringLiteral("Deutsch"));
    EXPECT_EQ(r.path(), QDir(dir.path()).absoluteFilePath("de-DE/MvSkerrowRes.json"));
    ASSERT_TRUE(r.load(dir.path(), QStringLiteral("fr-FR")));
    EXPECT_EQ(r.string(10266), QStringLiteral("English"));
    EXPECT_TRUE(r.string(7).isEmpty());  // not a string
    EXPECT_TRUE(r.string(10250).isEmpty());
    // A locale name never leads out of the program's folder.
    write(dir.filePath("prog/en-US/MvSkerrowRes.json"), R"({"strings":{"10266":"English"}})");
    write(dir.filePath("x/MvSkerrowRes.json"), R"({"strings":{"10266":"outside"}})");
    ASSERT_TRUE(r.load(dir.filePath("prog"), QStringLiteral("../x")));
    EXPECT_EQ(r.string(10266), QStringLiteral("English"));
}

TEST(ResourceLibraryTest, TheCurrentFolderIsNeverSearched) {
    QTemporaryDir program;
    QTemporaryDir elsewhere;
    write(elsewhere.filePath("en-US/MvSkerrowRes.json"), R"({"strings":{"1":"planted"}})");
    const QString before = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    CResourceLibrary r;
    EXPECT_FALSE(r.load(program.path(), QStringLiteral("en-US")));
    QDir::setCurrent(before);
    EXPECT_TRUE(r.string(1).isEmpty());
}

TEST(ResourceLibraryTest, DamagedFilesDoNotLoad) {
    QTemporaryDir dir;
    for (const QByteArray& text : {QByteArray(""), QByteArray("[1,2]"), QByteArray("{\"strings\":"), QByteArray("\xff\xfe")}) {
        write(dir.filePath("en-US/MvSkerrowRes.json"), text);
        CResourceLibrary r;
        EXPECT_FALSE(r.load(dir.path(), QStringLiteral("en-US"))) << text.toStdString();
    }
}

TEST(ResourceLibraryTest, TheShippedFileHoldsEveryStringAndIconTheUiUses) {
    CResourceLibrary r;
    ASSERT_TRUE(r.loadFile(QStringLiteral(TRELLIUM_RES_DIR "/en-US/MvSkerrowRes.json")));
    for (int id : {10202, 10203, 10204, 10205, 10206, 10207, 10250, 10251, 10252, 10254, 10255, 10256, 10257, 10266,
                   10267, 10269, 10270, 10271, 10272, 10273, 10274, 10275, 10280, 10281})
        EXPECT_FALSE(r.string(id).isEmpty()) << id;
    for (int id : {10101, 10102, 10103, 10104})
        EXPECT_EQ(QImage(r.iconPath(id)).size(), QSize(16, 16)) << id;
}
