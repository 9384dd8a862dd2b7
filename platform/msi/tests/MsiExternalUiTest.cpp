#include "msi/MsiExternalUi.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/tests/MsiInstallPackage.h"
#include "registry/Registry.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

struct Message {
    uint32_t type;
    QString text;
    uint32_t kind() const { return type & 0xFF000000u; }
};

// Every file below the root's Program Files and the product store, with its bytes.
QMap<QString, QByteArray> machineFiles()
{
    QMap<QString, QByteArray> files;
    for (const QString& top : {KnownFolders::programFiles(), QFileInfo(MsiProductStore::storeFile()).absolutePath()}) {
        QDirIterator it(top, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, QFileInfo(path).isDir() ? QByteArray("<dir>") : TestEnv::readFile(path));
        }
    }
    return files;
}

// The registry values the test packages write, as they stand.
QStringList registryState(const QStringList& products)
{
    QStringList state;
    Registry hklm(Registry::Hive::LocalMachine);
    QStringList keys{QStringLiteral("Software\\Melverin\\Shared")};
    for (const QString& p : products) keys << QStringLiteral("Software\\Melverin\\") + p;
    for (const QString& key : keys) {
        QStringList names;
        if (hklm.valueNames(key, names) != Registry::Status::Ok) {
            state << key + QLatin1String(" missing");
            continue;
        }
        names.sort();
        for (const QString& name : names) {
            RegistryValue value;
            hklm.readValue(key, name, value);
            state << key + QLatin1Char('|') + name + QLatin1Char('=') + value.data.toString();
        }
    }
    return state;
}

class MsiExternalUiTest : public ::testing::Test {
protected:
    void SetUp() override { m_openBefore = MsiHandleTable::instance().openCount(); }
    void TearDown() override
    {
        MsiExternalUi::set({}, 0);
        EXPECT_EQ(MsiHandleTable::instance().openCount(), m_openBefore) << "handles leaked";
    }
    // Sets a handler that records every message and answers with answer(message, index).
    void record(std::function<int(const Message&, int)> answer = {}, uint32_t filter = 0xFFFFFFFFu)
    {
        m_messages.clear();
        MsiExternalUi::set(
            [this, answer](uint32_t type, const QString& text) {
                m_messages.push_back({type, text});
                return answer ? answer(m_messages.back(), int(m_messages.size()) - 1) : int(MsiExternalUi::Ok);
            },
            filter);
    }
    QString build(const QString& name, const QString& code, QString folder = QStringLiteral("Ui Suite"))
    {
        QString error;
        const QString msi = MsiInstallPackage::build(TestEnv::root() + QLatin1String("/ui-") + name,
                                                     MsiInstallPackage::Product{code, name, folder}, &error);
        EXPECT_FALSE(msi.isEmpty()) << error.toStdString();
        return msi;
    }
    std::vector<Message> m_messages;
    int m_openBefore = 0;
};

// The messages of an install: start, common data, a progress bar whose
// steps add up to its total, an action start for each stage, the data of
// every file and value, the product's line and the end; a filter lets
// only its kinds through.
TEST_F(MsiExternalUiTest, InstallReportsItsStepsAndProgress)
{
    const QString code = QStringLiteral("{D0000001-0000-4000-8000-000000000001}");
    const QString msi = build(QStringLiteral("uione"), code);
    record();
    QString error;
    ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();

    ASSERT_FALSE(m_messages.empty());
    EXPECT_EQ(m_messages.front().kind(), uint32_t(MsiExternalUi::InstallStart));
    EXPECT_TRUE(m_messages.front().text.contains(code));
    EXPECT_EQ(m_messages.back().kind(), uint32_t(MsiExternalUi::InstallEnd));
    EXPECT_TRUE(m_messages.back().text.endsWith(QLatin1String("3: 0"))) << m_messages.back().text.toStdString();
    qint64 total = -1, steps = 0;
    QStringList actions, files, common;
    QString info;
    static const QRegularExpression reset(QStringLiteral("^1: 0 2: (\\d+) 3: 0 4: 0$")), step(QStringLiteral("^1: 2 2: (\\d+) 3: 0$"));
    for (const Message& m : m_messages) {
        if (m.kind() == MsiExternalUi::Progress) {
            if (const auto r = reset.match(m.text); r.hasMatch()) total = r.captured(1).toLongLong();
            else if (const auto s = step.match(m.text); s.hasMatch()) steps += s.captured(1).toLongLong();
            else ADD_FAILURE() << "progress text " << m.text.toStdString();
        }
        if (m.kind() == MsiExternalUi::ActionStart) actions << m.text.section(QLatin1String(": "), 1).section(QLatin1Char('.'), 0, 0);
        if (m.kind() == MsiExternalUi::ActionData && m.text.startsWith(QLatin1String("File: "))) files << m.text.section(QLatin1Char(','), 0, 0).mid(6);
        if (m.kind() == MsiExternalUi::CommonData) common << m.text;
        if (m.kind() == MsiExternalUi::Info) info = m.text;
    }
    EXPECT_EQ(actions, (QStringList{QStringLiteral("InstallFiles"), QStringLiteral("WriteRegistryValues"), QStringLiteral("PublishProduct")}));
    files.sort();
    EXPECT_EQ(files, (QStringList{QStringLiteral("shared.dll"), QStringLiteral("uione-data.bin"), QStringLiteral("uione.exe")}));
    EXPECT_EQ(total, 70000 + 40000 + 150000 + 3 + 1) << "a tick a byte, one a registry row and one for publishing";
    EXPECT_EQ(steps, total);
    EXPECT_EQ(common, (QStringList{QStringLiteral("1: 0 2: 1033 3: 1252"), QStringLiteral("1: 2 2: 1")}));
    EXPECT_EQ(info, QStringLiteral("Product: Product uione -- Installation completed successfully."));

    // Only progress messages pass a filter of their bit; removal reports too.
    record({}, MsiExternalUi::bitOf(MsiExternalUi::Progress));
    ASSERT_EQ(MsiInstaller::removeProduct(code, &error), MsiResult::Success) << error.toStdString();
    ASSERT_FALSE(m_messages.empty());
    for (const Message& m : m_messages) EXPECT_EQ(m.kind(), uint32_t(MsiExternalUi::Progress)) << m.text.toStdString();
}

// A Cancel answer at any point of an install or a removal ends it with
// 1602 and leaves the machine as it was before: files a product made
// earlier and values it wrote are put back, nothing new stays.
TEST_F(MsiExternalUiTest, CancelRollsBackToTheStateBefore)
{
    const QString firstCode = QStringLiteral("{D0000002-0000-4000-8000-000000000001}");
    const QString secondCode = QStringLiteral("{D0000002-0000-4000-8000-000000000002}");
    const QString first = build(QStringLiteral("uifirst"), firstCode, QStringLiteral("Cancel Suite"));
    const QString second = build(QStringLiteral("uisecond"), secondCode, QStringLiteral("Cancel Suite"));
    QString error;
    ASSERT_EQ(MsiInstaller::installPackage(first, {}, &error), MsiResult::Success) << error.toStdString();
    // What stands before: the first product, a file of the user's where the
    // second product's program goes, and a value of the second's written by hand.
    const QString folder = KnownFolders::programFiles() + QLatin1String("/Cancel Suite");
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/uisecond.exe"), "older program"));
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/shared.dll"), "changed by hand"));
    Registry hklm(Registry::Hive::LocalMachine);
    ASSERT_EQ(hklm.writeString(QStringLiteral("Software\\Melverin\\uisecond"), QStringLiteral("Count"), QStringLiteral("old")), Registry::Status::Ok);
    const QMap<QString, QByteArray> filesBefore = machineFiles();
    const QStringList registryBefore = registryState({QStringLiteral("uifirst"), QStringLiteral("uisecond")});

    struct Case {
        const char* name;
        std::function<bool(const Message&)> at;  // the message answered Cancel
    };
    int progress = 0;
    const Case cases[] = {
        {"at the start", [](const Message& m) { return m.kind() == MsiExternalUi::InstallStart; }},
        {"at the progress reset", [](const Message& m) { return m.kind() == MsiExternalUi::Progress && m.text.startsWith(QLatin1String("1: 0")); }},
        {"after the first file", [&](const Message& m) { return m.kind() == MsiExternalUi::Progress && m.text.startsWith(QLatin1String("1: 2")) && ++progress == 1; }},
        {"after the last file", [&](const Message& m) { return m.kind() == MsiExternalUi::Progress && m.text.startsWith(QLatin1String("1: 2")) && ++progress == 3; }},
        {"writing the registry", [](const Message& m) { return m.kind() == MsiExternalUi::ActionData && m.text.startsWith(QLatin1String("Key: ")); }},
        {"before publishing", [](const Message& m) { return m.kind() == MsiExternalUi::ActionStart && m.text.contains(QLatin1String("PublishProduct")); }},
    };
    for (const Case& c : cases) {
        progress = 0;
        record([&](const Message& m, int) { return c.at(m) ? int(MsiExternalUi::Cancel) : int(MsiExternalUi::Ok); });
        EXPECT_EQ(MsiInstaller::installPackage(second, {}, &error), MsiInstaller::UserExit) << c.name;
        EXPECT_EQ(MsiProductStore::queryProductState(secondCode), -1) << c.name;
        EXPECT_EQ(MsiProductStore::queryProductState(firstCode), 5) << c.name;
        EXPECT_EQ(machineFiles(), filesBefore) << c.name;
        EXPECT_EQ(registryState({QStringLiteral("uifirst"), QStringLiteral("uisecond")}), registryBefore) << c.name;
        ASSERT_FALSE(m_messages.empty());
        EXPECT_EQ(m_messages.back().kind(), uint32_t(MsiExternalUi::InstallEnd)) << c.name;
        EXPECT_TRUE(m_messages.back().text.endsWith(QLatin1String("3: 1602"))) << c.name;
    }

    // Installed for real, then a cancelled removal puts everything back.
    MsiExternalUi::set({}, 0);
    ASSERT_EQ(MsiInstaller::installPackage(second, {}, &error), MsiResult::Success) << error.toStdString();
    const QMap<QString, QByteArray> installed = machineFiles();
    const QStringList installedRegistry = registryState({QStringLiteral("uifirst"), QStringLiteral("uisecond")});
    int removed = 0;
    record([&](const Message& m, int) {
        return m.kind() == MsiExternalUi::Progress && m.text.startsWith(QLatin1String("1: 2")) && ++removed == 4 ? int(MsiExternalUi::Cancel)
                                                                                                              : int(MsiExternalUi::Ok);
    });
    EXPECT_EQ(MsiInstaller::removeProduct(secondCode, &error), MsiInstaller::UserExit);
    EXPECT_EQ(MsiProductStore::queryProductState(secondCode), 5);
    EXPECT_EQ(machineFiles(), installed);
    EXPECT_EQ(registryState({QStringLiteral("uifirst"), QStringLiteral("uisecond")}), installedRegistry);
    MsiExternalUi::set({}, 0);
    EXPECT_EQ(MsiInstaller::removeProduct(secondCode, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(MsiInstaller::removeProduct(firstCode, &error), MsiResult::Success) << error.toStdString();
}

// A file the installer cannot write (a folder stands in its place) is
// asked about with abort, retry and ignore: Ignore leaves that file out,
// Retry tries again (here after the handler cleared the way), Abort and no
// answer fail with 1603 and roll back, Cancel gives 1602.
TEST_F(MsiExternalUiTest, AnErrorPromptsAnswersChooseRetryIgnoreOrAbort)
{
    const QString code = QStringLiteral("{D0000003-0000-4000-8000-000000000001}");
    const QString msi = build(QStringLiteral("uiprompt"), code, QStringLiteral("Prompt Suite"));
    const QString folder = KnownFolders::programFiles() + QLatin1String("/Prompt Suite");
    const QString blocked = folder + QLatin1String("/uiprompt.exe");
    struct Case {
        const char* name;
        int answer;
        uint32_t result;
        bool fileThere;
    };
    const Case cases[] = {
        {"abort", MsiExternalUi::Abort, MsiInstaller::InstallFailure, false},
        {"not handled", MsiExternalUi::NotHandled, MsiInstaller::InstallFailure, false},
        {"cancel", MsiExternalUi::Cancel, MsiInstaller::UserExit, false},
        {"ignore", MsiExternalUi::Ignore, MsiResult::Success, false},
        {"retry", MsiExternalUi::Retry, MsiResult::Success, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QDir().mkpath(blocked + QLatin1String("/in-the-way")));
        int prompts = 0;
        record([&](const Message& m, int) {
            if (m.kind() != MsiExternalUi::Error || !(m.type & MsiExternalUi::AbortRetryIgnore)) return int(MsiExternalUi::Ok);
            ++prompts;
            EXPECT_TRUE(m.text.startsWith(QLatin1String("Error 1310."))) << m.text.toStdString();
            EXPECT_TRUE(m.text.contains(blocked)) << m.text.toStdString();
            if (c.answer == MsiExternalUi::Retry) QDir(blocked).removeRecursively();
            return c.answer;
        });
        QString error;
        EXPECT_EQ(MsiInstaller::installPackage(msi, {}, &error), c.result) << c.name << ": " << error.toStdString();
        EXPECT_EQ(prompts, 1) << c.name;
        EXPECT_EQ(QFileInfo(blocked).isFile(), c.fileThere) << c.name;
        if (c.result == MsiResult::Success) {
            EXPECT_TRUE(QFileInfo::exists(folder + QLatin1String("/shared.dll"))) << c.name;
            MsiExternalUi::set({}, 0);
            ASSERT_EQ(MsiInstaller::removeProduct(code, &error), MsiResult::Success) << c.name << ": " << error.toStdString();
        } else {
            EXPECT_EQ(MsiProductStore::queryProductState(code), -1) << c.name;
            EXPECT_FALSE(QFileInfo::exists(folder + QLatin1String("/shared.dll"))) << c.name;
        }
        QDir(blocked).removeRecursively();
    }
}

}  // namespace
