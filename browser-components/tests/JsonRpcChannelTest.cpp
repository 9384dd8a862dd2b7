#include "IpcManager.h"
#include "Exception.h"
#include "JsonRpcProxyImp.h"
#include "OutgoingCallbacks.h"
#include "SuiteConfig.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Melverin::BrowserComponents;

namespace {

std::vector<std::string> g_calls;

// The test's own callable objects: every call is recorded as
// "<object>.<method> <params>"; "record" answers "recorded".
class UiObject : public ScriptableObject {
 public:
  explicit UiObject(std::string name) : m_name(std::move(name)) {}
  CallResult invoke(JsonRpcProxy*, const char* method, const char* params) override {
    std::string text = params ? params : "<none>";
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    g_calls.push_back(m_name + "." + (method ? method : "") + " " + text);
    return CallResult::createSuccessResult("\"recorded\"");
  }
  void release() override { delete this; }

 private:
  std::string m_name;
};

ScriptableObject* makeUi(JsonRpcProxy*, void* name) { return new UiObject(static_cast<const char*>(name)); }

// A callback target that counts its runs and its destruction.
class Counting : public InvokeTarget {
 public:
  Counting(const char* name, int* runs, int* destroyed, std::string* params = nullptr)
      : InvokeTarget(name), m_runs(runs), m_destroyed(destroyed), m_params(params) {}
  ~Counting() override { ++*m_destroyed; }
  CallResult invoke(const char* params) override {
    ++*m_runs;
    if (m_params)
      *m_params = params ? params : "<none>";
    return CallResult::createSuccessResult(nullptr);
  }

 private:
  int* m_runs;
  int* m_destroyed;
  std::string* m_params;
};

class ReadyRecorder : public JsonRpcProxyReadyStateChangeEventHandler {
 public:
  void handle(JsonRpcProxy*, Readiness r) override { seen.push_back(r); }
  std::vector<int> seen;
};

bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!condition() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return condition();
}

std::unique_ptr<Plinthic::Ipc::IpcMessage> request(const std::string& json) {
  std::unique_ptr<Plinthic::Ipc::IpcMessage> message(Plinthic::Ipc::IpcMessage::newIpcMessage(201));
  std::string data = json;
  data.push_back('\0');
  message->setData(data.data(), data.size());
  return message;
}

class JsonRpcChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
      m_app = std::make_unique<QCoreApplication>(argc, argv);
    g_calls.clear();
  }
  // Starts the peer program and attaches proxy to it.
  void connectPeer(JsonRpcProxyImp& proxy) {
    const std::wstring peer =
        (qEnvironmentVariable("QUILLARY_BIN_DIR") + QStringLiteral("/jsonrpc-test-peer")).toStdWString();
    m_manager.reset(Plinthic::Ipc::IpcManager::getInstance().startProcess(L"PnWebBrowserChannelManager", peer,
                                                                          L"peer", 15, nullptr));
    ASSERT_TRUE(m_manager);
    proxy.registerScriptableObject("Ui", makeUi, const_cast<char*>("Ui"));
    ASSERT_TRUE(proxy.attach(m_manager.get(), true));
  }
  void TearDown() override {}
  std::unique_ptr<QCoreApplication> m_app;
  std::unique_ptr<Plinthic::Ipc::IpcChannelManager> m_manager;
};

}  // namespace

TEST_F(JsonRpcChannelTest, SynchronousCallsReachThePeersObjects) {
  JsonRpcProxyImp proxy;
  ReadyRecorder readiness;
  proxy.addEventHandler(&readiness);
  connectPeer(proxy);
  EXPECT_EQ(proxy.ownKeyName(), "CallContextKey#" + std::to_string(m_manager->ownId()));
  EXPECT_EQ(proxy.peerKeyName(), "CallContextKey#" + std::to_string(m_manager->peerId()));

  CallResult echo = proxy.invoke("Peer.echo", "{\"b\":[1,2],\"a\":null}", true);
  EXPECT_EQ(echo.status(), Success);
  EXPECT_STREQ(echo.result(), "{\"a\":null,\"b\":[1,2]}\n");

  struct Case {
    const char* name;
    ErrorStatus status;
    const char* text;
  };
  const Case cases[] = {
      {"Peer.fail", Failure, "peer failed"},
      {"Nope.x", Failure, "Target function does not exist."},
      {"Peer.missing", Failure, "Target function does not exist."},
      {"", Failure, "Target function name is required."},
  };
  for (const Case& c : cases) {
    CallResult r = proxy.invoke(c.name, nullptr, true);
    EXPECT_EQ(r.status(), c.status) << c.name;
    EXPECT_STREQ(r.result(), c.text) << c.name;
  }
  EXPECT_EQ(proxy.invoke("Peer.echo", "{not json", true).status(), Unavailable);
  EXPECT_NE(std::find(readiness.seen.begin(), readiness.seen.end(), int(JsonRpcProxyReadyStateChangeEventHandler::Ready)), readiness.seen.end());
  proxy.removeEventHandler(&readiness);
  proxy.detach();
}

// The peer may open the channel before the proxy attaches (its frame is
// handled in any event-loop pass): the proxy still tells it is ready.
TEST_F(JsonRpcChannelTest, AProxyAttachedToAChannelThePeerOpenedFirstTellsItIsReady) {
  const std::wstring peer =
      (qEnvironmentVariable("QUILLARY_BIN_DIR") + QStringLiteral("/jsonrpc-test-peer")).toStdWString();
  m_manager.reset(Plinthic::Ipc::IpcManager::getInstance().startProcess(L"PnWebBrowserChannelManager", peer,
                                                                        L"peer", 15, nullptr));
  ASSERT_TRUE(m_manager);
  m_manager->openChannel(JsonRpcProxy::channelName());
  JsonRpcProxyImp proxy;
  ReadyRecorder readiness;
  proxy.addEventHandler(&readiness);
  proxy.registerScriptableObject("Ui", makeUi, const_cast<char*>("Ui"));
  ASSERT_TRUE(proxy.attach(m_manager.get(), false));
  EXPECT_EQ(std::count(readiness.seen.begin(), readiness.seen.end(), int(JsonRpcProxyReadyStateChangeEventHandler::Ready)), 1);
  EXPECT_EQ(proxy.invoke("Peer.echo", "{\"a\":1}", true).status(), Success);
  proxy.removeEventHandler(&readiness);
  proxy.detach();
}

TEST_F(JsonRpcChannelTest, AnAsynchronousCallRunsExactlyOneTargetOnceAndDeletesBoth) {
  JsonRpcProxyImp proxy;
  connectPeer(proxy);
  int completeRuns = 0, errorRuns = 0, destroyed = 0;
  std::string params;
  ASSERT_TRUE(proxy.invokeAsync("Peer.echo", "5", new Counting("c", &completeRuns, &destroyed, &params),
                                new Counting("e", &errorRuns, &destroyed)));
  ASSERT_TRUE(waitFor([&] { return destroyed == 2; }));
  EXPECT_EQ(completeRuns, 1);
  EXPECT_EQ(errorRuns, 0);
  EXPECT_EQ(params, "{\"retCode\":0,\"retValue\":5}\n");

  bool called = false;
  ErrorStatus status = Success;
  std::string message;
  auto* onError = new ErrorCallback__("onerror_Peer_fail", [&](ErrorStatus s, const char* m) {
    called = true;
    status = s;
    message = m ? m : "";
  });
  ASSERT_TRUE(proxy.invokeAsync("Peer.fail", nullptr, new Counting("c", &completeRuns, &destroyed), onError));
  ASSERT_TRUE(waitFor([&] { return called && destroyed == 3; }));
  EXPECT_EQ(status, Failure);
  EXPECT_EQ(message, "peer failed");
  EXPECT_EQ(completeRuns, 1);
  proxy.detach();
}

TEST_F(JsonRpcChannelTest, ASynchronousAnswerWaitsForTheCallbacksItsCallStarted) {
  JsonRpcProxyImp proxy;
  connectPeer(proxy);
  CallResult r = proxy.invoke("Peer.callBack", "\"x\"", true);
  EXPECT_EQ(r.status(), Success);
  EXPECT_STREQ(r.result(), "\"sync\"\n");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Ui.record \"x\"", "Ui.note \"after\""}));
  proxy.detach();
}

TEST_F(JsonRpcChannelTest, UnreadableRequestsAreDroppedAndTheChannelGoesOn) {
  JsonRpcProxyImp proxy;
  connectPeer(proxy);
  EXPECT_EQ(proxy.invoke("Peer.garbage", nullptr, true).status(), Success);
  ASSERT_TRUE(waitFor([&] { return !g_calls.empty(); }));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Ui.note \"ok\""}));
  EXPECT_EQ(proxy.invoke("Peer.echo", "1", true).status(), Success);
  proxy.detach();
}

TEST_F(JsonRpcChannelTest, MessagesAndWaitingCallbacksAreBounded) {
  JsonRpcProxyImp proxy;
  connectPeer(proxy);
  proxy.setLimits(256, JsonRpcProxyImp::kDefaultMaxPendingCallbacks);
  const std::string big = "\"" + std::string(1000, 'x') + "\"";
  EXPECT_EQ(proxy.invoke("Peer.echo", big.c_str(), true).status(), Unavailable);
  int runs = 0, destroyed = 0;
  std::string reason;
  EXPECT_FALSE(proxy.invokeAsync("Peer.echo", big.c_str(), nullptr, new Counting("e", &runs, &destroyed, &reason)));
  EXPECT_EQ(reason, "Couldn't set data in ipc message.");
  EXPECT_EQ(destroyed, 1);

  proxy.setLimits(JsonRpcProxyImp::kDefaultMaxMessageBytes, 1);
  EXPECT_FALSE(proxy.invokeAsync("Peer.echo", "1", new Counting("c", &runs, &destroyed),
                                 new Counting("e", &runs, &destroyed, &reason)));
  EXPECT_EQ(reason, "Too many calls are waiting for their answers.");
  EXPECT_EQ(destroyed, 3);
  proxy.detach();
}

TEST_F(JsonRpcChannelTest, TheSuiteSettingsBoundMessagesAndWaitingCallbacks) {
  ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Browser]\nMaxMessageBytes=256\nMaxPendingCallbacks=1\n"));
  JsonRpcProxyImp proxy;
  connectPeer(proxy);
  const std::string big = "\"" + std::string(1000, 'x') + "\"";
  EXPECT_EQ(proxy.invoke("Peer.echo", big.c_str(), true).status(), Unavailable);
  EXPECT_EQ(proxy.invoke("Peer.echo", "1", true).status(), Success);
  int runs = 0, destroyed = 0;
  std::string reason;
  EXPECT_FALSE(proxy.invokeAsync("Peer.echo", "1", new Counting("c", &runs, &destroyed),
                                 new Counting("e", &runs, &destroyed, &reason)));
  EXPECT_EQ(reason, "Too many calls are waiting for their answers.");
  proxy.detach();
}

TEST_F(JsonRpcChannelTest, ATakenCallbackNameFailsTheCallWithDuplicateEntry) {
  JsonRpcProxyImp proxy;
  connectPeer(proxy);
  int runs = 0, destroyed = 0, otherRuns = 0, otherDestroyed = 0;
  std::string reason;
  auto* onComplete = new Counting("oncomplete_x", &runs, &destroyed);
  char name[64];
  std::snprintf(name, sizeof name, "%lx_oncomplete_x", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(onComplete)));
  auto* squatter = new Counting(name, &otherRuns, &otherDestroyed);
  ASSERT_TRUE(proxy.addInvokeTarget(squatter));
  EXPECT_FALSE(proxy.addInvokeTarget(squatter));
  EXPECT_FALSE(proxy.invokeAsync("Peer.echo", "1", onComplete, new Counting("e", &runs, &destroyed, &reason)));
  EXPECT_EQ(reason, "Duplicate entry.");
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(otherDestroyed, 0);  // the squatter keeps its entry
  EXPECT_TRUE(proxy.removeInvokeTarget(name));
  EXPECT_FALSE(proxy.removeInvokeTarget(name));
  delete squatter;
  proxy.detach();
}

TEST_F(JsonRpcChannelTest, ABadCallbackEntryRaisesItsReasonAndChangesNothing) {
  JsonRpcProxyImp proxy;
  int runs = 0, destroyed = 0;
  auto* target = new Counting("cb", &runs, &destroyed);
  auto* twin = new Counting("cb", &runs, &destroyed);
  ASSERT_TRUE(proxy.addInvokeTarget(target));
  auto reasonOf = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const Exception& e) {
      return std::to_string(e.status()) + " " + (e.message() ? e.message() : "<none>");
    }
    return std::string("<nothing raised>");
  };
  EXPECT_EQ(reasonOf([&] { proxy.enterInvokeTarget(nullptr); }), "1 Valid target must be provided.");
  EXPECT_EQ(reasonOf([&] { proxy.enterInvokeTarget(twin); }), "1 Duplicate entry.");
  EXPECT_EQ(reasonOf([&] { proxy.eraseInvokeTarget(nullptr); }), "1 Valid target must be provided.");
  EXPECT_EQ(reasonOf([&] { proxy.eraseInvokeTarget("missing"); }), "1 Target does not exist.");
  // The answering forms report the same cases as false.
  EXPECT_FALSE(proxy.addInvokeTarget(nullptr));
  EXPECT_FALSE(proxy.addInvokeTarget(twin));
  EXPECT_FALSE(proxy.removeInvokeTarget(nullptr));
  EXPECT_FALSE(proxy.removeInvokeTarget("missing"));
  // The first entry stayed and is still called by its name.
  EXPECT_TRUE(proxy.handleMessage(request("{\"functionName\":\"cb\"}").get()));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(proxy.removeInvokeTarget("cb"));
  EXPECT_EQ(reasonOf([&] { proxy.eraseInvokeTarget("cb"); }), "1 Target does not exist.");
  EXPECT_EQ(destroyed, 0);
  delete target;
  delete twin;
}

TEST_F(JsonRpcChannelTest, NamesAreDispatchedByTheirFirstDot) {
  // Without a channel: requests are dispatched, nothing is answered.
  JsonRpcProxyImp proxy;
  proxy.registerScriptableObject("a", makeUi, const_cast<char*>("a"));
  proxy.registerScriptableObject("", makeUi, const_cast<char*>("<empty>"));
  int runs = 0, destroyed = 0;
  auto* callback = new Counting("cb", &runs, &destroyed);
  ASSERT_TRUE(proxy.addInvokeTarget(callback));
  const char* requests[] = {
      "{\"functionName\":\"a.b.c\",\"functionParams\":[1]}",
      "{\"functionName\":\".m\"}",
      "{\"functionName\":\"m\"}",
      "{\"functionName\":\"cb\"}",
      "{\"functionName\":\"Pn_JsonRpcChannel.reset\",\"functionParams\":null}",
      "{\"functionName\":\"cb\"}",
  };
  for (const char* text : requests)
    EXPECT_TRUE(proxy.handleMessage(request(text).get()));
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"a.b.c [1]", "<empty>.m <none>", "<empty>.m <none>", "<empty>.cb <none>"}));
  // The callback ran once; the reset deleted it, so the second "cb" went to
  // the object with the empty name.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(destroyed, 1);

  // Messages of other types are not the channel's; unreadable ones are
  // taken and dropped.
  std::unique_ptr<Plinthic::Ipc::IpcMessage> other(Plinthic::Ipc::IpcMessage::newIpcMessage(7));
  EXPECT_FALSE(proxy.handleMessage(other.get()));
  std::unique_ptr<Plinthic::Ipc::IpcMessage> empty(Plinthic::Ipc::IpcMessage::newIpcMessage(201));
  EXPECT_TRUE(proxy.handleMessage(empty.get()));
  EXPECT_TRUE(proxy.handleMessage(request(std::string(100000, '[')).get()));
  EXPECT_TRUE(proxy.handleMessage(request("{\"functionName\":[]}").get()));
}

TEST(JsonRpcProxyTest, DottedNamesAreCutAtTheFirstDot) {
  char name[] = "Pn_Browser.navigate.To";
  char* object = nullptr;
  char* method = nullptr;
  JsonRpcProxy::parseDottedName(name, &object, &method);
  EXPECT_STREQ(object, "Pn_Browser");
  EXPECT_STREQ(method, "navigate.To");
  char plain[] = "reset";
  JsonRpcProxy::parseDottedName(plain, &object, &method);
  EXPECT_STREQ(object, "reset");
  EXPECT_EQ(method, nullptr);
  EXPECT_EQ(std::wstring(JsonRpcProxy::channelName()), L"JsonRpc");
}
