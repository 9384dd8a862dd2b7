#pragma once

#include "TestEnv.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

// A private message bus (dbus-daemon with the session policy, on a socket in
// a temporary folder) with the stand-in logind on it; while it lives,
// DBUS_SYSTEM_BUS_ADDRESS points at it, so the power layer never reaches the
// machine's real logind. Reboot calls are recorded, not carried out.
class PrivateLogind {
public:
    explicit PrivateLogind(const QByteArray& canRebootAnswer = "yes")
    {
        const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_hadPrevious = previous != nullptr;
        if (previous) m_previous = previous;
        // A dead address first: whatever fails below, the real bus stays out of reach.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", deadAddress().constData(), 1);
        if (!m_dir.isValid()) return;
        m_record = m_dir.path() + QStringLiteral("/calls");
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                     QStringLiteral("--print-address=1"),
                     QStringLiteral("--address=unix:path=") + m_dir.path() + QStringLiteral("/bus")});
        if (!m_bus.waitForStarted(10000)) return;
        QByteArray address;
        while (!address.contains('\n') && m_bus.waitForReadyRead(10000)) address += m_bus.readAllStandardOutput();
        address = address.trimmed();
        if (address.isEmpty()) return;
        m_logind.start(TestEnv::binDir() + QStringLiteral("/logind_standin"),
                       {QString::fromLocal8Bit(address), QString::fromLatin1(canRebootAnswer), m_record});
        if (!m_logind.waitForStarted(10000)) return;
        QByteArray ready;
        while (!ready.contains("ready") && m_logind.waitForReadyRead(10000)) ready += m_logind.readAllStandardOutput();
        if (!ready.contains("ready")) return;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.constData(), 1);
        m_ok = true;
    }

    ~PrivateLogind()
    {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", deadAddress().constData(), 1);
        if (m_logind.state() != QProcess::NotRunning) {
            m_logind.closeWriteChannel();
            if (!m_logind.waitForFinished(5000)) {
                m_logind.kill();
                m_logind.waitForFinished(5000);
            }
        }
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            if (!m_bus.waitForFinished(5000)) {
                m_bus.kill();
                m_bus.waitForFinished(5000);
            }
        }
        if (m_hadPrevious) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_previous.constData(), 1);
    }

    PrivateLogind(const PrivateLogind&) = delete;
    PrivateLogind& operator=(const PrivateLogind&) = delete;

    bool ok() const { return m_ok; }
    bool ready() const { return m_ok; }
    // The Reboot calls received so far, one "Reboot <interactive>" line each.
    QByteArray calls() const
    {
        QFile f(m_record);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // An address no bus listens on, in the test's own temporary root.
    static QByteArray deadAddress()
    {
        return "unix:path=" + TestEnv::root().toLocal8Bit() + "/no-such-bus";
    }

private:
    QTemporaryDir m_dir{TestEnv::root() + QStringLiteral("/bus-XXXXXX")};
    QProcess m_bus;
    QProcess m_logind;
    QString m_record;
    QByteArray m_previous;
    bool m_hadPrevious = false;
    bool m_ok = false;
};
