// Setup INIs and command lines from the fuzz corpora run through whole
// sessions: each ends with a result code (finished), never a crash or a hang.
#include "SessionRoad.h"

#include "power/tests/PrivateLogind.h"

#include <QDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

class SetupSessionBadInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No session here may reach the machine's logind or services.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", PrivateLogind::deadAddress().constData(), 1);
        const QString services = TestEnv::root() + QStringLiteral("/bad-input-services.json");
        TestEnv::writeFile(services, R"({"wuauserv": {"state": 4}})");
        ::setenv("QUILLARY_SERVICES_FILE", services.toLocal8Bit().constData(), 1);
        m_media = TestEnv::root() + QStringLiteral("/bad-input-media");
        QString error;
        ASSERT_TRUE(SessionRoad::build(m_media, SessionRoad::setupIni(), &error)) << error.toStdString();
        // No package: nothing can be installed, whatever an input asks for.
        for (const char* name : {"pre", "shr", "app"}) QDir(m_media + QLatin1Char('/') + QLatin1String(name)).removeRecursively();
    }
    static QFileInfoList corpus(const char* target)
    {
        return QDir(TestEnv::sourceDir() + QStringLiteral("/fuzz/") + QLatin1String(target) + QStringLiteral("/corpus"))
            .entryInfoList(QDir::Files, QDir::Name);
    }
    // One session with the command line; false when it did not finish.
    bool session(const QString& commandLine, ulong& result)
    {
        SessionRoad::Driver d;
        d.handler.userAnswer = 2;  // Cancel to every question, so no retry loop goes on
        const bool finished = d.drive(m_media + QStringLiteral("/setup.exe"), commandLine, 60000);
        result = d.result;
        return finished;
    }
    QString m_media;
};

TEST_F(SetupSessionBadInputTest, SetupInisFromTheCorpusEndWithAResult)
{
    const QFileInfoList files = corpus("setup_ini");
    ASSERT_FALSE(files.isEmpty());
    for (const QFileInfo& f : files) {
        SCOPED_TRACE(f.fileName().toStdString());
        ASSERT_TRUE(TestEnv::writeFile(m_media + QStringLiteral("/setup.ini"), TestEnv::readFile(f.filePath())));
        ulong result = 0;
        ASSERT_TRUE(session(QStringLiteral("/Q /I setup.ini"), result));
        EXPECT_NE(result, 0ul) << "nothing can install without packages";
    }
}

TEST_F(SetupSessionBadInputTest, CommandLinesFromTheCorpusEndWithAResult)
{
    const QFileInfoList files = corpus("command_line");
    ASSERT_FALSE(files.isEmpty());
    for (const QFileInfo& f : files) {
        SCOPED_TRACE(f.fileName().toStdString());
        // The input's NUL-separated parts as one command line, once as it
        // stands and once behind a quiet install of the road's INI.
        QByteArray bytes = TestEnv::readFile(f.filePath());
        bytes.replace('\0', ' ');
        const QString text = QString::fromUtf8(bytes);
        for (const QString& line : {text, QStringLiteral("/Q /I setup.ini ") + text}) {
            ulong result = 0;
            ASSERT_TRUE(session(line, result));
        }
    }
}

}  // namespace
