// A peer process for the IPC library's tests. Modes:
//   echo            link back to the starter and answer every request
//   silent          never link (the starter's time-out)
//   connect NAME P  connect to the manager NAME of process P, then answer
// Answering: a request "call:<x>" first asks the other side "inner" and
// waits, then answers "echo:call:<x>|<answer>" ("slowcall:<x>" asks
// "slowinner" so); "hold" waits in an event loop of its own until a
// "release" has come (at most 10 s), then tells the other side "held" or
// "not released"; "big" sends a message of 8192 bytes first; "quit" ends
// the process; anything else is answered "echo:<data>". The process ends
// when its link goes down.
#include "IpcManager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace Plinthic::Ipc;

namespace {

class Answerer : public IpcMessageHandler, public IpcChannelManagerReactor {
 public:
  explicit Answerer(IpcChannelManager* manager) : m_manager(manager) {}

  void onChannelAdded(IpcChannel* channel) override { channel->addMessageHandler(this); }
  void onChannelRemoved(IpcChannel*) override {}
  void onConnected() override {}
  void onDisconnected() override { QCoreApplication::exit(0); }

  bool handleMessage(IpcMessage* message) override {
    QByteArray data(int(message->getData(nullptr, 0)), '\0');
    message->getData(data.data(), data.size());
    IpcChannel* channel = m_manager->findChannel(message->channelName().toStdWString());
    if (data == "quit") {
      QCoreApplication::exit(0);
      return true;
    }
    if (data == "release") {
      m_released = true;
      if (m_hold)
        m_hold->quit();
    }
    if (data == "hold") {
      QEventLoop hold;
      m_hold = &hold;
      QTimer::singleShot(10000, &hold, &QEventLoop::quit);
      if (!m_released)
        hold.exec();
      m_hold = nullptr;
      std::unique_ptr<IpcMessage> told(IpcMessage::newIpcMessage(message->type()));
      const QByteArray text = m_released ? "held" : "not released";
      told->setData(text.constData(), text.size());
      channel->send(told.get());
    }
    QByteArray answer = "echo:" + data;
    if (data.startsWith("call:") || data.startsWith("slowcall:")) {
      std::unique_ptr<IpcMessage> inner(IpcMessage::newIpcMessage(message->type()));
      const QByteArray ask = data.startsWith("call:") ? "inner" : "slowinner";
      inner->setData(ask.constData(), ask.size());
      std::unique_ptr<IpcFeedback> reply(channel->sendAndWait(inner.get(), -1, true));
      QByteArray got;
      if (reply) {
        got.resize(int(reply->getData(nullptr, 0)));
        reply->getData(got.data(), got.size());
      }
      answer += "|" + got;
    }
    if (data == "big") {
      std::unique_ptr<IpcMessage> big(IpcMessage::newIpcMessage(message->type()));
      QByteArray bytes(8192, 'b');
      big->setData(bytes.constData(), bytes.size());
      channel->send(big.get());
    }
    std::unique_ptr<IpcFeedback> feedback(IpcFeedback::newIpcFeedback(message));
    feedback->setData(answer.constData(), answer.size());
    channel->sendFeedback(feedback.get());
    return true;
  }

 private:
  IpcChannelManager* m_manager;
  QEventLoop* m_hold = nullptr;
  bool m_released = false;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString mode = args.value(1);
  if (mode == QLatin1String("silent")) {
    QThread::sleep(30);
    return 0;
  }
  IpcChannelManager* manager = nullptr;
  if (mode == QLatin1String("echo"))
    manager = IpcManager::getInstance().connectToStarter(nullptr);
  else if (mode == QLatin1String("connect"))
    manager = IpcManager::getInstance().connectProcess(args.value(2).toStdWString(), args.value(3).toInt(), 0,
                                                       nullptr);
  if (!manager)
    return 2;
  Answerer answerer(manager);
  manager->addReactor(&answerer);
  const int rc = app.exec();
  manager->removeReactor(&answerer);
  delete manager;
  return rc;
}
