/*
 * Copies data into and out of messages and ties an answer to its request. The answer takes over
 * the request's type, number and channel name, and the number becomes its replyTo.
 */
#include "IpcMessage.h"

#include "IpcManager.h"

#include <cstring>

namespace Plinthic {
namespace Ipc {

IpcMessage::IpcMessage(int type) : m_type(type) {}

IpcMessage::~IpcMessage() = default;

IpcMessage* IpcMessage::newIpcMessage(int type) { return new IpcMessage(type); }

bool IpcMessage::setData(const void* bytes, std::size_t size) {
  if ((!bytes && size > 0) || qint64(size) > IpcManager::getInstance().maxMessageBytes())
    return false;
  // The limit checked above also has to keep size within an int.
  m_data = QByteArray(static_cast<const char*>(bytes), int(size));
  return true;
}

std::size_t IpcMessage::getData(void* buffer, std::size_t size) const {
  const std::size_t whole = std::size_t(m_data.size());
  if (buffer && size > 0)
    std::memcpy(buffer, m_data.constData(), qMin(size, whole));
  return whole;
}

// Without a request the answer has type 0 and replyTo 0.
IpcFeedback* IpcFeedback::newIpcFeedback(const IpcMessage* request) {
  auto* feedback = new IpcFeedback(request ? request->type() : 0);
  if (request) {
    feedback->m_replyTo = request->m_id;
    feedback->m_channel = request->m_channel;
  }
  return feedback;
}

}  // namespace Ipc
}  // namespace Plinthic
