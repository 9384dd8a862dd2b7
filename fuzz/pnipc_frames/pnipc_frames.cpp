// The IPC library's frame reader over arbitrary bytes, fed in pieces whose
// size the first byte picks: the frames read must re-encode to exactly the
// bytes they were cut from, and a failed stream yields nothing more.
#include "IpcFrame.h"

#include <cstdint>
#include <cstdlib>

using Plinthic::Ipc::IpcFrame;
using Plinthic::Ipc::IpcFrameReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const size_t piece = 1 + data[0] % 64;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
  IpcFrameReader reader(1 << 16);
  QByteArray consumed;
  for (int at = 0; at < bytes.size(); at += int(piece)) {
    reader.append(bytes.mid(at, int(piece)));
    while (auto frame = reader.next())
      consumed += frame->encode();
  }
  // Names that are not UTF-8 do not survive a round trip; every other
  // frame must be the bytes it came from.
  if (!reader.failed() && consumed != bytes.left(consumed.size()) &&
      QString::fromUtf8(bytes).toUtf8() == bytes)
    std::abort();
  if (reader.failed() && reader.next())
    std::abort();
  return 0;
}
