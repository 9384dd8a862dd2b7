/*
 * Drives one HTTP reply at a time from its start to a status code and an error text. execute() and
 * StartOperation() both get a reply from the manager and connect its finished() signal to
 * RequestFinishedSlot, which sets the outcome, completes a download and then wakes whoever waits.
 * Cancel requests and the timer go through abortWith, which ends the reply and so arrives at that
 * same slot. The m_finished flag lets the slot act once per reply, and a non-empty m_downloadPath
 * marks the operation as a download.
 */
#include "NetworkOperation.h"

#include "AddInSettings.h"

#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

NetworkOperation::NetworkOperation(std::shared_ptr<ICancelController> cancel, QObject* parent)
    : QObject(parent), m_cancel(std::move(cancel)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NetworkOperation::Timeout);
    if (m_cancel) connect(m_cancel.get(), &ICancelController::Canceled, this, &NetworkOperation::CanceledSlot);
}

NetworkOperation::~NetworkOperation() {
    // An abort here still emits RequestFinished, so directly connected receivers run while this
    // object is being destroyed. The reply is then deleted before the manager that produced it.
    if (m_reply && m_reply->isRunning()) abortWith(QStringLiteral("Object deleted"));
    releaseReply();
    delete m_manager;
}

// Creates the manager on first use; the CA bundle setting is read at that moment and not again.
NetworkAccessManager* NetworkOperation::accessManager() {
    if (!m_manager) {
        m_manager = new NetworkAccessManager;
        m_manager->setCaBundle(AddInSettings::tlsCaBundle());
    }
    return m_manager;
}

NetworkReply* NetworkOperation::takeReply() {
    if (!m_reply || m_reply->isRunning()) return nullptr;
    NetworkReply* reply = m_reply;
    // The reply now belongs to the caller, so its later signals must not reach this object, and
    // clearing m_reply keeps releaseReply from deleting it.
    disconnect(reply, nullptr, this, nullptr);
    m_reply = nullptr;
    return reply;
}

void NetworkOperation::releaseReply() {
    // The reply's destructor joins its transfer thread, so after an abort this can block until
    // libcurl sees the abort flag.
    delete m_reply;
    m_reply = nullptr;
}

NetworkReply* NetworkOperation::execute(const NetworkRequest& request, const QByteArray& verb, QIODevice* data,
                                        int timeoutMs, bool wait) {
    if (m_reply && m_reply->isRunning()) return nullptr;
    releaseReply();
    m_timer.stop();
    m_status = -1;
    m_errorText.clear();
    if (timeoutMs > 0) m_timer.start(timeoutMs);
    const bool get = verb.compare("GET", Qt::CaseInsensitive) == 0;
    QByteArray bytes;
    if (!get && data) {
        if (!data->isOpen()) data->open(QIODevice::ReadOnly);
        // The body is read in full here, so the caller's device is not needed once execute()
        // returns.
        bytes = data->readAll();
    }
    m_reply = accessManager()->send(request, get ? QByteArray("GET") : verb, bytes);
    m_finished = false;
    connect(m_reply, &NetworkReply::finished, this, &NetworkOperation::RequestFinishedSlot);
    // The loop lives on this stack frame and m_loop is set just while it runs; RequestFinishedSlot
    // quits it. Timers and queued results are still handled inside, and a nested execute() returns
    // null because the reply is running.
    if (wait && !m_finished) {
        QEventLoop loop;
        m_loop = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        m_loop = nullptr;
    }
    return m_reply;
}

void NetworkOperation::RequestFinishedSlot() {
    if (m_finished || !m_reply) return;
    m_finished = true;
    m_timer.stop();
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::NoError) {
        m_status = 0;
    } else if (error == QNetworkReply::OperationCanceledError) {
        m_status = 2;
        m_errorText = QStringLiteral("Operation was canceled");
    } else {
        m_status = 1;
        const QByteArray oauth = m_reply->rawHeader("xoauth_problem");
        // The two numbers fill %1 and %2 first. The three server texts then go in with a single
        // arg() call, so a "%4" inside one of them is not replaced by the next.
        m_errorText = QStringLiteral("NetworkError code: %1 Http status code: %2 Http reason phrase: %3 Mvs reason "
                                     "phrase: %4 OAuth error: %5")
                          .arg(static_cast<int>(error))
                          .arg(m_reply->httpStatus())
                          .arg(QString::fromUtf8(m_reply->reasonPhrase()),
                               QString::fromUtf8(m_reply->rawHeader("x-mvs-reason-phrase")),
                               oauth.isEmpty() ? QStringLiteral("No error") : QString::fromUtf8(oauth));
    }
    // The download is completed before the signal because it can still turn status 0 into 1, and
    // receivers should read the final value. Quitting the loop and the thread comes last, after
    // directly connected receivers have run.
    if (!m_downloadPath.isEmpty()) finishDownload();
    emit RequestFinished();
    if (m_loop) m_loop->quit();
    if (m_threadToExit) m_threadToExit->exit(0);
}

// Ends the running reply with status 2, whatever the cause: a time-out gives status 2 and
// "Operation was canceled. Timed out.". The cause is written after RequestFinished has been
// emitted, so a directly connected receiver still reads the general text, while a queued one reads
// the full text.
void NetworkOperation::abortWith(const QString& message) {
    if (!m_reply || !m_reply->isRunning()) return;
    m_reply->abort();  // finished() runs RequestFinishedSlot
    // Does nothing when finished() has already run the slot, since m_finished is set by then.
    RequestFinishedSlot();
    m_errorText = message.isEmpty() ? QStringLiteral("Operation was canceled")
                                    : QStringLiteral("Operation was canceled. %1.").arg(message);
}

void NetworkOperation::AbortOperation() { abortWith(QStringLiteral("Canceled by caller")); }
void NetworkOperation::CanceledSlot() { abortWith(QStringLiteral("Canceled by caller")); }
void NetworkOperation::Timeout() { abortWith(QStringLiteral("Timed out")); }

void NetworkOperation::StartOperation(const NetworkRequest& request, const QString& downloadToFile, QThread* threadToExit) {
    m_threadToExit = threadToExit;
    if (m_reply && m_reply->isRunning()) return;
    releaseReply();
    m_downloadPath = downloadToFile;
    m_tempPath = downloadToFile + QStringLiteral(".mvdownload");
    m_status = -1;
    m_errorText.clear();
    m_reply = accessManager()->send(request, "GET", {});
    m_finished = false;
    connect(m_reply, &NetworkReply::finished, this, &NetworkOperation::RequestFinishedSlot);
    connect(m_reply, &NetworkReply::readyRead, this, &NetworkOperation::ReadyRead);
    // NetworkReply signals readyRead once, with the whole body, so these 180000 ms (three minutes)
    // cover the exchange up to that point, a retry through the proxy included.
    m_timer.start(DownloadTimeoutMs);
}

void NetworkOperation::ReadyRead() {
    if (!m_reply) return;
    if (!m_tempFile.isOpen()) {
        // The folder may be shared: a stale entry (or a link someone left
        // there) is removed and the file made anew, never opened through a
        // link or as a file another account made.
        const QByteArray name = QFile::encodeName(m_tempPath);
        ::unlink(name.constData());
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // On success the QFile owns the descriptor and closes it; if QFile refuses it, the
        // descriptor is closed by hand.
        if (fd < 0 || !m_tempFile.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0) ::close(fd);
            abortWith(QStringLiteral("Failed to open temp local file %1 for download").arg(m_tempPath));
            return;
        }
    }
    const QByteArray data = m_reply->readAll();
    if (m_tempFile.write(data) != data.size()) {
        abortWith(QStringLiteral("Failed to write temp local file %1").arg(m_tempPath));
        return;
    }
    m_timer.start(DownloadTimeoutMs);
    // Without a content-length header the total is reported as 0, because an empty array converts
    // to 0.
    emit DownloadProgress(m_reply, m_tempFile.size(), m_reply->rawHeader("content-length").toLongLong());
}

// Turns the temp file into the download, or discards it. The body of an error reply such as a 404
// is also written to the temp file, but with a status other than 0 it is just removed. The
// existing target is touched only after the size check, so a failed transfer leaves the earlier
// download in place.
void NetworkOperation::finishDownload() {
    // Closing flushes buffered bytes, which the size check below depends on.
    if (m_tempFile.isOpen()) m_tempFile.close();
    if (m_status == 0) {
        const QFileInfo temp(m_tempPath);
        if (!temp.exists()) {
            m_status = 1;
            m_errorText = QStringLiteral("Downloaded temp file doesn't exist");
        } else if (m_reply->hasRawHeader("content-length") &&
                   temp.size() != m_reply->rawHeader("content-length").toLongLong()) {
            // A reply without Content-Length (chunked) is taken as it came, whole.
            m_status = 1;
            m_errorText = QStringLiteral("Size check failed. Expected size: %1. Actual size: %2")
                              .arg(m_reply->rawHeader("content-length").toLongLong())
                              .arg(temp.size());
        } else {
            // QFile::rename does not overwrite, so an existing target has to be removed first.
            QFile target(m_downloadPath);
            if (target.exists()) {
                target.setPermissions(target.permissions() | QFile::WriteOwner);
                if (!target.remove()) {
                    m_status = 1;
                    m_errorText = QStringLiteral("Failed to delete download file %1").arg(m_downloadPath);
                }
            }
            if (m_status == 0 && !QFile::rename(m_tempPath, m_downloadPath)) {
                m_status = 1;
                m_errorText = QStringLiteral("Failed to rename temp file %1 to download file %2").arg(m_tempPath, m_downloadPath);
            }
        }
    }
    if (QFile::exists(m_tempPath)) QFile::remove(m_tempPath);
    // Left set, the path would make a later execute() end as a download.
    m_downloadPath.clear();
}
