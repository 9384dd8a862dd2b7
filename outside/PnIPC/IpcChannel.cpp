#include "IpcChannel.h"

#include "IpcChannelManager.h"

#include <algorithm>

namespace Plinthic {
namespace Ipc {

IpcChannel::IpcChannel(IpcChannelManager* manager, const QString& name)
    : m_manager(manager), m_name(name) {}

std::wstring IpcChannel::name() const { return m_name.toStdWString(); }

void IpcChannel::addMessageHandler(IpcMessageHandler* handler) {
  if (handler && std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end())
    m_handlers.push_back(handler);
}

void IpcChannel::removeMessageHandler(IpcMessageHandler* handler) {
  m_handlers.erase(std::remove(m_handlers.begin(), m_handlers.end(), handler), m_handlers.end());
}

bool IpcChannel::send(IpcMessage* message) {
  return message && m_manager->sendMessage(this, message, nullptr);
}

IpcFeedback* IpcChannel::sendAndWait(IpcMessage* message, int timeoutMs, bool) {
  if (!message)
    return nullptr;
  return m_manager->sendAndWait(this, message, timeoutMs);
}

bool IpcChannel::sendFeedback(IpcFeedback* feedback) {
  return feedback && m_manager->sendFeedback(this, feedback);
}

bool IpcChannel::deliver(IpcMessage* message, const std::weak_ptr<int>& alive) {
  // A handler may remove itself or others while it runs: offer the message
  // to a copy, skipping handlers removed meanwhile.
  const std::vector<IpcMessageHandler*> handlers = m_handlers;
  for (IpcMessageHandler* handler : handlers) {
    if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end())
      continue;
    if (handler->handleMessage(message) || alive.expired())
      return true;
  }
  return false;
}

}  // namespace Ipc
}  // namespace Plinthic
