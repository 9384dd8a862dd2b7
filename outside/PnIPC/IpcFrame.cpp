/*
 * Turns frames into bytes and a byte stream back into frames. encode writes a length, a fixed
 * 25-byte header, the channel name and the data; next reads the same layout at the same offsets,
 * so the two must change together. The reader keeps one buffer and an offset to the first unread
 * byte. Once it meets an unreadable frame it stays failed, and append and next then do nothing.
 */
#include "IpcFrame.h"

#include <QtEndian>

namespace Plinthic {
namespace Ipc {

namespace {

constexpr int kHeaderBytes = 1 + 8 + 8 + 4 + 4;  // after the length field

template <typename T>
void put(QByteArray& out, T value) {
  char bytes[sizeof(T)];
  qToLittleEndian(value, bytes);
  out.append(bytes, sizeof(T));
}

template <typename T>
T take(const char* at) {
  return qFromLittleEndian<T>(at);
}

}  // namespace

QByteArray IpcFrame::encode() const {
  const QByteArray name = channel.toUtf8();
  QByteArray out;
  out.reserve(4 + kHeaderBytes + name.size() + data.size());
  put<quint32>(out, quint32(kHeaderBytes + name.size() + data.size()));
  put<quint8>(out, kind);
  put<quint64>(out, id);
  put<quint64>(out, replyTo);
  put<qint32>(out, type);
  put<quint32>(out, quint32(name.size()));
  out.append(name);
  out.append(data);
  return out;
}

IpcFrameReader::IpcFrameReader(qint64 maxFrameBytes) : m_maxFrameBytes(maxFrameBytes) {}

void IpcFrameReader::append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }

void IpcFrameReader::append(const char* bytes, qint64 size) {
  if (m_failed || size <= 0)
    return;
  // Drop what was consumed before growing the buffer, so it holds at most
  // one frame and the bytes after it.
  if (m_offset > 0) {
    m_buffer.remove(0, m_offset);
    m_offset = 0;
  }
  m_buffer.append(bytes, size);
}

std::optional<IpcFrame> IpcFrameReader::next() {
  if (m_failed || pending() < 4)
    return std::nullopt;
  const char* at = m_buffer.constData() + m_offset;
  const quint32 length = take<quint32>(at);
  // Checked before the body has arrived, so an over-long frame fails at its length field instead
  // of being buffered.
  if (length < quint32(kHeaderBytes) || qint64(length) > m_maxFrameBytes) {
    m_failed = true;
    return std::nullopt;
  }
  if (pending() < 4 + qint64(length))
    return std::nullopt;
  const char* body = at + 4;
  IpcFrame frame;
  const quint8 kind = take<quint8>(body);
  if (kind < IpcFrame::OpenChannel || kind > IpcFrame::Feedback) {
    m_failed = true;
    return std::nullopt;
  }
  frame.kind = IpcFrame::Kind(kind);
  frame.id = take<quint64>(body + 1);
  frame.replyTo = take<quint64>(body + 9);
  frame.type = take<qint32>(body + 17);
  const quint32 nameLength = take<quint32>(body + 21);
  // length is at least 25 here, so the subtraction cannot wrap. With length 30, a name of 5 bytes
  // fits and one of 6 fails.
  if (nameLength > length - kHeaderBytes) {
    m_failed = true;
    return std::nullopt;
  }
  const char* name = body + kHeaderBytes;
  frame.channel = QString::fromUtf8(name, nameLength);
  // Copied, so the frame outlives later changes to the buffer.
  frame.data = QByteArray(name + nameLength, int(length - kHeaderBytes - nameLength));
  m_offset += 4 + length;
  return frame;
}

}  // namespace Ipc
}  // namespace Plinthic
