#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>

namespace Plinthic {
namespace Ipc {

// A message on a channel: a type and data bytes, kept byte for byte. The
// creator of a message destroys it (delete) after sending; the receiver of an
// answer destroys the answer.
class IpcMessage {
 public:
  static IpcMessage* newIpcMessage(int type);
  virtual ~IpcMessage();
  IpcMessage(const IpcMessage&) = delete;
  IpcMessage& operator=(const IpcMessage&) = delete;

  int type() const { return m_type; }
  // Copies size bytes. False (the data unchanged) when bytes is null with a
  // size, or when size exceeds the library's largest message.
  bool setData(const void* bytes, std::size_t size);
  // Copies at most size bytes into buffer and returns the data's whole size;
  // with no buffer it only returns the size.
  std::size_t getData(void* buffer, std::size_t size) const;

  // The library's own bookkeeping: the number the sending side gave the
  // message and the channel it came on (empty for a message not yet sent).
  quint64 id() const { return m_id; }
  const QString& channelName() const { return m_channel; }

 protected:
  explicit IpcMessage(int type);

 private:
  friend class IpcChannel;
  friend class IpcChannelManager;
  friend class IpcFeedback;
  int m_type;
  QByteArray m_data;
  quint64 m_id = 0;
  QString m_channel;
};

// The answer to one request: a message of the request's type that the
// receiving side hands back with IpcChannel::sendFeedback. Its creator
// destroys it after sending it.
class IpcFeedback : public IpcMessage {
 public:
  // The answer of request (not null); its data starts empty.
  static IpcFeedback* newIpcFeedback(const IpcMessage* request);
  // The number of the request this answers.
  quint64 replyTo() const { return m_replyTo; }

 private:
  friend class IpcChannelManager;
  explicit IpcFeedback(int type) : IpcMessage(type) {}
  quint64 m_replyTo = 0;
};

}  // namespace Ipc
}  // namespace Plinthic
