// A crash of the real UI (its test switch): the dump is written and the
// crash-report sender stand-in runs with the product's description; the next
// start counts the crash.
#include "UiTestFixture.h"

#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace trellium_test;

namespace {
QJsonObject lastSenderRun() {
    QFile f(KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/faultpost/runs.jsonl"));
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}
QString after(const QJsonArray& arguments, const QString& option) {
    for (int i = 0; i + 1 < arguments.size(); ++i)
        if (arguments.at(i).toString() == option)
            return arguments.at(i + 1).toString();
    return QStringLiteral("(missing)");
}
}  // namespace

TEST_F(TrelliumUiTest, ACrashWritesTheDumpAndRunsTheSenderWithTheProductsDescription) {
#ifndef MVSKERROW_TEST_SWITCHES
    GTEST_SKIP() << "built without the UI's test switches";
#endif
    QFile::remove(KnownFolders::commonAppData() + QStringLiteral("/Melverin/Quillary/faultpost/runs.jsonl"));
    qputenv("MVSKERROW_TEST_CRASH", "1");
    startUi(m_ui, {});
    qunsetenv("MVSKERROW_TEST_CRASH");
    ASSERT_TRUE(m_ui.waitForFinished(90000));
    EXPECT_EQ(m_ui.exitStatus(), QProcess::CrashExit);

    const QJsonObject run = lastSenderRun();
    ASSERT_FALSE(run.isEmpty());
    const QJsonArray arguments = run.value(QLatin1String("arguments")).toArray();
    const QString dump = QDir::temp().absoluteFilePath(QStringLiteral("app_minidump.dmp"));
    EXPECT_EQ(after(arguments, "/DMP"), dump);
    EXPECT_TRUE(run.value(QLatin1String("dumpReadable")).toBool());
    QFile dumpFile(dump);
    ASSERT_TRUE(dumpFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(dumpFile.readAll().contains("signal: 11 (SIGSEGV)"));
    EXPECT_EQ(after(arguments, "/COUNT"), QStringLiteral("1"));
    EXPECT_EQ(after(arguments, "/APPLOCALEID"), QStringLiteral("1033"));
    EXPECT_EQ(after(arguments, "/APPICONID"), QStringLiteral("10101"));
    EXPECT_EQ(after(arguments, "/CADSETTINGSPATH"), QStringLiteral("SOFTWARE\\Melverin\\Melverin Trellium\\Draftwarden\\Wrenfold"));
    EXPECT_TRUE(after(arguments, "/APPICON").endsWith(QLatin1String("/en-US/MvSkerrowRes.json")));
    EXPECT_TRUE(after(arguments, "/ZELTOKEN").endsWith(QLatin1String("/Zel/zelconfig.xml")));
    EXPECT_TRUE(arguments.contains(QStringLiteral("/OPENGL")));
    EXPECT_TRUE(after(arguments, "/SERVER").startsWith(QLatin1String("https://")));
    const QString element = after(arguments, "/APPXML");
    for (const char* part : {"<ProductInformation name=\"Melverin Trellium\"", "build_version=\"7.0.7.232\"",
                             "registry_version=\"7.0\"", "registry_localeID=\"1033\"", "session_start_count=\"1\"",
                             "session_clean_close_count=\"0\"", "  />"})
        EXPECT_TRUE(element.contains(QLatin1String(part))) << element.toStdString() << " lacks " << part;
    bool ok = false;
    after(arguments, "/CALUPTIME").toULongLong(&ok);
    EXPECT_TRUE(ok);

    // The next start counts the crash and its own start.
    startUi(m_second, {QStringLiteral("tray")});
    const QString key = QStringLiteral("Software\\Melverin\\Melverin Trellium\\7.0.7.232");
    quint32 crashes = 0, starts = 0;
    ASSERT_TRUE(waitFor([&] {
        Registry hkcu(Registry::Hive::CurrentUser);
        hkcu.readDWord(key, QStringLiteral("crashCount"), crashes);
        hkcu.readDWord(key, QStringLiteral("SessionStartCount"), starts);
        return starts == 2;
    }, 60000));
    EXPECT_EQ(crashes, 1u);
}
