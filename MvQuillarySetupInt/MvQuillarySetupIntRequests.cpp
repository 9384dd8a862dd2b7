// MvQuillarySetupInt: requests of the install servers' clients (and of the
// service on the program's own connection).
#include "MvQuillarySetupInt.h"

#include "InstallServerRequest.h"
#include "Logging.h"
#include "MvQuillaryIPCServer.h"
#include "api/MvQuillarySetup.h"

#include <QFileInfo>
#include <QTimer>

#include <cstdlib>

namespace {

// The same file: both name an existing file and resolve to one path.
bool sameFile(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

}  // namespace

void MvQuillarySetupInt::processIPCMessage(const QVariantMap& message, QVariantMap& result) {
    result = message;
    result.remove(MvQuillaryIPCServer::kPeerUidKey);
    result.remove(MvQuillaryIPCServer::kPeerPidKey);
    result.insert(QStringLiteral("_STATUS"), QStringLiteral("SUCCESS"));
    const InstallServerRequest request = InstallServerRequest::read(message);
    using Kind = InstallServerRequest::Kind;
    if (request.kind == Kind::None) return;
    const auto fail = [&result](int code, const QString& text) {
        result.insert(QStringLiteral("_STATUS"), QStringLiteral("ERROR"));
        if (code >= 0) result.insert(QStringLiteral("_ERRORCODE"), code);
        if (!text.isEmpty()) result.insert(QStringLiteral("_ERRORSTRING"), text);
    };
    const auto refuse = [&]() {
        QYLOG(WARN, QStringLiteral("MvQuillarySetupInt::processIPCMessage: %1 refused: %2")
                        .arg(request.name.left(64), request.error));
        fail(InstallServerRequest::kBadParameter, request.error);
    };
    if (request.kind == Kind::Start) {
        if (!request.error.isEmpty()) return refuse();
        // Only the setup program of the held product record runs: the one
        // this program unpacked from the record's archive, whose signature
        // installProduct checks. A path given names that program or nothing.
        QString program = _setupExePath;
        if (request.hasParameters && !request.setupExePath.isEmpty()) program = request.setupExePath;
        if (program.isEmpty() || !QFileInfo(program).isFile()) {
            fail(2, QStringLiteral("%1 does not exist").arg(program));
            return;
        }
        if (!_haveRecord || !_record.isProduct() || m_recordSetupExePath.isEmpty() ||
            !sameFile(program, m_recordSetupExePath)) {
            QYLOG(WARN, QStringLiteral("MvQuillarySetupInt::processIPCMessage: START refused for %1: not the setup "
                                       "program of the held install record")
                            .arg(program));
            fail(kNotRecordProgram, QStringLiteral("%1 is not the setup program of the install record").arg(program));
            return;
        }
        if (request.hasParameters) _cmdLine = request.commandLine;
        _setupExePath = m_recordSetupExePath;
        _initialized = false;
        _started = true;
        installProduct();
        return;
    }
    if (request.kind == Kind::Subscribe) {
        emit clientSubscribed();
        return;
    }
    if (request.kind == Kind::TestCrash) testCrash();
    if (!_initialized || !_setup) {
        fail(1, QStringLiteral("Setup is not initialized"));
        return;
    }
    if (!request.error.isEmpty()) return refuse();
    // The requests that read or change the session never run beside its own
    // work: while it works (not waiting for the subscriber) they are refused
    // as busy.
    const bool touchesSession = request.kind == Kind::SetInstallPath || request.kind == Kind::GetDiskCost ||
                                request.kind == Kind::GetProperty || request.kind == Kind::SetProperty ||
                                request.kind == Kind::GetComponentProperty || request.kind == Kind::SetComponentProperty;
    if (touchesSession && !m_sessionGate.tryLock()) {
        fail(kSetupBusy, QStringLiteral("Setup is busy"));
        return;
    }
    struct Unlock {
        QMutex* gate;
        ~Unlock() {
            if (gate) gate->unlock();
        }
    } unlockAtEnd{touchesSession ? &m_sessionGate : nullptr};
    switch (request.kind) {
    case Kind::SetInstallPath:
        _setup->setInstallPath(request.installPath);
        if (!_setup->checkDiskSpace()) {
            QList<QVariant> drives;
            _setup->getDiskCost(drives);
            fail(3, QStringLiteral("Out of disk space"));
            result.insert(QStringLiteral("_DISKCOST"), QVariantList(drives));
        }
        break;
    case Kind::GetDiskCost: {
        QList<QVariant> drives;
        _setup->getDiskCost(drives);
        result.insert(QStringLiteral("_DISKCOST"), QVariantList(drives));
        break;
    }
    case Kind::StartInstall:
        // A session runs once: it was run at its initialisation, and a
        // second run would install again and report a second result.
        if (!m_runRequested) {
            m_runRequested = true;
            emit run();
        }
        break;
    case Kind::PauseInstall:
        pause();
        break;
    case Kind::ResumeInstall:
        resume();
        break;
    case Kind::CancelInstall:
        if (_setup->isCancelEnabled())
            QTimer::singleShot(0, this, &MvQuillarySetupInt::onCancel);
        else
            fail(-1, QString());
        break;
    case Kind::GetProperty:
    case Kind::SetProperty:
    case Kind::GetComponentProperty:
    case Kind::SetComponentProperty: {
        QVariantMap results;
        bool ok = true;
        QString found;
        if (request.kind == Kind::GetProperty) {
            ok = _setup->getProperty(request.property, found);
        } else if (request.kind == Kind::SetProperty) {
            _setup->setProperty(request.property, request.value);
        } else if (request.kind == Kind::GetComponentProperty) {
            ok = _setup->getComponentProperty(request.component, request.property, found);
        } else {
            _setup->setComponentProperty(request.component, request.property, request.value);
        }
        if (ok && (request.kind == Kind::GetProperty || request.kind == Kind::GetComponentProperty))
            results.insert(QStringLiteral("_VALUE"), found);
        if (ok)
            result.insert(QStringLiteral("_RESULTS"), results);
        else
            fail(-1, QString());
        break;
    }
    default:
        break;
    }
}

void MvQuillarySetupInt::testCrash() {
    QYLOG(DEBUG, QStringLiteral("MvQuillarySetupInt::testCrash"));
    if (!std::getenv("SK_ENABLE_TEST_CRASH")) return;
    QYLOG(DEBUG, QStringLiteral("MvQuillarySetupInt::testCrash: install service is about to crash!"));
    // Nothing catches it: the process ends through the crash hook.
    throw static_cast<unsigned>(0xC0000008u);
}
