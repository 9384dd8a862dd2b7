/*
 * Makes the channel managers of a link and decides which side listens. A starter listens first,
 * launches the program with the socket's path in its environment, then waits for the link in an
 * event loop; the started program reads that variable and connects back. Two processes that
 * already run derive the same path from the shared manager name, and the one whose id ends the
 * name listens.
 */
#include "IpcManager.h"

#include "localsockets/SocketFolder.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace Plinthic {
namespace Ipc {

namespace {

const char kStarterVariable[] = "PNIPC_STARTER_SOCKET";

// The name becomes part of a socket's file name, so a slash is not accepted; "../escape" already
// fails at its first character.
bool isPlainName(const QString& name) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,99}$"));
  return plain.match(name).hasMatch();
}

// The decimal number that ends name, or -1.
qint64 trailingNumber(const QString& name) {
  // Stopping at 18 digits keeps the value within a qint64. "Mgr4321" gives 4321; a name without
  // final digits leaves an empty string, whose conversion fails, hence -1.
  int start = name.size();
  while (start > 0 && name.at(start - 1).isDigit() && name.size() - start < 18)
    --start;
  bool ok = false;
  const qint64 value = name.mid(start).toLongLong(&ok);
  return ok ? value : -1;
}

// An empty result means the folder was refused; the callers then return null.
QString socketFolder() {
  if (SocketFolder::prepare(SocketFolder::Scope::User) == SocketFolder::Status::Refused)
    return QString();
  return SocketFolder::pathOf(SocketFolder::Scope::User);
}

}  // namespace

IpcManager& IpcManager::getInstance() {
  static IpcManager manager;
  return manager;
}

IpcChannelManager* IpcManager::startProcess(const std::wstring& managerName, const std::wstring& executable,
                                            const std::wstring& commandLine, int timeoutSeconds,
                                            IpcAsyncDelegate* delegate) {
  IpcChannelManager* manager = launchProcess(managerName, executable, commandLine, timeoutSeconds, delegate);
  // The wait gets the full time again: with 15 seconds, starting may take up to 15 and linking 15
  // more.
  if (manager && !waitForLink(manager, timeoutSeconds)) {
    delete manager;
    return nullptr;
  }
  return manager;
}

IpcChannelManager* IpcManager::launchProcess(const std::wstring& managerName, const std::wstring& executable,
                                             const std::wstring& commandLine, int timeoutSeconds,
                                             IpcAsyncDelegate*) {
  const QString name = QString::fromStdWString(managerName);
  const QString folder = socketFolder();
  if (!isPlainName(name) || folder.isEmpty())
    return nullptr;
  // The process id and the counter keep the paths of repeated launches apart: if process 4321
  // launches "web" as its second, the path ends in pnipc-web-4321-2.
  const QString path = QStringLiteral("%1/pnipc-%2-%3-%4").arg(folder, name).arg(::getpid()).arg(++m_started);
  auto* manager = new IpcChannelManager;
  // Listening comes before the start, so the path exists when the program looks for it. The
  // program's id is not known yet, hence 0.
  if (!manager->listen(path, 0)) {
    delete manager;
    return nullptr;
  }
  QStringList arguments = QProcess::splitCommand(QString::fromStdWString(commandLine));
  if (!arguments.isEmpty())
    arguments.removeFirst();  // the program itself
  // A child of the manager, so deleting the manager also destroys the QProcess, which kills a
  // program still running.
  auto* process = new QProcess(manager);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kStarterVariable), path);
  process->setProcessEnvironment(environment);
  process->setProgram(QString::fromStdWString(executable));
  process->setArguments(arguments);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  // The started process ends with its starter, also when the starter dies.
  process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  manager->m_process = process;
  process->start();
  if (!process->waitForStarted(qMax(1, timeoutSeconds) * 1000)) {
    delete manager;
    return nullptr;
  }
  // Only the started process may link back.
  manager->m_expectedPeerPid = process->processId();
  return manager;
}

bool IpcManager::waitForLink(IpcChannelManager* manager, int timeoutSeconds) {
  if (!manager)
    return false;
  if (manager->isConnected())
    return true;
  QProcess* process = manager->m_process;
  if (!process || !manager->m_server)
    return false;
  QEventLoop loop;
  QTimer::singleShot(qMax(0, timeoutSeconds) * 1000, &loop, &QEventLoop::quit);
  // Queued, so the loop quits on a later turn, after the slots connected directly to newConnection
  // have run.
  QObject::connect(manager->m_server, &QLocalServer::newConnection, &loop, &QEventLoop::quit,
                   Qt::QueuedConnection);
  QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
  QDeadlineTimer deadline(qMax(0, timeoutSeconds) * 1000);
  // Waking up proves nothing by itself, so link, program and deadline are checked again; a
  // connection that leaves the manager unlinked leads to another round.
  while (!manager->isConnected() && process->state() == QProcess::Running && !deadline.hasExpired())
    loop.exec();
  if (manager->isConnected())
    return true;
  process->kill();
  return false;
}

IpcChannelManager* IpcManager::connectProcess(const std::wstring& managerName, int peerProcessId, int,
                                              IpcAsyncDelegate*) {
  const QString name = QString::fromStdWString(managerName);
  const QString folder = socketFolder();
  if (!isPlainName(name) || folder.isEmpty())
    return nullptr;
  const QString path = folder + QStringLiteral("/pnipc-") + name;
  auto* manager = new IpcChannelManager;
  if (trailingNumber(name) == qint64(::getpid())) {
    // A listener that is given its own id as the peer's expects no particular process.
    const qint64 expected = peerProcessId == ::getpid() ? 0 : peerProcessId;
    if (!manager->listen(path, expected)) {
      delete manager;
      return nullptr;
    }
  } else {
    manager->connectTo(path, peerProcessId);
  }
  return manager;
}

IpcChannelManager* IpcManager::connectToStarter(IpcAsyncDelegate*) {
  const QString path = qEnvironmentVariable(kStarterVariable);
  if (path.isEmpty())
    return nullptr;
  auto* manager = new IpcChannelManager;
  // The listener must be the parent process, so the variable has to come from the direct parent,
  // not from an earlier ancestor.
  manager->connectTo(path, ::getppid());
  return manager;
}

}  // namespace Ipc
}  // namespace Plinthic
