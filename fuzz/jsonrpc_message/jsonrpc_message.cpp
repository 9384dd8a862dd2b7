// Requests as they arrive from the browser host, handed to a channel with
// callable objects, callbacks and the channel's own reset registered: any
// bytes must be taken (or refused by type) without a crash, a leak of a
// held context or an exception escaping.
#include "Exception.h"
#include "IpcMessage.h"
#include "JsonRpcProxyImp.h"
#include "OutgoingCallbacks.h"

#include <cstdint>
#include <memory>

using namespace Melverin::BrowserComponents;

namespace {

class Echo : public ScriptableObject {
 public:
  CallResult invoke(JsonRpcProxy* proxy, const char* method, const char* params) override {
    if (method && method[0] == 'a')
      proxy->invokeAsync("Ui.back", params, new CompleteCallback__("oncomplete_x", [] {}),
                         new ErrorCallback__("onerror_x", [](ErrorStatus, const char*) {}));
    if (method && method[0] == 't')
      throw Exception(Unavailable, "not now");
    return CallResult::createSuccessResult(params);
  }
  void release() override { delete this; }
};

ScriptableObject* makeEcho(JsonRpcProxy*, void*) { return new Echo; }
ScriptableObject* makeNothing(JsonRpcProxy*, void*) { return nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JsonRpcProxyImp proxy;
  proxy.registerScriptableObject("o", makeEcho, nullptr);
  proxy.registerScriptableObject("", makeEcho, nullptr);
  proxy.registerScriptableObject("n", makeNothing, nullptr);
  proxy.addInvokeTarget(new CompleteCallback__("cb", [] {}));
  std::unique_ptr<Plinthic::Ipc::IpcMessage> message(Plinthic::Ipc::IpcMessage::newIpcMessage(201));
  message->setData(data, size);
  proxy.handleMessage(message.get());
  return 0;
}
