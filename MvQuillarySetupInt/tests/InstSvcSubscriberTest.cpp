// The subscriber program driving the real install program through a real
// engine product from a script: it subscribes, asks the disk cost and a
// property once the session is initialised, answers the setup end, prints
// every notification and reply as a JSON line and ends with the queue.
#include "EngineProduct.h"
#include "IPCTestSupport.h"

#include "TestEnv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>

#include <gtest/gtest.h>

TEST(InstSvcSubscriberTest, TheSubscriberProgramDrivesAnEngineInstallFromItsScript) {
    QString error;
    const QString archive = EngineProduct::build(&error);
    ASSERT_FALSE(archive.isEmpty()) << error.toStdString();
    ServerHost service(QStringLiteral("MvQuillaryRequestServer"), true);
    QMutex mutex;
    int next = 0;
    service.handler().answer = [&](const QVariantMap& m) -> QVariantMap {
        if (m.value("_REQUEST").toString() != "INSTALLNEXT") return {{"Status", "SUCCESS"}};
        QMutexLocker lock(&mutex);
        if (next++ > 0) return {{"_REQUEST", "INSTALLNEXT"}, {"Status", "COMPLETED"}};
        return EngineProduct::record(archive);
    };
    const QString script = TestEnv::root() + "/subscriber.jsonl";
    TestEnv::writeFile(script,
                       "# answers and requests\n"
                       "{\"on\":\"SETUPINITIALIZED\",\"request\":{\"_REQUEST\":\"GETPROPERTY\",\"_PARAMETERS\":{}}}\n"
                       "{\"on\":\"INSTALLMESSAGE\",\"type\":1,\"response\":1,\"request\":{\"_REQUEST\":\"GETDISKCOST\"}}\n");
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(TestEnv::binDir() + "/MvQuillaryInstSvc", {"APP:host-user"});
    QProcess subscriber;
    subscriber.setProcessChannelMode(QProcess::SeparateChannels);
    subscriber.start(TestEnv::binDir() + "/quillary-install-subscriber", {"APP", "host-user", script});
    ASSERT_TRUE(subscriber.waitForFinished(120000));
    EXPECT_EQ(subscriber.exitCode(), 0) << subscriber.readAllStandardError().constData();
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);

    QList<QVariantMap> lines;
    for (const QByteArray& line : subscriber.readAllStandardOutput().split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        ASSERT_TRUE(doc.isObject()) << line.constData();
        lines << doc.object().toVariantMap();
    }
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first().value("_NOTIFICATION").toString(), "SETUPINITIALIZED");
    EXPECT_EQ(lines.last().value("_NOTIFICATION").toString(), "SETUP_EXITCODE");
    QList<QVariantMap> replies;
    for (const QVariantMap& l : lines)
        if (l.contains("_REPLY")) replies << l.value("_REPLY").toMap();
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[0].value("_ERRORCODE").toInt(), 87) << "a property request without its property";
    // While the session waits for the setup end's answer its disk cost can be read.
    EXPECT_EQ(replies[1].value("_REQUEST").toString(), "GETDISKCOST");
    EXPECT_EQ(replies[1].value("_STATUS").toString(), "SUCCESS");
    EXPECT_FALSE(replies[1].value("_DISKCOST").toList().isEmpty());
    // The product was installed once and its result reached the service.
    int results = 0;
    for (const QVariantMap& m : service.handler().messages())
        if (m.value("_REQUEST") == "INSTALLNEXT" && m.value("ID") == "ROAD") {
            ++results;
            EXPECT_EQ(m.value("EXITCODE").toString(), "0");
        }
    EXPECT_EQ(results, 1);
    EngineProduct::uninstall();
}
