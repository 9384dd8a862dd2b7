#pragma once
// A private system bus (dbus-daemon on a socket in a temporary folder) with
// the logind stand-in on it, for tests of restarts: while it lives,
// DBUS_SYSTEM_BUS_ADDRESS points every sd-bus client of the process (and of
// the programs it starts) at that bus, never at the machine's own.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>

class PrivateLogind {
public:
    // answer: what CanReboot and CanPowerOff say.
    explicit PrivateLogind(const char* answer = "yes") {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        const QString socket = m_dir.filePath(QStringLiteral("bus.socket"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>system</type>"
                "<listen>unix:path=" + socket.toUtf8() + "</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
        f.close();
        for (QProcess* p : {&m_bus, &m_logind})
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10000) || !m_bus.waitForReadyRead(10000))
            return;
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
        m_logind.start(qEnvironmentVariable("QUILLARY_BIN_DIR") + QStringLiteral("/logind_standin"),
                       {callLog(), QString::fromLatin1(answer)});
        m_ready = m_logind.waitForStarted(10000) && m_logind.waitForReadyRead(10000) &&
                  m_logind.readLine().trimmed() == "ready";
    }
    ~PrivateLogind() {
        for (QProcess* p : {&m_logind, &m_bus}) {
            p->kill();
            p->waitForFinished();
        }
        // Nothing may reach a machine's bus after the test.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillary-test-bus");
    }
    bool ready() const { return m_ready; }
    QString address() const { return m_address; }
    // Where the stand-in writes the calls it got.
    QString callLog() const { return m_dir.filePath(QStringLiteral("calls.log")); }
    QByteArray calls() const {
        QFile f(callLog());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_bus, m_logind;
    QString m_address;
    bool m_ready = false;
};
