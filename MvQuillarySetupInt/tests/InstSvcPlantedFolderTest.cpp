// The product's folder lies in a machine-wide place: nobody plants a link
// there to a folder of its own before the install program unpacks. The
// unpacking refuses it, and the program writes nothing through it (no
// archive contents, no updates.ini, no launch.ini): nobody's folder stays as
// it was and nothing is installed.
#include "InstallRun.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QStringList entriesBelow(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    found.sort();
    return found;
}

}  // namespace

TEST(InstSvcPlantedFolderTest, ALinkAtTheProductFolderIsRefusedAndNothingIsWrittenThroughIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant as nobody";
    QString error;
    const QString built = EngineProduct::build(&error);
    ASSERT_FALSE(built.isEmpty()) << error.toStdString();
    const QString drop = TestEnv::root() + "/drop";
    ASSERT_TRUE(QDir().mkpath(drop));
    const QString archive = drop + "/Road_Setup.tar";
    ASSERT_TRUE(QFile::copy(built, archive));
    ASSERT_TRUE(QFile::copy(built + ".p7s", archive + ".p7s"));
    ASSERT_TRUE(TestEnv::writeFile(drop + "/updates.ini", "[Updates]\n"));

    const QString theirs = TestEnv::root() + "/theirs";
    ASSERT_TRUE(TestEnv::writeFile(theirs + "/keep.txt", "nobody's"));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);
    QString place = ExtractHelper::getExtractPath(archive);
    place.chop(1);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(place).absolutePath()));
    ASSERT_EQ(::symlink(QFile::encodeName(theirs).constData(), QFile::encodeName(place).constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(place).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);

    InstallRun run(archive);
    run.answer = [](const QVariantMap& m) -> QVariantMap {
        if (m.value("_NOTIFICATION") == "INSTALLMESSAGE" && m.value("_DATA").toMap().value("_TYPE").toInt() == 1)
            return {{"_RESPONSE", 1}};
        return {};
    };
    ASSERT_TRUE(run.run()) << InstallRun::log();
    EXPECT_EQ(entriesBelow(theirs).join("\n").toStdString(), (theirs + "/keep.txt").toStdString()) << InstallRun::log();
    EXPECT_EQ(TestEnv::readFile(theirs + "/keep.txt"), "nobody's");
    EXPECT_TRUE(QFileInfo(place).isSymLink());
    EXPECT_TRUE(run.notes("SETUPINITIALIZED").isEmpty()) << run.heard();
    EXPECT_FALSE(QFileInfo::exists(KnownFolders::programFiles() + "/RoadAPP/APP.txt"));
    EngineProduct::uninstall();
}
