#pragma once

// One run of the real install program over the engine product of
// EngineProduct.h: a request server in the test hands out the product's
// record once, a subscriber in the test (answering with answer()) subscribes
// once the program has said it started, and the run ends with the queue.

#include "EngineProduct.h"
#include "ExtractHelper.h"
#include "IPCTestSupport.h"
#include "Logging.h"
#include "MvQuillaryInstSvcIPCMgr.h"

#include "TestEnv.h"

#include <QMutex>
#include <QProcess>

#include <functional>
#include <memory>

class InstallRun {
public:
    explicit InstallRun(const QString& archive) : m_service(QStringLiteral("MvQuillaryRequestServer"), true), m_archive(archive) {
        m_service.handler().answer = [this, archive](const QVariantMap& m) -> QVariantMap {
            if (m.value("_REQUEST").toString() != "INSTALLNEXT") return {{"Status", "SUCCESS"}};
            QMutexLocker lock(&m_mutex);
            if (m_handedOut++ > 0) return {{"_REQUEST", "INSTALLNEXT"}, {"Status", "COMPLETED"}};
            return EngineProduct::record(archive);
        };
    }

    // How the subscriber answers each notification (empty: no answer).
    std::function<QVariantMap(const QVariantMap&)> answer;
    // Runs once the program has said it started (the record unpacked), just
    // before the subscriber subscribes.
    std::function<void()> beforeSubscribe;
    // Set: instead of subscribing, the subscriber registers for the
    // notifications and starts the record's setup program with this command
    // line ("START" on the in-server).
    QString startCommandLine;

    // Starts program with arguments (the install program itself when
    // program is empty), subscribes and waits for the end; false when the
    // program did not start, did not say so, or did not end in time.
    bool run(const QString& program = QString(), const QStringList& arguments = QStringList()) {
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        if (program.isEmpty()) m_program.start(TestEnv::binDir() + "/MvQuillaryInstSvc", {"APP:host-user"});
        else m_program.start(program, arguments);
        if (!m_program.waitForStarted(10000)) return false;
        const bool started = waitUntil(
            [&] {
                for (const QVariantMap& m : m_service.handler().messages())
                    if (m.value("_REQUEST") == "SERVICESTARTED") return true;
                return false;
            },
            60000);
        if (!started) return false;
        if (beforeSubscribe) beforeSubscribe();
        m_subscriber = std::make_unique<ClientHost>(MvQuillaryInstSvcIPCMgr::_instSvcOutServer, true);
        m_subscriber->handler().answer = [this](const QVariantMap& m) { return answer ? answer(m) : QVariantMap(); };
        if (startCommandLine.isEmpty()) {
            m_subscriber->request({{"_REQUEST", "SUBSCRIBE"}, {"_APPID", "APP"}, {"_USERID", "host-user"}});
        } else {
            m_subscriber->request({{"_REQUEST", "REGISTER"}, {"_APPID", "APP"}, {"_USERID", "host-user"}});
            ClientHost in(MvQuillaryInstSvcIPCMgr::_instSvcInServer, true);
            const QVariantMap started = in.request(
                {{"_REQUEST", "START"},
                 {"_APPID", "APP"},
                 {"_USERID", "host-user"},
                 {"_PARAMETERS", QVariantMap{{"SETUPEXEPATH", ExtractHelper::getExtractPath(m_archive) + "Setup.exe"},
                                             {"COMMANDLINE", startCommandLine}}}});
            if (started.value("_STATUS") != "SUCCESS") return false;
        }
        return m_program.waitForFinished(120000);
    }

    QProcess& program() { return m_program; }
    qint64 pid() const { return m_program.processId(); }

    // The notifications the subscriber heard, in order.
    QList<QVariantMap> notes() const { return m_subscriber ? m_subscriber->handler().messages() : QList<QVariantMap>(); }
    // Those of one kind: _NOTIFICATION, and _DATA._TYPE when type >= 0.
    QList<QVariantMap> notes(const QString& notification, int type = -1) const {
        QList<QVariantMap> out;
        for (const QVariantMap& m : notes())
            if (m.value("_NOTIFICATION") == notification && (type < 0 || m.value("_DATA").toMap().value("_TYPE").toInt() == type))
                out << m;
        return out;
    }
    // "notification:type" of each, for failure reports.
    std::string heard() const {
        QStringList seen;
        for (const QVariantMap& m : notes())
            seen << m.value("_NOTIFICATION").toString() + ":" + m.value("_DATA").toMap().value("_TYPE").toString();
        return seen.join(' ').toStdString();
    }
    // The result the program reported to the service for the product, empty
    // when none came.
    QVariantMap result() const {
        for (const QVariantMap& m : m_service.handler().messages())
            if (m.value("_REQUEST") == "INSTALLNEXT" && m.contains("ID")) return m;
        return QVariantMap();
    }
    // The end of the program's log, for failure reports.
    static std::string log() {
        return QString::fromUtf8(TestEnv::readFile(Logging::defaultLogFolder() + "/MvQuillaryInstSvc.log")).right(6000).toStdString();
    }

private:
    mutable ServerHost m_service;
    QString m_archive;
    QMutex m_mutex;
    int m_handedOut = 0;
    QProcess m_program;
    std::unique_ptr<ClientHost> m_subscriber;
};
