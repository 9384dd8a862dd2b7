#include "ChainUpdatesFile.h"

#include "TestEnv.h"
#include "config/CIniReader.h"
#include "profileini/ProfileIni.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const char* const kChain = R"({
  "{PRODUCT-1}": {
    "ids": ["{A}", "{B}", "P&1&2"],
    "cuData": {
      "{A}": {"id": "{A}", "title": "Erste \u00c4nderung", "size": 12},
      "{B}": {"id": "{B}", "list": [1, 2]},
      "P&1&2": {"id": "P&1&2"}
    }
  },
  "{OTHER}": {"ids": ["{C}"], "cuData": {"{C}": {"id": "{C}"}}}
})";

class ChainUpdatesFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString package() const { return m_dir.filePath(QStringLiteral("setup.exe")); }
    QString ini() const { return m_dir.filePath(QStringLiteral("updates.ini")); }
    void plantOldFile() const { ASSERT_TRUE(TestEnv::writeFile(ini(), "[OLD]\r\nX=1\r\n")); }

    QTemporaryDir m_dir;
};

TEST_F(ChainUpdatesFileTest, WritesSequenceAndUnitsOfTheMatchingProductOnly) {
    plantOldFile();
    ASSERT_TRUE(ChainUpdatesFile::save(QString::fromUtf8(kChain), QStringLiteral("product-1"), package()));
    EXPECT_EQ(ChainUpdatesFile::pathFor(QStringLiteral("relative/setup.exe")),
              QDir::current().absoluteFilePath(QStringLiteral("relative/updates.ini")));

    // UTF-16LE with a byte-order mark.
    EXPECT_TRUE(TestEnv::readFile(ini()).startsWith("\xFF\xFE"));
    EXPECT_EQ(ProfileIni::getSectionNames(ini()), (QStringList{"UPDATES_SEQUENCE", "UPDATES"}));
    EXPECT_EQ(ProfileIni::getString(ini(), "UPDATES_SEQUENCE", "UPDATES_SEQUENCE", {}), "A,B,P&1&2");
    // In the order of the feed's keys ("P..." sorts before "{...}").
    EXPECT_EQ(ProfileIni::getKeys(ini(), "UPDATES"), (QStringList{"P&1&2", "A", "B"}));
    EXPECT_EQ(ProfileIni::getString(ini(), "UPDATES", "A", {}),
              QString::fromUtf8(R"({"id":"{A}","size":12,"title":"Erste Änderung"})"));
    EXPECT_EQ(ProfileIni::getString(ini(), "UPDATES", "B", {}), R"({"id":"{B}","list":[1,2]})");
    EXPECT_EQ(ProfileIni::getString(ini(), "UPDATES", "C", "none"), "none");
    EXPECT_EQ(ProfileIni::getString(ini(), "OLD", "X", "gone"), "gone");
}

TEST_F(ChainUpdatesFileTest, TheSetupEngineReaderReadsTheSameFile) {
    ASSERT_TRUE(ChainUpdatesFile::save(QString::fromUtf8(kChain), QStringLiteral("PRODUCT-1"), package()));
    const std::wstring path = ini().toStdWString();
    EXPECT_EQ(CIniReader::GetStringValue(path, L"UPDATES_SEQUENCE", L"UPDATES_SEQUENCE", true), L"A,B,P&1&2");
    EXPECT_EQ(QString::fromStdWString(CIniReader::GetStringValue(path, L"updates", L"a", true)),
              QString::fromUtf8(R"({"id":"{A}","size":12,"title":"Erste Änderung"})"));
    std::vector<std::wstring> ids;
    ASSERT_TRUE(CIniReader::SplitList(ids, CIniReader::GetStringValue(path, L"UPDATES_SEQUENCE", L"UPDATES_SEQUENCE", true)));
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"A", L"B", L"P&1&2"}));
}

TEST_F(ChainUpdatesFileTest, CasesThatLeaveNoFile) {
    const struct {
        const char* name;
        QString chain;
        QString assetId;
    } cases[] = {
        {"no chain text", QString(), "PRODUCT-1"},
        {"unparsable text", "{\"PRODUCT-1\": ", "PRODUCT-1"},
        {"not an object", "[1, 2]", "PRODUCT-1"},
        {"empty ids", R"({"PRODUCT-1": {"ids": [], "cuData": {"{A}": {"id": "{A}"}}}})", "PRODUCT-1"},
        {"no entry for the asset", QString::fromUtf8(kChain), "PRODUCT-2"},
    };
    for (const auto& c : cases) {
        plantOldFile();
        EXPECT_FALSE(ChainUpdatesFile::save(c.chain, c.assetId, package())) << c.name;
        EXPECT_FALSE(QFile::exists(ini())) << c.name;
    }
}

TEST_F(ChainUpdatesFileTest, UnitsThatCannotBeWrittenAreLeftOut) {
    // A key the profile layer refuses (it would read as another key) and a
    // value that is not JSON (a double that is not finite cannot come from
    // parsed text, so only the key case applies) leave the others written.
    const QString chain = R"({"P": {"ids": ["{A}"], "cuData": {"{A}": {"id": 1}, "K=V": {"id": 2}, "[X": {"id": 3}}}})";
    ASSERT_TRUE(ChainUpdatesFile::save(chain, QStringLiteral("p"), package()));
    EXPECT_EQ(ProfileIni::getKeys(ini(), "UPDATES"), (QStringList{"A"}));
    EXPECT_EQ(ProfileIni::getString(ini(), "UPDATES", "A", {}), R"({"id":1})");
}

}  // namespace

TEST_F(ChainUpdatesFileTest, NoFileIsWrittenOrRemovedBesideWhatIsNoPackageFile) {
    // A package "file" that names a folder: the folder's neighbour
    // "updates.ini" is someone else's.
    const QString folder = m_dir.filePath(QStringLiteral("dl"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/A")));
    const QString theirs = m_dir.filePath(QStringLiteral("updates.ini"));
    const QString inside = folder + QStringLiteral("/updates.ini");
    for (const QString& package : {folder + QStringLiteral("/A/.."), folder, folder + QStringLiteral("/.")}) {
        SCOPED_TRACE(package.toStdString());
        ASSERT_TRUE(TestEnv::writeFile(theirs, "client's"));
        ASSERT_TRUE(TestEnv::writeFile(inside, "client's"));
        EXPECT_FALSE(ChainUpdatesFile::save(QString::fromUtf8(kChain), QStringLiteral("product-1"), package));
        EXPECT_EQ(TestEnv::readFile(theirs), "client's");
        EXPECT_EQ(TestEnv::readFile(inside), "client's");
    }
}
