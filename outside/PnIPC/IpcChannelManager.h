#pragma once
#include "IpcChannel.h"
#include "IpcFrame.h"
#include "IpcReactors.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QProcess;
class QSocketNotifier;

namespace Plinthic {
namespace Ipc {

// One end of a link between two processes, holding the channels of the pair.
// Made by IpcManager (startProcess, connectProcess, connectToStarter); the
// caller owns it and deletes it, which closes the link (and ends a process
// the manager started). Everything runs on the thread that made it.
class IpcChannelManager : public QObject {
  Q_OBJECT
 public:
  ~IpcChannelManager() override;

  // The channel of that name, made when missing (the other side is told, and
  // the reactors of both sides hear onChannelAdded).
  IpcChannel* openChannel(const std::wstring& name);
  // The channel of that name, or null.
  IpcChannel* findChannel(const std::wstring& name) const;

  // Adding a reactor twice adds it once.
  void addReactor(IpcChannelManagerReactor* reactor);
  void removeReactor(IpcChannelManagerReactor* reactor);

  // This process's id and the other side's (0 until the link is up): one
  // side's ownId is the other's peerId.
  int ownId() const;
  int peerId() const;
  bool isConnected() const;

 private:
  friend class IpcManager;
  friend class IpcChannel;
  IpcChannelManager();

  // Takes over a connected socket whose peer passed the checks.
  void adopt(QLocalSocket* socket);
  // Listens at path for the one peer that may connect; expectedPeerPid > 0
  // requires that process.
  bool listen(const QString& path, qint64 expectedPeerPid);
  // Connects to path, trying again every 100 ms until a server of the
  // expected account and process answers.
  void connectTo(const QString& path, qint64 expectedPeerPid);
  // True when the socket's peer is this process's account or root, and the
  // expected process when one is given.
  static bool peerAllowed(QLocalSocket* socket, qint64 expectedPeerPid);

  bool write(const IpcFrame& frame);
  bool sendMessage(IpcChannel* channel, IpcMessage* message, quint64* id);
  IpcFeedback* sendAndWait(IpcChannel* channel, IpcMessage* message, int timeoutMs);
  bool sendFeedback(IpcChannel* channel, IpcFeedback* feedback);

  // Takes what the link holds into the reader (the socket's buffer first).
  void pull();
  void onReadyRead();
  void processFrames();
  void onDisconnected();
  void dispatch(const IpcFrame& frame);
  IpcChannel* addChannel(const QString& name, bool tellPeer);
  void removeChannel(const QString& name);
  template <typename Call>
  void tellReactors(Call call);

  struct Wait;
  QLocalSocket* m_socket = nullptr;
  QSocketNotifier* m_notifier = nullptr;
  QLocalServer* m_server = nullptr;
  QString m_serverPath;
  QProcess* m_process = nullptr;
  qint64 m_expectedPeerPid = 0;
  qint64 m_peerPid = 0;
  std::unique_ptr<IpcFrameReader> m_reader;
  std::map<QString, std::unique_ptr<IpcChannel>> m_channels;
  std::vector<IpcChannelManagerReactor*> m_reactors;
  std::map<quint64, Wait*> m_waits;
  quint64 m_nextId = 1;
  bool m_framesScheduled = false;
  bool m_answeredWait = false;
  bool m_peerClosed = false;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace Ipc
}  // namespace Plinthic
