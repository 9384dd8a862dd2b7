/*
 * Runs links between this process and a real peer program and checks what arrives. Recorder is
 * both reactor and message handler: it logs events as strings and answers the peer's own requests,
 * so a test can see what was heard while a send was waiting. EchoLink bundles a started peer, a
 * recorder and an open channel. The tests cover answers, nested requests, peers that end or stay
 * silent, launching in two steps, the choice of peer and the size limit.
 */
#include "IpcManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unistd.h>
#include <signal.h>

using namespace Plinthic::Ipc;

namespace {

// QUILLARY_BIN_DIR must name the folder that holds the peer program.
std::wstring peerProgram() {
  return (qEnvironmentVariable("QUILLARY_BIN_DIR") + QStringLiteral("/pnipc-test-peer")).toStdWString();
}

// Asks for the size with no buffer first, then copies, so zero bytes inside the data are kept.
QByteArray dataOf(const IpcMessage* message) {
  QByteArray data(int(message->getData(nullptr, 0)), '\0');
  message->getData(data.data(), data.size());
  return data;
}

std::unique_ptr<IpcMessage> messageOf(const QByteArray& data) {
  std::unique_ptr<IpcMessage> message(IpcMessage::newIpcMessage(201));
  message->setData(data.constData(), data.size());
  return message;
}

// Records what a manager tells and answers "inner" requests with "got" at
// once and "slowinner" requests with "late" after 200 ms, from its event
// loop.
class Recorder : public IpcChannelManagerReactor, public IpcMessageHandler {
 public:
  // The recorder becomes a handler of a channel here, so it must be added as a reactor before the
  // channel opens, or it hears no messages.
  void onChannelAdded(IpcChannel* channel) override {
    events.push_back("added " + QString::fromStdWString(channel->name()).toStdString());
    channel->addMessageHandler(this);
  }
  void onChannelRemoved(IpcChannel*) override { events.push_back("removed"); }
  void onConnected() override { events.push_back("connected"); }
  void onDisconnected() override { events.push_back("disconnected"); }
  bool handleMessage(IpcMessage* message) override {
    const QByteArray data = dataOf(message);
    // Only the first 16 bytes are logged, so a long message shows up under a short, predictable
    // event.
    events.push_back("message " + data.left(16).toStdString());
    if (data == "inner") {
      std::unique_ptr<IpcFeedback> answer(IpcFeedback::newIpcFeedback(message));
      answer->setData("got", 3);
      // Sent from inside the handler; manager must therefore be set before messages can come in.
      manager->findChannel(message->channelName().toStdWString())->sendFeedback(answer.get());
    }
    if (data == "slowinner") {
      // Shared with the timer's function, which keeps the answer alive until it is sent. The
      // message itself ends with this call, so the channel's name is copied too. The recorder and
      // its manager have to outlive the 200 ms.
      std::shared_ptr<IpcFeedback> answer(IpcFeedback::newIpcFeedback(message));
      answer->setData("late", 4);
      const std::wstring name = message->channelName().toStdWString();
      QTimer::singleShot(200, [this, answer, name] { manager->findChannel(name)->sendFeedback(answer.get()); });
    }
    return true;
  }
  bool saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  IpcChannelManager* manager = nullptr;
  std::vector<std::string> events;
};

// Runs this thread's events until the condition holds or the time is up. The last check counts
// what the final round delivered.
bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!condition() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return condition();
}

class IpcLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    // A process can have just one application object, so an existing one is used.
    if (!QCoreApplication::instance())
      m_app = std::make_unique<QCoreApplication>(argc, argv);
  }
  std::unique_ptr<QCoreApplication> m_app;
};

// The echo peer started, its manager telling a recorder, the JsonRpc
// channel open (check ready() first).
struct EchoLink {
  // The first item of the command line is dropped by the launch, so the peer receives just "echo".
  // The quotes keep a path with spaces in one piece.
  EchoLink()
      : manager(IpcManager::getInstance().startProcess(L"PnWebBrowserChannelManager", peerProgram(),
                                                       L"\"" + peerProgram() + L"\" echo", 15, nullptr)) {
    if (!manager) return;
    // Set before the reactor is added, as the handler looks channels up through it.
    recorder.manager = manager.get();
    manager->addReactor(&recorder);
    channel = manager->openChannel(L"JsonRpc");
  }
  ~EchoLink() {
    // Members are destroyed in reverse order, the recorder before the manager, so the manager has
    // to let go of the recorder here first.
    if (manager) manager->removeReactor(&recorder);
  }
  bool ready() const { return manager && channel; }
  std::unique_ptr<IpcChannelManager> manager;
  Recorder recorder;
  IpcChannel* channel = nullptr;
};

}  // namespace

TEST_F(IpcLinkTest, AStartedPeerAnswersEveryRequestByteForByte) {
  std::unique_ptr<IpcChannelManager> manager(IpcManager::getInstance().startProcess(
      L"PnWebBrowserChannelManager", peerProgram(), L"\"" + peerProgram() + L"\" echo", 15, nullptr));
  ASSERT_TRUE(manager);
  EXPECT_GT(manager->peerId(), 0);
  EXPECT_NE(manager->peerId(), manager->ownId());
  IpcChannel* channel = manager->openChannel(L"JsonRpc");
  ASSERT_EQ(manager->findChannel(L"JsonRpc"), channel);
  EXPECT_EQ(manager->findChannel(L"Other"), nullptr);

  // The length is given because the text holds a zero byte: 7 bytes of braces, a line feed, the
  // zero and "tail" make 13. Read as a C string it would end after 8.
  const QByteArray data("{\"a\":1}\n\0tail", 13);
  auto request = messageOf(data);
  std::unique_ptr<IpcFeedback> answer(channel->sendAndWait(request.get(), -1, true));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type(), 201);
  EXPECT_EQ(dataOf(answer.get()), "echo:" + data);
}

TEST_F(IpcLinkTest, MessagesAreDeliveredWhileASendWaits) {
  EchoLink link;
  ASSERT_TRUE(link.ready());
  IpcChannel* channel = link.channel;
  const Recorder& recorder = link.recorder;
  EXPECT_TRUE(recorder.saw("added JsonRpc"));
  // The peer needs an answer to "inner" before it can complete this one, so a send that delivered
  // nothing while waiting would not get the expected text.
  auto request = messageOf("call:x");
  std::unique_ptr<IpcFeedback> answer(channel->sendAndWait(request.get(), -1, true));
  ASSERT_TRUE(answer);
  // The peer asked us "inner" while we waited, and got our answer.
  EXPECT_EQ(dataOf(answer.get()), "echo:call:x|got");
  EXPECT_TRUE(recorder.saw("message inner"));
}

TEST_F(IpcLinkTest, AHandlerWaitingInAnEventLoopStillHearsWhatComes) {
  EchoLink link;
  ASSERT_TRUE(link.ready());
  IpcChannel* channel = link.channel;
  const Recorder& recorder = link.recorder;
  // The peer's send waits past its first moments, in its event loop, for an
  // answer that comes from our event loop 200 ms later.
  auto slow = messageOf("slowcall:y");
  std::unique_ptr<IpcFeedback> answer(channel->sendAndWait(slow.get(), 10000, true));
  ASSERT_TRUE(answer);
  EXPECT_EQ(dataOf(answer.get()), "echo:slowcall:y|late");
  // The peer's "hold" handler waits in an event loop of its own until the
  // "release" that comes after it is delivered there.
  auto hold = messageOf("hold");
  // Sent without waiting, so this side is free to send the "release" that the peer's handler is
  // waiting for.
  ASSERT_TRUE(channel->send(hold.get()));
  auto release = messageOf("release");
  std::unique_ptr<IpcFeedback> released(channel->sendAndWait(release.get(), 10000, true));
  ASSERT_TRUE(released);
  EXPECT_EQ(dataOf(released.get()), "echo:release");
  // Either outcome ends the wait, so a failure shows at once; the next check tells which of the
  // two it was.
  EXPECT_TRUE(waitFor([&] { return recorder.saw("message held") || recorder.saw("message not released"); }));
  EXPECT_TRUE(recorder.saw("message held"));
}

TEST_F(IpcLinkTest, ASendWhosePeerEndsGetsNoAnswerAndTheLinkIsSeenDown) {
  EchoLink link;
  ASSERT_TRUE(link.ready());
  IpcChannel* channel = link.channel;
  IpcChannelManager* manager = link.manager.get();
  const Recorder& recorder = link.recorder;
  auto hello = messageOf("hello");
  // A first exchange shows that the link works, so the missing answer below comes from the peer's
  // end and not from a link that was never up.
  std::unique_ptr<IpcFeedback> answer(channel->sendAndWait(hello.get(), -1, true));
  ASSERT_TRUE(answer);
  // The peer ends without answering: the send returns once the link is
  // down, not when its wait runs out.
  auto quit = messageOf("quit");
  EXPECT_FALSE(channel->sendAndWait(quit.get(), -1, true));
  // Checked without running more events: the loss must already have been reported when the send
  // returns.
  EXPECT_TRUE(recorder.saw("disconnected"));
  EXPECT_FALSE(manager->isConnected());
}

// The three refusals differ: a program that runs but does not link, one that cannot start, and a
// name that is rejected before anything starts.
TEST_F(IpcLinkTest, APeerThatNeverLinksIsEndedAfterTheTimeOut) {
  QElapsedTimer clock;
  clock.start();
  // "x" stands in the place of the program's name and is dropped; the peer receives "silent".
  std::unique_ptr<IpcChannelManager> manager(IpcManager::getInstance().startProcess(
      L"PnWebBrowserChannelManager", peerProgram(), L"x silent", 1, nullptr));
  EXPECT_FALSE(manager);
  // One second to start and one to link; the bound is wide to allow for a slow machine.
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_FALSE(IpcManager::getInstance().startProcess(L"PnWebBrowserChannelManager", L"/nonexistent/host",
                                                      L"host", 1, nullptr));
  EXPECT_FALSE(IpcManager::getInstance().startProcess(L"../escape", peerProgram(), L"x echo", 1, nullptr));
}

TEST_F(IpcLinkTest, ALaunchedPeerLinksWhileTheStarterGoesOnAndIsWaitedForLater) {
  std::unique_ptr<IpcChannelManager> manager(IpcManager::getInstance().launchProcess(
      L"PnWebBrowserChannelManager", peerProgram(), L"\"" + peerProgram() + L"\" echo", 15, nullptr));
  ASSERT_TRUE(manager);
  // Back before the peer linked; the starter works on meanwhile, without
  // an event loop.
  EXPECT_FALSE(manager->isConnected());
  // Sleeping handles no events, so a connection made meanwhile stays pending and waitForLink has
  // to pick it up.
  QThread::msleep(300);
  ASSERT_TRUE(IpcManager::getInstance().waitForLink(manager.get(), 15));
  EXPECT_TRUE(manager->isConnected());
  EXPECT_GT(manager->peerId(), 0);
  // Linked: no more waiting.
  EXPECT_TRUE(IpcManager::getInstance().waitForLink(manager.get(), 0));
  IpcChannel* channel = manager->openChannel(L"JsonRpc");
  auto request = messageOf("after launch");
  std::unique_ptr<IpcFeedback> answer(channel->sendAndWait(request.get(), -1, true));
  ASSERT_TRUE(answer);
  EXPECT_EQ(dataOf(answer.get()), "echo:after launch");
}

TEST_F(IpcLinkTest, WaitingForALaunchedPeerThatEndsOrNeverLinksFails) {
  // A program that ends without linking: the wait ends with it, not with
  // the time-out.
  QElapsedTimer clock;
  clock.start();
  // The time-out of 60 seconds is well above the 30 allowed below, so the test passes only if the
  // program's end cuts the wait short.
  std::unique_ptr<IpcChannelManager> ended(
      IpcManager::getInstance().launchProcess(L"PnWebBrowserChannelManager", L"/bin/true", L"true", 60, nullptr));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(IpcManager::getInstance().waitForLink(ended.get(), 60));
  EXPECT_LT(clock.elapsed(), 30000);
  // One that never links: given up after the time-out.
  std::unique_ptr<IpcChannelManager> silent(
      IpcManager::getInstance().launchProcess(L"PnWebBrowserChannelManager", peerProgram(), L"x silent", 1, nullptr));
  ASSERT_TRUE(silent);
  // A failed wait ends the program but leaves the manager to its owner, so it can still be asked
  // about its link.
  EXPECT_FALSE(IpcManager::getInstance().waitForLink(silent.get(), 1));
  EXPECT_FALSE(silent->isConnected());
  EXPECT_FALSE(IpcManager::getInstance().waitForLink(nullptr, 1));
  EXPECT_FALSE(IpcManager::getInstance().launchProcess(L"PnWebBrowserChannelManager", L"/nonexistent/host", L"host",
                                                       1, nullptr));
}

TEST_F(IpcLinkTest, ConnectingLinksOnlyTheExpectedProcess) {
  // The name ends in this process's id, which makes this process the listener and the two peers
  // the connecting side.
  const std::wstring name = L"JS_Channel_Mgr" + std::to_wstring(::getpid());
  // A stranger of the same account connects first: it is refused.
  QProcess stranger;
  stranger.start(QString::fromStdWString(peerProgram()),
                 {QStringLiteral("connect"), QString::fromStdWString(name), QString::number(::getpid())});
  ASSERT_TRUE(stranger.waitForStarted());
  QProcess expected;
  expected.start(QString::fromStdWString(peerProgram()),
                 {QStringLiteral("connect"), QString::fromStdWString(name), QString::number(::getpid())});
  ASSERT_TRUE(expected.waitForStarted());

  // Let the stranger knock first.
  QThread::msleep(300);
  // Listening starts here, after both peers were started. The id passed in decides which one is
  // taken, whichever knocks first.
  std::unique_ptr<IpcChannelManager> manager(
      IpcManager::getInstance().connectProcess(name, int(expected.processId()), 0, nullptr));
  ASSERT_TRUE(manager);
  Recorder recorder;
  recorder.manager = manager.get();
  manager->addReactor(&recorder);
  ASSERT_TRUE(waitFor([&] { return manager->isConnected(); }));
  EXPECT_EQ(manager->peerId(), int(expected.processId()));
  EXPECT_TRUE(recorder.saw("connected"));

  auto request = messageOf("hello");
  std::unique_ptr<IpcFeedback> answer(manager->openChannel(L"JsonRpc")->sendAndWait(request.get(), 5000, true));
  ASSERT_TRUE(answer);
  EXPECT_EQ(dataOf(answer.get()), "echo:hello");
  manager->removeReactor(&recorder);
  // Deleting this manager closes the link but ends no process, as the test started the peer
  // itself; the peer has to leave on its own when the link goes.
  manager.reset();
  EXPECT_TRUE(expected.waitForFinished(5000));
  // The stranger was not linked, so no closing link tells it to leave.
  stranger.kill();
  stranger.waitForFinished();
}

TEST_F(IpcLinkTest, APeerSendingMoreThanTheLimitIsCutOff) {
  std::unique_ptr<IpcChannelManager> manager(IpcManager::getInstance().startProcess(
      L"PnWebBrowserChannelManager", peerProgram(), L"\"" + peerProgram() + L"\" echo", 15, nullptr));
  ASSERT_TRUE(manager);
  Recorder recorder;
  recorder.manager = manager.get();
  manager->addReactor(&recorder);
  // The limit belongs to the whole process, so it is lowered just while the second manager is
  // made. It is restored before the assertion, which could otherwise leave the test with the small
  // limit still set for later ones.
  IpcManager::getInstance().setMaxMessageBytes(1024);
  // The reader of this manager was made with the larger limit: a new one
  // takes the new limit.
  std::unique_ptr<IpcChannelManager> limited(IpcManager::getInstance().startProcess(
      L"PnWebBrowserChannelManager", peerProgram(), L"\"" + peerProgram() + L"\" echo", 15, nullptr));
  IpcManager::getInstance().setMaxMessageBytes(64LL * 1024 * 1024);
  ASSERT_TRUE(limited);
  Recorder limitedRecorder;
  limitedRecorder.manager = limited.get();
  limited->addReactor(&limitedRecorder);
  // The request itself is tiny; it makes the peer send a message above 1024 bytes.
  auto request = messageOf("big");
  std::unique_ptr<IpcFeedback> answer(limited->openChannel(L"JsonRpc")->sendAndWait(request.get(), 10000, true));
  // The oversized message drops the link during the wait, so the send returns without an answer.
  EXPECT_FALSE(answer);
  EXPECT_TRUE(limitedRecorder.saw("disconnected"));
  EXPECT_FALSE(limited->isConnected());

  // The first manager, with the larger limit, takes the same message.
  std::unique_ptr<IpcFeedback> whole(manager->openChannel(L"JsonRpc")->sendAndWait(request.get(), 10000, true));
  ASSERT_TRUE(whole);
  // The recorder logs 16 bytes of a message, hence 16 letters for a much longer one.
  EXPECT_TRUE(recorder.saw("message bbbbbbbbbbbbbbbb"));
  manager->removeReactor(&recorder);
  limited->removeReactor(&limitedRecorder);
}
