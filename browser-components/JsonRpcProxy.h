#pragma once
#include "CallResult.h"
#include "InvokeTarget.h"
#include "ScriptableObject.h"

namespace Plinthic {
namespace Ipc {
class IpcChannel;
class IpcChannelManager;
}  // namespace Ipc
}  // namespace Plinthic

namespace Melverin {
namespace BrowserComponents {

class JsonRpcProxyReadyStateChangeEventHandler;

// A JSON-RPC channel to another process over the channel "JsonRpc" of an
// IPC channel manager. Either side calls a function of the other by a dotted
// name ("object.method"), synchronously (invoke) or asynchronously
// (invokeAsync, whose answer comes back as a call of a named callback), and
// offers objects the other side may call (registerScriptableObject).
// Every operation runs on the UI thread.
class JsonRpcProxy {
 public:
  virtual ~JsonRpcProxy();

  // Binds the proxy to manager (not owned) and, when openChannel, opens the
  // channel "JsonRpc". False when manager is null or one is attached already;
  // otherwise whether the channel could be connected now. Once connected
  // (now, or when the channel opens later) the event handlers hear Ready.
  virtual bool attach(Plinthic::Ipc::IpcChannelManager* manager, bool openChannel) = 0;
  // Unbinds the proxy and drops every held call context unanswered; returns
  // the manager that was attached (the caller owns it) or null.
  virtual Plinthic::Ipc::IpcChannelManager* detach() = 0;
  // The connected channel, or null.
  virtual Plinthic::Ipc::IpcChannel* channel() = 0;
  // Calls functionName with the parameter text (JSON or null) and waits for
  // the answer. Unavailable when no channel can be connected or no answer
  // comes; flag is handed to the IPC library unchanged.
  virtual CallResult invoke(const char* functionName, const char* params, bool flag) = 0;
  // Calls functionName without waiting. The proxy takes onComplete and
  // onError (either may be null) and deletes them: exactly one of them runs,
  // once, when the answer comes back; when the call cannot be sent, onError
  // runs at once with the reason and false is returned.
  virtual bool invokeAsync(const char* functionName, const char* params, InvokeTarget* onComplete,
                           InvokeTarget* onError) = 0;
  // Offers objects made by factory under name to the other side (replacing
  // an older factory of that name). False when name or factory is null.
  virtual bool registerScriptableObject(const char* name, ScriptableObjectFactory factory, void* userData) = 0;
  virtual bool unregisterScriptableObject(const char* name) = 0;
  // The object made for name; when there is none and create is set, made by
  // its factory. Null otherwise.
  virtual ScriptableObject* getOrCreateScriptableObject(const char* name, bool create) = 0;
  // Resets this side (callbacks and objects dropped) and asks the other side
  // to do the same ("Pn_JsonRpcChannel.reset").
  virtual void reset() = 0;
  // Ready-state handlers; adding the handler that heads the chain does
  // nothing. Handlers belong to whoever added them.
  virtual void addEventHandler(JsonRpcProxyReadyStateChangeEventHandler* handler) = 0;
  virtual void removeEventHandler(JsonRpcProxyReadyStateChangeEventHandler* handler) = 0;

  // A new proxy that is its own outer proxy; the caller deletes it (after
  // detaching it).
  static JsonRpcProxy* createProxy();
  // L"JsonRpc".
  static const wchar_t* channelName();
  // Cuts name at its first dot (the dot becomes a terminator): *object is
  // name, *method the text after the dot, or null without a dot.
  static void parseDottedName(char* name, char** object, char** method);
};

// Told when a proxy's readiness changes.
class JsonRpcProxyReadyStateChangeEventHandler : public MulticastDelegate {
 public:
  enum Readiness {
    Destroyed = 0,  // the proxy is being destroyed
    Ready = 1,      // a channel was reported
    NotReady = 2,   // after a local reset no channel is connected
  };
  virtual void handle(JsonRpcProxy* proxy, Readiness readiness) = 0;
  // Calls handle of every member of the chain headed by chain, in order.
  static void execute(MulticastDelegate* chain, JsonRpcProxy* proxy, Readiness readiness);

 protected:
  JsonRpcProxyReadyStateChangeEventHandler() = default;
};

}  // namespace BrowserComponents
}  // namespace Melverin
