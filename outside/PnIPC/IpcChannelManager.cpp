#include "IpcChannelManager.h"

#include "IpcManager.h"
#include "localsockets/SocketPeer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Plinthic {
namespace Ipc {

// How long a send waits for its answer on the link before it waits in an
// event loop.
constexpr qint64 kSpinMs = 20;
// How long of that it polls the link without sleeping.
constexpr qint64 kBusySpinNs = 400000;
// The most bytes one pass takes off the link.
constexpr qint64 kPullBytes = 1024 * 1024;

struct IpcChannelManager::Wait {
  QEventLoop* loop = nullptr;
  IpcFeedback* answer = nullptr;
};

IpcChannelManager::IpcChannelManager()
    : m_reader(new IpcFrameReader(IpcManager::getInstance().maxMessageBytes() + 1024)) {}

IpcChannelManager::~IpcChannelManager() {
  m_alive.reset();
  for (auto& [id, wait] : m_waits)
    wait->loop->quit();
  delete m_notifier;
  if (m_socket) {
    m_socket->disconnect(this);
    m_socket->abort();
    delete m_socket;
  }
  if (m_server) {
    m_server->close();
    ::unlink(m_serverPath.toLocal8Bit().constData());
  }
  if (m_process) {
    // The other side ends when its link closes; one that does not is ended.
    m_process->disconnect(this);
    // One that never linked does not know it should end.
    if (m_peerPid == 0)
      m_process->kill();
    if (!m_process->waitForFinished(2000)) {
      m_process->kill();
      m_process->waitForFinished(2000);
    }
  }
}

IpcChannel* IpcChannelManager::openChannel(const std::wstring& name) {
  const QString qName = QString::fromStdWString(name);
  auto it = m_channels.find(qName);
  if (it != m_channels.end())
    return it->second.get();
  return addChannel(qName, true);
}

IpcChannel* IpcChannelManager::findChannel(const std::wstring& name) const {
  auto it = m_channels.find(QString::fromStdWString(name));
  return it == m_channels.end() ? nullptr : it->second.get();
}

void IpcChannelManager::addReactor(IpcChannelManagerReactor* reactor) {
  if (reactor && std::find(m_reactors.begin(), m_reactors.end(), reactor) == m_reactors.end())
    m_reactors.push_back(reactor);
}

void IpcChannelManager::removeReactor(IpcChannelManagerReactor* reactor) {
  m_reactors.erase(std::remove(m_reactors.begin(), m_reactors.end(), reactor), m_reactors.end());
}

int IpcChannelManager::ownId() const { return int(::getpid()); }

int IpcChannelManager::peerId() const { return int(m_peerPid); }

bool IpcChannelManager::isConnected() const {
  return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

template <typename Call>
void IpcChannelManager::tellReactors(Call call) {
  std::weak_ptr<int> alive = m_alive;
  const std::vector<IpcChannelManagerReactor*> reactors = m_reactors;
  for (IpcChannelManagerReactor* reactor : reactors) {
    if (std::find(m_reactors.begin(), m_reactors.end(), reactor) == m_reactors.end())
      continue;
    call(reactor);
    if (alive.expired())
      return;
  }
}

bool IpcChannelManager::peerAllowed(QLocalSocket* socket, qint64 expectedPeerPid) {
  const qint64 uid = SocketPeer::uidOf(socket->socketDescriptor());
  if (uid != qint64(::getuid()) && uid != 0)
    return false;
  return expectedPeerPid <= 0 || SocketPeer::pidOf(socket->socketDescriptor()) == expectedPeerPid;
}

void IpcChannelManager::adopt(QLocalSocket* socket) {
  m_socket = socket;
  m_socket->setParent(this);
  m_peerPid = SocketPeer::pidOf(socket->socketDescriptor());
  // Frames are read and handled when the link is readable, by a notifier of
  // this manager rather than the socket's readyRead: the socket does not
  // signal readyRead again while one of its readyRead slots runs, so a
  // handler waiting in a nested event loop there would hear nothing more.
  // A notifier is heard again in nested loops, and a frame is handled in
  // the pass that reads it.
  m_notifier = new QSocketNotifier(m_socket->socketDescriptor(), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &IpcChannelManager::onReadyRead);
  // The socket's own notifier watches the same descriptor: bytes it took
  // into its buffer first are handled when it says so (the link itself may
  // then hold nothing more to wake this notifier).
  connect(m_socket, &QLocalSocket::readyRead, this, &IpcChannelManager::onReadyRead);
  connect(m_socket, &QLocalSocket::disconnected, this, &IpcChannelManager::onDisconnected);
  for (const auto& [name, channel] : m_channels)
    write(IpcFrame{IpcFrame::OpenChannel, 0, 0, 0, name, {}});
  std::weak_ptr<int> alive = m_alive;
  tellReactors([](IpcChannelManagerReactor* r) { r->onConnected(); });
  if (!alive.expired() && m_socket && m_socket->bytesAvailable() > 0)
    onReadyRead();
}

bool IpcChannelManager::listen(const QString& path, qint64 expectedPeerPid) {
  // Only a stale socket of ours may be replaced: anything else at the path
  // (a file, a link) is left alone and the listen fails.
  struct stat st;
  const QByteArray native = path.toLocal8Bit();
  if (::lstat(native.constData(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
      return false;
    ::unlink(native.constData());
  }
  m_server = new QLocalServer(this);
  m_serverPath = path;
  m_expectedPeerPid = expectedPeerPid;
  if (!m_server->listen(path))
    return false;
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
      if (m_socket || !peerAllowed(socket, m_expectedPeerPid)) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      // One peer a manager: the name is free again once it connected.
      m_server->close();
      ::unlink(m_serverPath.toLocal8Bit().constData());
      adopt(socket);
      return;
    }
  });
  return true;
}

void IpcChannelManager::connectTo(const QString& path, qint64 expectedPeerPid) {
  auto* socket = new QLocalSocket(this);
  connect(socket, &QLocalSocket::connected, this, [this, socket, path, expectedPeerPid] {
    if (m_socket || !peerAllowed(socket, expectedPeerPid)) {
      socket->disconnect(this);
      socket->abort();
      socket->deleteLater();
      if (!m_socket)
        QTimer::singleShot(100, this, [this, path, expectedPeerPid] { connectTo(path, expectedPeerPid); });
      return;
    }
    socket->disconnect(this);
    adopt(socket);
  });
  connect(socket, &QLocalSocket::errorOccurred, this, [this, socket, path, expectedPeerPid] {
    if (socket == m_socket)
      return;
    socket->disconnect(this);
    socket->deleteLater();
    QTimer::singleShot(100, this, [this, path, expectedPeerPid] { connectTo(path, expectedPeerPid); });
  });
  socket->connectToServer(path);
}

bool IpcChannelManager::write(const IpcFrame& frame) {
  if (!isConnected())
    return false;
  const QByteArray bytes = frame.encode();
  qint64 sent = 0;
  // The whole frame in one write, straight to the link when nothing waits
  // before it: the socket's own buffering would arm and disarm its write
  // notifier, each a wake-up of the event loop. What the link does not take
  // at once waits in the socket's buffer, after anything already there.
  if (m_socket->bytesToWrite() == 0) {
    const ssize_t n = ::send(int(m_socket->socketDescriptor()), bytes.constData(), size_t(bytes.size()),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return false;
    sent = n < 0 ? 0 : qint64(n);
    if (sent == bytes.size())
      return true;
  }
  const qint64 rest = bytes.size() - sent;
  if (m_socket->write(bytes.constData() + sent, rest) != rest)
    return false;
  m_socket->flush();
  return true;
}

bool IpcChannelManager::sendMessage(IpcChannel* channel, IpcMessage* message, quint64* id) {
  if (!isConnected())
    return false;
  const quint64 number = m_nextId++;
  message->m_id = number;
  message->m_channel = channel->qName();
  if (id)
    *id = number;
  return write(IpcFrame{IpcFrame::Message, number, 0, message->type(), channel->qName(), message->m_data});
}

IpcFeedback* IpcChannelManager::sendAndWait(IpcChannel* channel, IpcMessage* message, int timeoutMs) {
  quint64 id = 0;
  if (!sendMessage(channel, message, &id))
    return nullptr;
  QEventLoop loop;
  Wait wait;
  wait.loop = &loop;
  m_waits[id] = &wait;
  const int limit = timeoutMs < 0 ? IpcManager::getInstance().maxWaitMs() : timeoutMs;
  std::weak_ptr<int> alive = m_alive;
  // Most answers come within moments: wait on the link itself first, handing
  // every frame that arrives meanwhile to its handlers as the event loop
  // would; only a slower answer waits in a nested event loop.
  QElapsedTimer spin;
  spin.start();
  bool readable = false;
  while (isConnected() && spin.elapsed() < kSpinMs && spin.elapsed() < limit) {
    // The link is read when the poll below says it holds something.
    if (readable)
      pull();
    else
      m_reader->append(m_socket->readAll());
    processFrames();
    if (alive.expired()) {
      delete wait.answer;
      return nullptr;
    }
    if (wait.answer || !isConnected())
      break;
    // Polls without sleeping at first: an answer within moments then costs
    // no wake-up of this thread. The processor is yielded meanwhile, so that
    // the peer, when it runs on the same one, is not kept waiting.
    pollfd link{int(m_socket->socketDescriptor()), POLLIN, 0};
    const bool busy = spin.nsecsElapsed() < kBusySpinNs;
    readable = ::poll(&link, 1, busy ? 0 : 1) > 0;
    if (!readable && busy)
      ::sched_yield();
  }
  if (!wait.answer && isConnected()) {
    QTimer::singleShot(qMax(0, limit - int(spin.elapsed())), &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (alive.expired()) {
    delete wait.answer;
    return nullptr;
  }
  m_waits.erase(id);
  return wait.answer;
}

bool IpcChannelManager::sendFeedback(IpcChannel* channel, IpcFeedback* feedback) {
  return write(IpcFrame{IpcFrame::Feedback, 0, feedback->m_replyTo, feedback->type(), channel->qName(),
                        feedback->m_data});
}

IpcChannel* IpcChannelManager::addChannel(const QString& name, bool tellPeer) {
  IpcChannel* channel = new IpcChannel(this, name);
  m_channels[name].reset(channel);
  if (tellPeer)
    write(IpcFrame{IpcFrame::OpenChannel, 0, 0, 0, name, {}});
  tellReactors([channel](IpcChannelManagerReactor* r) { r->onChannelAdded(channel); });
  return channel;
}

void IpcChannelManager::removeChannel(const QString& name) {
  auto it = m_channels.find(name);
  if (it == m_channels.end())
    return;
  std::unique_ptr<IpcChannel> channel = std::move(it->second);
  m_channels.erase(it);
  // The channel is out of the table already and is destroyed here after
  // the reactors heard of it, also when one of them destroyed the manager.
  IpcChannel* raw = channel.get();
  tellReactors([raw](IpcChannelManagerReactor* r) { r->onChannelRemoved(raw); });
}

void IpcChannelManager::pull() {
  // Bytes the socket took into its buffer came before any still on the link;
  // when it took some in this pass, what follows is read in the next one.
  const QByteArray buffered = m_socket->readAll();
  if (!buffered.isEmpty()) {
    m_reader->append(buffered);
    return;
  }
  const int fd = int(m_socket->socketDescriptor());
  char bytes[64 * 1024];
  // At most this much a pass; the notifier calls again for the rest.
  for (qint64 taken = 0; taken < kPullBytes;) {
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) {
      m_reader->append(bytes, n);
      taken += n;
      // A short read took what there was; more is read in the next pass.
      if (n < ssize_t(sizeof bytes))
        break;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      m_peerClosed = true;  // closed once what came before is handled
    if (n == 0 || errno != EINTR)
      break;
  }
}

void IpcChannelManager::onReadyRead() {
  if (!m_socket)
    return;
  pull();
  // Frames after an answer wait until the send that waited for it returned
  // (see processFrames).
  if (!m_framesScheduled)
    processFrames();
}

void IpcChannelManager::processFrames() {
  m_framesScheduled = false;
  if (!m_socket)
    return;
  std::weak_ptr<int> alive = m_alive;
  while (auto frame = m_reader->next()) {
    // A handler may wait in a nested event loop: frames already read after
    // its own are then handed to that loop, as the link's later ones are.
    if (frame->kind != IpcFrame::Feedback && m_reader->pending() > 0 && !m_framesScheduled) {
      m_framesScheduled = true;
      QMetaObject::invokeMethod(this, &IpcChannelManager::processFrames, Qt::QueuedConnection);
    }
    dispatch(*frame);
    if (alive.expired() || !m_socket)
      return;
    if (m_answeredWait) {
      // Let the waiting send return before anything after its answer is
      // delivered: a message that follows an answer may concern what the
      // answer made.
      m_answeredWait = false;
      if (m_reader->pending() > 0 || m_socket->bytesAvailable() > 0) {
        m_framesScheduled = true;
        QMetaObject::invokeMethod(this, &IpcChannelManager::processFrames, Qt::QueuedConnection);
      }
      return;
    }
  }
  // A stream that cannot be read further, or that the peer ended, is closed
  // once the frames before its end are handled.
  if (m_reader->failed() || m_peerClosed)
    m_socket->abort();
}

void IpcChannelManager::onDisconnected() {
  if (!m_socket)
    return;
  m_socket->disconnect(this);
  // The notifier goes before the socket closes its descriptor.
  if (m_notifier) {
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
  }
  m_socket->deleteLater();
  m_socket = nullptr;
  for (auto& [id, wait] : m_waits)
    wait->loop->quit();
  tellReactors([](IpcChannelManagerReactor* r) { r->onDisconnected(); });
}

void IpcChannelManager::dispatch(const IpcFrame& frame) {
  switch (frame.kind) {
    case IpcFrame::OpenChannel:
      if (m_channels.find(frame.channel) == m_channels.end())
        addChannel(frame.channel, false);
      return;
    case IpcFrame::CloseChannel:
      removeChannel(frame.channel);
      return;
    case IpcFrame::Message: {
      std::weak_ptr<int> alive = m_alive;
      auto it = m_channels.find(frame.channel);
      IpcChannel* channel = it != m_channels.end() ? it->second.get() : addChannel(frame.channel, false);
      if (alive.expired())
        return;
      IpcMessage message(frame.type);
      message.m_data = frame.data;
      message.m_id = frame.id;
      message.m_channel = frame.channel;
      const bool taken = channel->deliver(&message, alive);
      // A request nobody took still gets an (empty) answer, so a sender
      // waiting for it does not wait for nothing.
      if (!alive.expired() && !taken && frame.id != 0)
        write(IpcFrame{IpcFrame::Feedback, 0, frame.id, frame.type, frame.channel, {}});
      return;
    }
    case IpcFrame::Feedback: {
      auto it = m_waits.find(frame.replyTo);
      if (it == m_waits.end() || it->second->answer)
        return;  // nobody waits for it: discarded
      auto* answer = new IpcFeedback(frame.type);
      answer->m_data = frame.data;
      answer->m_replyTo = frame.replyTo;
      answer->m_channel = frame.channel;
      it->second->answer = answer;
      it->second->loop->quit();
      m_answeredWait = true;
      return;
    }
  }
}

}  // namespace Ipc
}  // namespace Plinthic
