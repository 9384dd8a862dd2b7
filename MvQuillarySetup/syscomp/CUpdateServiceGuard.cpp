/*
 * Stops the update service for a setup session and starts it again afterwards, with a small JSON
 * file as the memory that outlives the process. Stop writes the file and then stops the service
 * through m_control; Restore, also called by the destructor, undoes that and deletes the file.
 * RecoverLeftState works from the file alone with a controller of its own. It has to run before
 * Stop, which replaces the same file with the state of the moment.
 */
#include "syscomp/CUpdateServiceGuard.h"

#include "api/PrivateFileWriter.h"
#include "files/BoundedFileReader.h"
#include "files/OwnedFolder.h"
#include "roots/KnownFolders.h"
#include "wuctl/CWindowsUpdateControl.h"
#include "wuctl/ServiceControlManager.h"

#include "Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// A state file is a few names; anything larger is not ours.
constexpr qint64 kMaxStateBytes = 64 * 1024;
// Bounds how many names RecoverLeftState takes from the file; further ones are ignored.
constexpr int kMaxDependents = 256;
const char kService[] = "wuauserv";
}  // namespace

QString CUpdateServiceGuard::StatePath()
{
    return KnownFolders::commonAppData() + QStringLiteral("/Melverin/Setup/update-service.json");
}

CUpdateServiceGuard::CUpdateServiceGuard(std::shared_ptr<ServiceControlManager> manager) : m_manager(std::move(manager))
{
}

CUpdateServiceGuard::~CUpdateServiceGuard()
{
    Restore();
}

// False means that nothing was saved, and Stop then leaves the service alone.
bool CUpdateServiceGuard::writeState(bool wasRunning, const std::vector<std::string>& dependents)
{
    const QString path = StatePath();
    if (OwnedFolder::prepare(QFileInfo(path).absolutePath(), OwnedFolder::Access::OthersMayEnter) ==
        OwnedFolder::Status::Refused)
        return false;
    QJsonArray names;
    for (const std::string& d : dependents) names.append(QString::fromStdString(d));
    const QJsonObject state{{QStringLiteral("service"), QString::fromLatin1(kService)},
                            {QStringLiteral("wasRunning"), wasRunning},
                            {QStringLiteral("dependents"), names}};
    return PrivateFileWriter::Replace(path, QJsonDocument(state).toJson(QJsonDocument::Compact));
}

bool CUpdateServiceGuard::RecoverLeftState()
{
    const QString path = StatePath();
    if (!QFileInfo(path).exists() || !m_manager) return false;
    QString why;
    // Only a state file in a folder no other account may write can be the
    // setup's own: one planted elsewhere would have root start services.
    if (!OwnedFolder::isTrusted(QFileInfo(path).absolutePath(), OwnedFolder::Access::OthersMayEnter, &why)) {
        QYLOG(ERROR, QStringLiteral("CUpdateServiceGuard::RecoverLeftState: the state's folder is not trusted: %1").arg(why));
        return false;
    }
    QByteArray bytes;
    const auto read = BoundedFileReader::read(path, kMaxStateBytes, bytes, &why);
    // Removed before the content is judged, so an unreadable or foreign state is dropped and not
    // tried again in every later session.
    QFile::remove(path);
    if (read != BoundedFileReader::Result::Read) {
        QYLOG(ERROR, QStringLiteral("CUpdateServiceGuard::RecoverLeftState: unreadable state: %1").arg(why));
        return false;
    }
    const QJsonObject state = QJsonDocument::fromJson(bytes).object();
    if (state.value(QStringLiteral("service")).toString() != QLatin1String(kService)) return false;
    // The service was already stopped when the state was saved, so there is nothing to start and
    // the recovery counts as done.
    if (!state.value(QStringLiteral("wasRunning")).toBool()) return true;
    CWindowsUpdateControl control(m_manager, kService);
    if (control.Open() != 1) return false;
    // The controller starts the service and then the dependants it names.
    control.wasRunning = 1;
    const QJsonArray names = state.value(QStringLiteral("dependents")).toArray();
    for (int i = 0; i < names.size() && i < kMaxDependents; ++i) {
        const std::string name = names.at(i).toString().toStdString();
        if (!name.empty()) control.dependents.push_back(name);
    }
    QYLOG(INFO, QStringLiteral("CUpdateServiceGuard::RecoverLeftState: restoring the update service left stopped"));
    control.Restore();
    // The dependants need the service, so they are started only once it reports that it is
    // running.
    if (control.GetState() == ServiceControlManager::Running) control.RestartDependents();
    return true;
}

bool CUpdateServiceGuard::Stop()
{
    // One guard stops the service once: m_control stays set after Restore and after a failed Open,
    // so a second call gives false. Only a failed save resets it and allows another try.
    if (m_control || !m_manager) return false;
    m_control = std::make_unique<CWindowsUpdateControl>(m_manager, kService);
    if (m_control->Open() != 1) return false;
    std::vector<std::string> dependents;
    uint32_t error = 0;
    if (m_control->wasRunning) m_manager->activeDependents(kService, dependents, error);
    // Saved before anything changes: a setup killed from here on leaves the
    // state for the next one.
    if (!writeState(m_control->wasRunning != 0, dependents)) {
        QYLOG(ERROR, QStringLiteral("CUpdateServiceGuard::Stop: the state cannot be saved; the service is left running"));
        m_control.reset();
        return false;
    }
    // Set before the stop is tried, so that Restore also runs after a stop that failed halfway.
    // From here on m_control is not null, which Restore relies on.
    m_stopped = true;
    return m_control->Stop() == 1;
}

void CUpdateServiceGuard::Restore()
{
    if (!m_stopped) return;
    m_stopped = false;
    m_control->Restore();
    QFile::remove(StatePath());
}
