#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace Plinthic {
namespace Ipc {

// One unit on the link between two channel managers. On the wire:
//   u32 length of what follows (little-endian)
//   u8  kind
//   u64 id          (a message's own number; 0 for other kinds)
//   u64 replyTo     (for an answer: the id of the request it answers)
//   i32 type        (the message type)
//   u32 name length, then the channel name in UTF-8
//   the data (the rest)
struct IpcFrame {
  enum Kind : quint8 {
    OpenChannel = 1,   // the sender made a channel of this name
    CloseChannel = 2,  // the sender removed it
    Message = 3,       // a message on a channel
    Feedback = 4,      // the answer to the message numbered replyTo
  };
  Kind kind = Message;
  quint64 id = 0;
  quint64 replyTo = 0;
  qint32 type = 0;
  QString channel;
  QByteArray data;

  QByteArray encode() const;
};

// Cuts frames out of a byte stream. A frame longer than maxFrameBytes, an
// unknown kind or a name longer than its frame make the stream unreadable
// (the link is dropped: nothing after such a frame can be trusted).
class IpcFrameReader {
 public:
  explicit IpcFrameReader(qint64 maxFrameBytes);

  // Appends bytes that arrived (copied).
  void append(const QByteArray& bytes);
  void append(const char* bytes, qint64 size);
  // The next whole frame, or none when more bytes are needed or the stream
  // failed (see failed()).
  std::optional<IpcFrame> next();
  bool failed() const { return m_failed; }
  // Bytes waiting that are not yet a whole frame.
  qint64 pending() const { return m_buffer.size() - m_offset; }

 private:
  qint64 m_maxFrameBytes;
  QByteArray m_buffer;
  qint64 m_offset = 0;
  bool m_failed = false;
};

}  // namespace Ipc
}  // namespace Plinthic
