#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class InstProxyIPCMgr;

// Works through the service's install queue: asks for a record with
// "INSTALLNEXT", runs it on a worker thread (WinInstall), reports its result
// with the next "INSTALLNEXT", until the service has no more records.
//
// The result sent: EXITCODE is the install's exit code when it succeeded
// (with a success code set: the exit code equals it), otherwise the outcome
// code (the exit code, or 1603 when a success code is set and the exit code
// differs), always with ERRORSTRING, the code's text; so a failure never
// travels as EXITCODE 0.
//
// The run ends with instProxyFinished(): status() then tells how: Completed
// when the queue is empty, ServiceRefused when the service answered with
// `Status` "ERROR" (its ErrorCode and ErrorString are logged), NoAnswer when
// a request got no usable answer.
class Install : public QObject {
    Q_OBJECT
public:
    enum class Status { Running, Completed, ServiceRefused, NoAnswer };

    // clientId: "<application id>:<user id>", already checked.
    Install(const QString& clientId, InstProxyIPCMgr* ipc, QObject* parent = nullptr);

    Status status() const { return m_status; }
    // What ended the run, for the program's last line.
    QString statusText() const { return m_statusText; }

    // The code reported for an install that exited with exitCode; 0 means
    // success.
    static std::uint32_t outcomeCode(std::uint32_t exitCode, std::uint32_t successCode);
    // The EXITCODE sent for it.
    static std::uint32_t reportedCode(std::uint32_t exitCode, std::uint32_t successCode);

public slots:
    void start();
    void run();
    void installFinished(const QString& id, quint32 exitCode, const QString& errorText);

signals:
    void instProxyFinished();

private:
    bool installNext();
    void finish(Status status, const QString& text);

    QString m_appId;
    QString m_userId;
    InstProxyIPCMgr* m_ipc = nullptr;
    // The current record.
    QString m_id;
    QString m_installFile;
    QString m_installType;
    QString m_options;
    std::uint32_t m_successCode = 0;
    bool m_hasResult = false;
    std::uint32_t m_exitCode = 0;
    QString m_errorText;
    Status m_status = Status::Running;
    QString m_statusText;
};
