// The real install program runs an engine product whose system drive is
// short of space: the program runs in a mount namespace of its own with a
// small tmpfs on the system drive's place, mostly filled. The subscriber is
// asked (OUTOFDISKSPACE) with the drive table and the drive named in the
// text; Retry counts again, Cancel ends the setup before anything is
// installed.
#include "InstallRun.h"
#include "msg/StringTableFile.h"
#include "roots/KnownFolders.h"
#include "util/StrUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

constexpr qint64 kDrive = 2 * 1024 * 1024;        // the tmpfs
constexpr qint64 kFiller = 1536 * 1024;           // what fills it at the start
constexpr qint64 kProductCost = 1024 * 1024;      // the product's own DISKCOST

// Whether a tmpfs can be mounted in a mount namespace of our own here.
bool canMountPrivately(const QString& place) {
    return TestEnv::run("unshare", {"-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", place}).exitCode == 0;
}

// The install program in a mount namespace of its own, with a tmpfs of
// kDrive bytes on place that holds a filler of kFiller bytes.
QStringList programOnSmallDrive(const QString& place) {
    return {"-m", "sh", "-c",
            QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$0\" && head -c %2 /dev/zero > \"$0/filler\" && exec \"$@\"")
                .arg(kDrive)
                .arg(kFiller),
            place, TestEnv::binDir() + "/MvQuillaryInstSvc", "APP:host-user"};
}

}  // namespace

TEST(InstSvcDiskSpaceTest, AShortSystemDriveAsksTheSubscriberAndItsAnswerDecides) {
    QString error;
    const QString archive = EngineProduct::build(&error, QStringLiteral("DISKCOST=%1\r\n").arg(kProductCost));
    ASSERT_FALSE(archive.isEmpty()) << error.toStdString();
    const QString driveC = KnownFolders::systemDrive();
    if (!canMountPrivately(driveC)) GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace here";
    StringTableFile resources;
    ASSERT_TRUE(resources.load(TestEnv::binDir() + "/en-US/SetupRes.dll"));
    ASSERT_FALSE(resources.text(20001).isEmpty());
    const QString installed = KnownFolders::programFiles() + "/RoadAPP/APP.txt";

    struct Case {
        const char* name;
        bool freeOnFirstAsk;  // the filler goes before the first answer
        std::vector<int> answers;
        int asked;            // OUTOFDISKSPACE notifications heard
        const char* exitCode;
        bool installs;
    };
    const Case cases[] = {
        {"retry once room was made: installed", true, {4}, 1, "0", true},
        {"retry while still short asks again; cancel ends it", false, {4, 2}, 2, "15604", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRun run(archive);
        int asked = 0;
        run.answer = [&](const QVariantMap& m) -> QVariantMap {
            const QVariantMap data = m.value("_DATA").toMap();
            if (m.value("_NOTIFICATION") == "INSTALLMESSAGE" && data.value("_TYPE").toInt() == 28) {
                if (asked == 0 && c.freeOnFirstAsk)
                    QFile::remove(QStringLiteral("/proc/%1/root%2/filler").arg(run.pid()).arg(driveC));
                const int response = asked < int(c.answers.size()) ? c.answers[asked] : 2;
                ++asked;
                return {{"_RESPONSE", response}};
            }
            if (m.value("_NOTIFICATION") == "INSTALLMESSAGE" && data.value("_TYPE").toInt() == 1) return {{"_RESPONSE", 1}};
            return {};
        };
        ASSERT_TRUE(run.run("unshare", programOnSmallDrive(driveC))) << InstallRun::log();
        EXPECT_EQ(run.program().exitCode(), 0);

        const QList<QVariantMap> short_ = run.notes("INSTALLMESSAGE", 28);
        ASSERT_EQ(short_.size(), c.asked) << run.heard();
        for (const QVariantMap& m : short_) {
            EXPECT_EQ(m.value("_ID").toString(), "ROAD");
            const QVariantMap data = m.value("_DATA").toMap();
            EXPECT_EQ(data.value("_UIFLAGS").toInt(), 5) << "Retry and Cancel";
            // The drive table as the session counted it: C: short by what
            // the product needs beyond what is free on the tmpfs.
            QVariantMap c_;
            for (const QVariant& d : data.value("_DISKCOST").toList())
                if (d.toMap().value("Drive") == "C:") c_ = d.toMap();
            ASSERT_FALSE(c_.isEmpty()) << QJsonDocument::fromVariant(data).toJson().constData();
            const qulonglong required = c_.value("Required").toULongLong();
            const qulonglong available = c_.value("Available").toULongLong();
            EXPECT_GE(required, qulonglong(kProductCost));
            EXPECT_LE(available, qulonglong(kDrive - kFiller));
            EXPECT_LT(c_.value("Remaining").toLongLong(), 0);
            EXPECT_EQ(c_.value("Remaining").toLongLong(), qlonglong(available) - qlonglong(required));
            EXPECT_EQ(c_.value("DiskSpace").toULongLong(), qulonglong(kDrive));
            // The text is the setup resources' string 20001 with the drive
            // and both sizes in its "%s" places.
            QString expected = resources.text(20001);
            for (const QString& value : {QStringLiteral("C:"), QString::fromStdWString(StrUtil::parseDataSize(required / 1024)),
                                         QString::fromStdWString(StrUtil::parseDataSize(available / 1024))})
                if (expected.contains("%s")) expected.replace(expected.indexOf("%s"), 2, value);
            EXPECT_EQ(data.value("_MESSAGE").toString().toStdString(), expected.toStdString());
            // The user is told which drive is short and by how much.
            EXPECT_TRUE(data.value("_MESSAGE").toString().contains("drive C:")) << data.value("_MESSAGE").toString().toStdString();
            EXPECT_TRUE(data.value("_MESSAGE").toString().contains(QString::fromStdWString(StrUtil::parseDataSize(required / 1024))));
        }
        // The result reached the service and the subscriber.
        EXPECT_EQ(run.result().value("EXITCODE").toString(), c.exitCode) << InstallRun::log();
        const QList<QVariantMap> exits = run.notes("SETUP_EXITCODE");
        ASSERT_EQ(exits.size(), 1) << run.heard();
        EXPECT_EQ(exits.first().value("_EXITCODE").toString(), c.exitCode);
        EXPECT_EQ(QFileInfo::exists(installed), c.installs);
        // Nothing of the tmpfs is left outside the program's namespace.
        EXPECT_FALSE(QFileInfo::exists(driveC + "/filler"));
        EngineProduct::uninstall();
    }
}
