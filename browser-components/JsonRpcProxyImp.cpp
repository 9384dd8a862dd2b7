#include "JsonRpcProxyImp.h"

#include "IpcChannel.h"
#include "IpcChannelManager.h"
#include "IpcMessage.h"
#include "Exception.h"
#include "JsonText.h"
#include "SuiteConfig.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Melverin {
namespace BrowserComponents {

namespace {

constexpr int kRequestType = 201;

// A failure raised inside the channel's own steps; its text is what the
// caller's error target hears.
struct Raised : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string hexName(const void* identity, const char* name) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(identity)));
  return std::string(prefix) + "_" + (name ? name : "");
}

ScriptableObject* channelFactory(JsonRpcProxy* proxy, void*) {
  auto* imp = dynamic_cast<JsonRpcProxyImp*>(proxy);
  return imp ? static_cast<PrvRpc::JsonRpcChannel*>(imp) : nullptr;
}

}  // namespace

// The callback of one asynchronous call as the other side calls it back.
// Exactly one of a call's two callbacks runs; both are then destroyed, and
// the caller's target each holds with them.
class JsonRpcProxyImp::AsyncCallback : public InvokeTarget {
 public:
  AsyncCallback(InvokeTarget* target, JsonRpcProxyImp* proxy)
      : InvokeTarget(hexName(target, target->name()).c_str()), m_target(target), m_proxy(proxy) {}
  ~AsyncCallback() override {
    if (m_partner)
      m_partner->m_partner = nullptr;
    detach();
    delete m_target;
  }
  // Runs the caller's target. Both callbacks of the call leave the table
  // first, so the target may reset or destroy the proxy while it runs; they
  // are destroyed when it returns.
  CallResult invoke(const char* params) override {
    detach();
    std::unique_ptr<AsyncCallback> self(this);
    std::unique_ptr<AsyncCallback> partner(m_partner);
    if (partner) {
      partner->detach();
      partner->m_partner = nullptr;
      m_partner = nullptr;
    }
    return InvokeTarget::execute(m_target, params);
  }
  // Takes this callback's entry out of the table; an entry of the same name
  // that is not this callback (one that made this call fail as a duplicate)
  // stays.
  void detach() {
    if (m_detached)
      return;
    m_detached = true;
    auto it = m_proxy->m_callbacks.find(name());
    if (it != m_proxy->m_callbacks.end() && it->second == this)
      m_proxy->m_callbacks.erase(it);
  }
  AsyncCallback* m_partner = nullptr;

 private:
  InvokeTarget* m_target;
  JsonRpcProxyImp* m_proxy;
  bool m_detached = false;
};

// Watches the proxy while one incoming call runs: fired when the called
// function destroyed the proxy, which is then not touched again.
class JsonRpcProxyImp::Guard : public JsonRpcProxyReadyStateChangeEventHandler {
 public:
  explicit Guard(JsonRpcProxyImp* proxy) : m_proxy(proxy) { proxy->addEventHandler(this); }
  ~Guard() override {
    if (!fired)
      m_proxy->removeEventHandler(this);
  }
  void handle(JsonRpcProxy*, Readiness readiness) override {
    if (readiness == Destroyed)
      fired = true;
  }
  bool fired = false;

 private:
  JsonRpcProxyImp* m_proxy;
};

JsonRpcProxyImp::JsonRpcProxyImp(JsonRpcProxy* outer) : m_outer(outer ? outer : this) {
  bool ok = false;
  const long long bytes = SuiteConfig::value(QStringLiteral("Browser/MaxMessageBytes"), kDefaultMaxMessageBytes)
                              .toLongLong(&ok);
  if (ok && bytes > 0)
    m_maxMessageBytes = bytes;
  const long long callbacks =
      SuiteConfig::value(QStringLiteral("Browser/MaxPendingCallbacks"),
                         static_cast<qulonglong>(kDefaultMaxPendingCallbacks))
          .toLongLong(&ok);
  if (ok && callbacks > 0)
    m_maxPendingCallbacks = static_cast<std::size_t>(callbacks);
  localReset();
}

JsonRpcProxyImp::~JsonRpcProxyImp() {
  dropTables();
  tellReadiness(JsonRpcProxyReadyStateChangeEventHandler::Destroyed);
  m_contexts.dropAll();
}

void JsonRpcProxyImp::setLimits(long long maxMessageBytes, std::size_t maxPendingCallbacks) {
  m_maxMessageBytes = maxMessageBytes;
  m_maxPendingCallbacks = maxPendingCallbacks;
}

bool JsonRpcProxyImp::attach(Plinthic::Ipc::IpcChannelManager* manager, bool openChannel) {
  if (!manager || m_manager)
    return false;
  m_manager = manager;
  manager->addReactor(this);
  if (openChannel)
    manager->openChannel(channelName());
  // A channel the manager had before this proxy was its reactor (the peer
  // opened it first) was never announced to it: the proxy is ready once it
  // connects to it here.
  const bool wasConnected = m_channel != nullptr;
  const bool connected = connect(nullptr);
  if (connected && !wasConnected)
    tellReadiness(JsonRpcProxyReadyStateChangeEventHandler::Ready);
  return connected;
}

Plinthic::Ipc::IpcChannelManager* JsonRpcProxyImp::detach() {
  if (m_channel)
    m_channel->removeMessageHandler(this);
  m_channel = nullptr;
  Plinthic::Ipc::IpcChannelManager* manager = m_manager;
  if (manager)
    manager->removeReactor(this);
  m_manager = nullptr;
  m_ownKeyName.clear();
  m_peerKeyName.clear();
  m_contexts.dropAll();
  return manager;
}

bool JsonRpcProxyImp::connect(Plinthic::Ipc::IpcChannel* given) {
  if (!m_manager)
    return false;
  if (m_channel)
    return true;
  Plinthic::Ipc::IpcChannel* channel = given ? given : m_manager->findChannel(channelName());
  if (!channel || channel->name() != channelName())
    return false;
  m_channel = channel;
  channel->addMessageHandler(this);
  m_ownKeyName = "CallContextKey#" + std::to_string(m_manager->ownId());
  m_peerKeyName = "CallContextKey#" + std::to_string(m_manager->peerId());
  return true;
}

std::string JsonRpcProxyImp::textOf(const Json::Value& value) { return JsonText::compact(value); }

CallResult JsonRpcProxyImp::invoke(const char* functionName, const char* params, bool flag) {
  if (!connect(nullptr))
    return CallResult::createFailureResult(Unavailable, "Cannot initialize IPC channel.");
  if (!functionName || !*functionName)
    return CallResult::createFailureResult(Failure, "Target function name is required.");
  try {
    Json::Value request(Json::objectValue);
    request["functionName"] = functionName;
    if (params) {
      Json::Value value;
      if (!JsonText::parse(params, &value))
        return CallResult::createFailureResult(Unavailable, nullptr);
      request["functionParams"] = value;
    }
    std::string text = textOf(request);
    text.push_back('\0');
    if (static_cast<long long>(text.size()) > m_maxMessageBytes)
      return CallResult::createFailureResult(Unavailable, nullptr);
    std::unique_ptr<Plinthic::Ipc::IpcMessage> message(Plinthic::Ipc::IpcMessage::newIpcMessage(kRequestType));
    if (!message->setData(text.data(), text.size()))
      return CallResult::createFailureResult(Unavailable, nullptr);
    std::unique_ptr<Plinthic::Ipc::IpcFeedback> answer(m_channel->sendAndWait(message.get(), -1, flag));
    const std::size_t size = answer ? answer->getData(nullptr, 0) : 0;
    if (size == 0 || static_cast<long long>(size) > m_maxMessageBytes)
      return CallResult::createFailureResult(Unavailable, nullptr);
    std::vector<char> data(size + 1, '\0');
    answer->getData(data.data(), size);
    return CallResult::deserialize(data.data());
  } catch (...) {
    return CallResult::createFailureResult(Unavailable, nullptr);
  }
}

bool JsonRpcProxyImp::invokeAsync(const char* functionName, const char* params, InvokeTarget* onComplete,
                                  InvokeTarget* onError) {
  return invokeAsyncWorker(functionName, params, onComplete, onError, std::string());
}

bool JsonRpcProxyImp::invokeAsyncWorker(const char* name, const char* params, InvokeTarget* onComplete,
                                        InvokeTarget* onError, const std::string& peerKey) {
  // The caller's targets now belong to their callbacks.
  AsyncCallback* complete = onComplete ? new AsyncCallback(onComplete, this) : nullptr;
  AsyncCallback* error = onError ? new AsyncCallback(onError, this) : nullptr;
  bool held = false;
  try {
    if (!connect(nullptr))
      throw Raised("Cannot initialize IPC channel.");
    if (!name || !*name)
      throw Raised("Target function name is required.");
    std::string ownKey;
    if (complete || error) {
      if (m_callbacks.size() + 2 > m_maxPendingCallbacks)
        throw Raised("Too many calls are waiting for their answers.");
      ownKey = m_contexts.current;
      if (!ownKey.empty()) {
        m_contexts.holdCurrent();
        held = true;
      }
    }
    Json::Value request(Json::objectValue);
    request["functionName"] = name;
    if (params) {
      Json::Value value;
      if (!JsonText::parse(params, &value))
        throw Raised("Valid json required for function arguments.");
      request["functionParams"] = value;
    }
    if (complete)
      request["onComplete"] = complete->name();
    if (error)
      request["onError"] = error->name();
    if (!ownKey.empty())
      request[m_ownKeyName] = ownKey;
    if (!peerKey.empty())
      request[m_peerKeyName] = peerKey;
    std::string text = textOf(request);
    text.push_back('\0');
    std::unique_ptr<Plinthic::Ipc::IpcMessage> message(Plinthic::Ipc::IpcMessage::newIpcMessage(kRequestType));
    if (static_cast<long long>(text.size()) > m_maxMessageBytes || !message->setData(text.data(), text.size()))
      throw Raised("Couldn't set data in ipc message.");
    for (AsyncCallback* callback : {complete, error}) {
      if (callback)
        enterInvokeTarget(callback);
    }
    if (complete && error) {
      complete->m_partner = error;
      error->m_partner = complete;
    }
    if (!m_channel->send(message.get()))
      throw Raised("IPC send failed.");
    return true;
  } catch (const Exception& e) {
    InvokeTarget::execute(onError, e.message() ? e.message() : "unknown exception");
  } catch (const std::exception& e) {
    const std::string reason = dynamic_cast<const Raised*>(&e) ? e.what() : "unknown exception";
    InvokeTarget::execute(onError, reason.c_str());
  } catch (...) {
    InvokeTarget::execute(onError, "unknown exception");
  }
  if (held) {
    // Give back the hold taken for this call.
    const std::string key = m_contexts.current;
    m_contexts.release(key, nullptr);
    m_contexts.current = key;
  }
  // Destroying the callbacks takes them out of the table and deletes the
  // caller's targets.
  if (complete && error)
    complete->m_partner = error->m_partner = nullptr;
  delete complete;
  delete error;
  return false;
}

bool JsonRpcProxyImp::registerScriptableObject(const char* name, ScriptableObjectFactory factory, void* userData) {
  if (!name || !factory)
    return false;
  m_factories[name] = Factory{factory, userData};
  return true;
}

bool JsonRpcProxyImp::unregisterScriptableObject(const char* name) {
  if (!name)
    return false;
  m_objects.erase(name);
  m_factories.erase(name);
  return true;
}

BrowserComponents::ScriptableObject* JsonRpcProxyImp::getOrCreateScriptableObject(const char* name, bool create) {
  if (!name)
    return nullptr;
  auto it = m_objects.find(name);
  if (it != m_objects.end())
    return it->second;
  if (!create)
    return nullptr;
  auto f = m_factories.find(name);
  if (f == m_factories.end())
    return nullptr;
  BrowserComponents::ScriptableObject* object = f->second.factory(m_outer, f->second.userData);
  if (object)
    m_objects[name] = object;
  return object;
}

void JsonRpcProxyImp::reset() {
  localReset();
  PrvRpc::JsonRpcChannelProxy::reset(this, nullptr, nullptr);
}

void JsonRpcProxyImp::reset(JsonRpcProxy*) { localReset(); }

void JsonRpcProxyImp::dropTables() {
  // Taken out first: deleting a callback takes it out of the table, and a
  // released object may call back into the proxy.
  std::map<std::string, InvokeTarget*> callbacks;
  callbacks.swap(m_callbacks);
  for (auto& [name, target] : callbacks) {
    if (auto* callback = dynamic_cast<AsyncCallback*>(target))
      callback->m_partner = nullptr;
  }
  for (auto& [name, target] : callbacks)
    delete target;
  std::map<std::string, BrowserComponents::ScriptableObject*> objects;
  objects.swap(m_objects);
  for (auto& [name, object] : objects)
    object->release();
}

void JsonRpcProxyImp::localReset() {
  dropTables();
  m_factories["Pn_JsonRpcChannel"] = Factory{channelFactory, nullptr};
  m_contexts.dropAll();
  tellReadiness(m_channel ? JsonRpcProxyReadyStateChangeEventHandler::Ready
                          : JsonRpcProxyReadyStateChangeEventHandler::NotReady);
}

void JsonRpcProxyImp::addEventHandler(JsonRpcProxyReadyStateChangeEventHandler* handler) {
  if (handler != m_readyHandlers)
    MulticastDelegate::addImpl(m_readyHandlers, handler);
}

void JsonRpcProxyImp::removeEventHandler(JsonRpcProxyReadyStateChangeEventHandler* handler) {
  MulticastDelegate::removeImpl(m_readyHandlers, handler);
}

void JsonRpcProxyImp::tellReadiness(JsonRpcProxyReadyStateChangeEventHandler::Readiness readiness) {
  JsonRpcProxyReadyStateChangeEventHandler::execute(m_readyHandlers, m_outer, readiness);
}

void JsonRpcProxyImp::enterInvokeTarget(InvokeTarget* target) {
  if (!target)
    throw Exception(Failure, "Valid target must be provided.");
  if (!m_callbacks.emplace(target->name(), target).second)
    throw Exception(Failure, "Duplicate entry.");
}

void JsonRpcProxyImp::eraseInvokeTarget(const char* name) {
  if (!name)
    throw Exception(Failure, "Valid target must be provided.");
  if (m_callbacks.erase(name) == 0)
    throw Exception(Failure, "Target does not exist.");
}

bool JsonRpcProxyImp::addInvokeTarget(InvokeTarget* target) {
  try {
    enterInvokeTarget(target);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool JsonRpcProxyImp::removeInvokeTarget(const char* name) {
  try {
    eraseInvokeTarget(name);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void JsonRpcProxyImp::onChannelAdded(Plinthic::Ipc::IpcChannel* channel) {
  connect(channel);
  tellReadiness(JsonRpcProxyReadyStateChangeEventHandler::Ready);
}

void JsonRpcProxyImp::onChannelRemoved(Plinthic::Ipc::IpcChannel* channel) {
  if (channel != m_channel)
    return;
  m_channel = nullptr;
  m_ownKeyName.clear();
  m_peerKeyName.clear();
  localReset();
}

void JsonRpcProxyImp::onConnected() {
  if (m_manager)
    m_manager->openChannel(channelName());
  connect(nullptr);
}

bool JsonRpcProxyImp::handleMessage(Plinthic::Ipc::IpcMessage* message) {
  if (!message || message->type() != kRequestType)
    return false;
  deliver(message);
  return true;
}

void JsonRpcProxyImp::deliver(Plinthic::Ipc::IpcMessage* message) noexcept {
  try {
    handleRequest(message);
  } catch (const Exception&) {
    // An unreadable request is dropped unanswered.
  } catch (const std::exception&) {
  }
  // Any other exception is one the program does not catch (the page's
  // diagnostic crash raises one): leaving this function ends the program
  // through std::terminate, whose abort reaches the crash handler.
}

void JsonRpcProxyImp::handleRequest(Plinthic::Ipc::IpcMessage* message) {
  const std::size_t size = message->getData(nullptr, 0);
  if (size == 0)
    throw Raised("Zero size message.");
  if (static_cast<long long>(size) > m_maxMessageBytes)
    throw Raised("Message is too large.");
  std::vector<char> buffer(size + 1, '\0');
  message->getData(buffer.data(), size);
  Json::Value parsed;
  if (!JsonText::parse(buffer.data(), &parsed))
    throw Raised("Message cannot be parsed as json.");
  // Looked up only: a lookup of the writable value would add the members it
  // does not find.
  const Json::Value& request = parsed;
  if (!request.isObject())
    throw Raised("Message must contain json representing an object.");
  const Json::Value& onError = request["onError"];
  const std::string errorCallback = onError.isString() ? onError.asString() : std::string();

  // The call's context: the sender's key names a context of ours that
  // becomes current; no key makes a new context for this request.
  const std::string saved = m_contexts.current;
  const Json::Value& keyValue = request[m_ownKeyName.empty() ? std::string("CallContextKey#") : m_ownKeyName];
  const std::string key = keyValue.isString() ? keyValue.asString() : std::string();
  bool created = false;
  bool entered = false;
  if (!key.empty()) {
    if (m_contexts.holds(key)) {
      m_contexts.current = key;
      entered = true;
    }
  } else {
    m_contexts.current = m_contexts.create(Plinthic::Ipc::IpcFeedback::newIpcFeedback(message));
    created = entered = true;
  }
  const std::string context = m_contexts.current;

  auto guard = std::make_unique<Guard>(this);
  try {
    std::string params;
    const bool hasParams = request.isMember("functionParams");
    if (hasParams)
      params = textOf(request["functionParams"]);
    const Json::Value& name = request["functionName"];
    if (!name.isString())
      throw Raised("No string value at key jsonFunctionNameKey.");
    const std::string functionName = name.asString();
    CallResult result = dispatch(functionName.c_str(), hasParams ? params.c_str() : nullptr);
    if (guard->fired)
      return;  // the call destroyed the proxy: nothing of it is touched
    std::string callback = errorCallback;
    if (result.status() == Success) {
      const Json::Value& onComplete = request["onComplete"];
      callback = onComplete.isString() ? onComplete.asString() : std::string();
    }
    std::string wire;
    try {
      wire = result.serialize();
    } catch (const std::bad_exception&) {
      wire = CallResult::createFailureResult(Failure, "Result is not valid json.").serialize();
    }
    Plinthic::Ipc::IpcChannel* channel = m_channel;
    if (channel && created && !context.empty()) {
      if (Plinthic::Ipc::IpcFeedback* feedback = m_contexts.feedback(context))
        feedback->setData(wire.data(), wire.size());
    }
    if (!callback.empty()) {
      const Json::Value& peer = request[m_peerKeyName.empty() ? std::string("CallContextKey#") : m_peerKeyName];
      invokeAsyncWorker(callback.c_str(), wire.c_str(), nullptr, nullptr,
                        peer.isString() ? peer.asString() : std::string());
    }
    guard.reset();
    // The scope ends: a context this request made current is released (and
    // answered when nothing holds it any more); the context that was
    // current before becomes current again.
    if (channel && entered && !context.empty())
      m_contexts.release(context, channel);
    m_contexts.current = saved;
  } catch (...) {
    if (guard && guard->fired)
      throw;
    guard.reset();
    if (created)
      m_contexts.drop(context);
    m_contexts.current = saved;
    throw;
  }
}

CallResult JsonRpcProxyImp::dispatch(const char* name, const char* params) {
  if (!name)
    return CallResult::createFailureResult(Failure, "Invalid function name.");
  std::string object = name;
  std::string method;
  const std::size_t dot = object.find('.');
  if (dot == std::string::npos) {
    auto it = m_callbacks.find(object);
    if (it != m_callbacks.end())
      return InvokeTarget::execute(it->second, params);
    method = object;
    object.clear();
  } else {
    method = object.substr(dot + 1);
    object.resize(dot);
  }
  const bool hasFactory = m_factories.count(object) != 0;
  BrowserComponents::ScriptableObject* instance = getOrCreateScriptableObject(object.c_str(), true);
  if (!instance) {
    if (hasFactory)
      return CallResult::createFailureResult(Unavailable, "ScriptableObject factory cannot create object.");
    return CallResult::createFailureResult(Failure, "Target function does not exist.");
  }
  // An Exception the called object raises becomes the call's failure, and
  // so does an error of the standard library (the JSON library's among
  // them). An exception of any other type is not caught here (see deliver).
  try {
    return instance->invoke(m_outer, method.c_str(), params);
  } catch (const Exception& e) {
    return CallResult::createFailureResult(e.status(), e.message());
  } catch (const std::exception& e) {
    return CallResult::createFailureResult(Failure, e.what());
  }
}

JsonRpcProxy::~JsonRpcProxy() = default;

JsonRpcProxy* JsonRpcProxy::createProxy() { return new JsonRpcProxyImp(nullptr); }

const wchar_t* JsonRpcProxy::channelName() { return L"JsonRpc"; }

void JsonRpcProxy::parseDottedName(char* name, char** object, char** method) {
  *object = name;
  *method = nullptr;
  if (!name)
    return;
  if (char* dot = std::strchr(name, '.')) {
    *dot = '\0';
    *method = dot + 1;
  }
}

void JsonRpcProxyReadyStateChangeEventHandler::execute(MulticastDelegate* chain, JsonRpcProxy* proxy,
                                                       Readiness readiness) {
  runChain<JsonRpcProxyReadyStateChangeEventHandler>(
      chain, [&](JsonRpcProxyReadyStateChangeEventHandler* handler) { handler->handle(proxy, readiness); });
}

}  // namespace BrowserComponents
}  // namespace Melverin
