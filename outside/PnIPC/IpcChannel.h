#pragma once
#include "IpcMessage.h"
#include "IpcReactors.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace Plinthic {
namespace Ipc {

class IpcChannelManager;

// One named channel of a channel manager. Channels belong to their manager.
// Every member must be called on the thread that owns the manager.
class IpcChannel {
 public:
  IpcChannel(const IpcChannel&) = delete;
  IpcChannel& operator=(const IpcChannel&) = delete;

  std::wstring name() const;
  const QString& qName() const { return m_name; }

  // Handlers are offered each incoming message in the order they were
  // added, until one takes it. Adding a handler twice adds it once.
  void addMessageHandler(IpcMessageHandler* handler);
  void removeMessageHandler(IpcMessageHandler* handler);

  // Sends message without waiting. False when the link is not up or the
  // message could not be written. The caller keeps the message.
  bool send(IpcMessage* message);
  // Sends message and waits for its answer, delivering every other message
  // and event meanwhile. timeoutMs < 0 waits up to the library's longest
  // wait (IpcManager::maxWaitMs). Returns the answer (the caller deletes
  // it), or null when the link is down or goes down, or time runs out.
  // For its first 20 ms it waits on the link itself, handing the link's
  // messages to their handlers (its first 0.4 ms polling without sleeping,
  // the processor yielded meanwhile); other events wait until then, when it
  // waits in a nested event loop.
  // flag is accepted for callers that pass one; it changes nothing.
  IpcFeedback* sendAndWait(IpcMessage* message, int timeoutMs, bool flag);
  // Hands feedback to the other side's waiting sendAndWait of the request
  // it was made from. The caller keeps the feedback. False when the link is
  // not up.
  bool sendFeedback(IpcFeedback* feedback);

 private:
  friend class IpcChannelManager;
  IpcChannel(IpcChannelManager* manager, const QString& name);
  // Offers message to the handlers; true when one took it. alive expires
  // when the manager (and so this channel) is destroyed by a handler; the
  // channel is then not touched again.
  bool deliver(IpcMessage* message, const std::weak_ptr<int>& alive);

  IpcChannelManager* m_manager;
  QString m_name;
  std::vector<IpcMessageHandler*> m_handlers;
};

}  // namespace Ipc
}  // namespace Plinthic
