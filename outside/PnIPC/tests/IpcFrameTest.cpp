/*
 * Checks that frames survive encoding and any split of the stream, and that an unreadable frame
 * stops the reader for good.
 */
#include "IpcFrame.h"

#include <gtest/gtest.h>

using namespace Plinthic::Ipc;

namespace {

QByteArray stream() {
  QByteArray bytes;
  bytes += IpcFrame{IpcFrame::OpenChannel, 0, 0, 0, QStringLiteral("JsonRpc"), {}}.encode();
  bytes += IpcFrame{IpcFrame::Message, 7, 0, 201, QStringLiteral("JsonRpc"), QByteArray("{}\n\0", 4)}.encode();
  // The name has three characters but five bytes in UTF-8, so mixing up the two counts would shift
  // the data.
  bytes += IpcFrame{IpcFrame::Feedback, 0, 7, 201, QStringLiteral("\u00e9t\u00e9"), QByteArray(3000, 'x')}.encode();
  return bytes;
}

}  // namespace

TEST(IpcFrameTest, AStreamCutAnywhereGivesTheSameFrames) {
  const QByteArray bytes = stream();
  // The cuts include both ends, where one of the two appends adds nothing.
  for (int cut = 0; cut <= bytes.size(); cut += 1) {
    IpcFrameReader reader(1 << 20);
    std::vector<IpcFrame> frames;
    reader.append(bytes.left(cut));
    // Draining before the second append makes the reader stop in the middle of a frame and go on
    // from there.
    while (auto f = reader.next())
      frames.push_back(*f);
    reader.append(bytes.mid(cut));
    while (auto f = reader.next())
      frames.push_back(*f);
    ASSERT_EQ(frames.size(), 3u) << cut;
    EXPECT_EQ(frames[1].id, 7u);
    EXPECT_EQ(frames[1].type, 201);
    EXPECT_EQ(frames[1].data, QByteArray("{}\n\0", 4));
    EXPECT_EQ(frames[2].kind, IpcFrame::Feedback);
    EXPECT_EQ(frames[2].replyTo, 7u);
    EXPECT_EQ(frames[2].channel, QStringLiteral("\u00e9t\u00e9"));
    EXPECT_EQ(frames[2].data.size(), 3000);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.pending(), 0);
  }
}

TEST(IpcFrameTest, UnreadableFramesFailTheStream) {
  auto frame = IpcFrame{IpcFrame::Message, 1, 0, 201, QStringLiteral("c"), QByteArray(100, 'y')}.encode();
  struct Case {
    const char* what;
    QByteArray bytes;
    qint64 limit;
  };
  QByteArray badKind = frame;
  // Byte 4 is the kind, right after the length field.
  badKind[4] = 9;
  QByteArray longName = frame;
  // Byte 25 is the lowest byte of the name length, which becomes 255 while 101 bytes follow the
  // header.
  longName[25] = char(0xff);
  QByteArray shortLength = frame;
  // The length becomes 3, below the 25 header bytes.
  shortLength[0] = 3;
  shortLength[1] = shortLength[2] = shortLength[3] = 0;
  const Case cases[] = {
      {"over the limit", frame, 50},
      {"unknown kind", badKind, 1 << 20},
      {"name longer than its frame", longName, 1 << 20},
      {"length below the header", shortLength, 1 << 20},
  };
  for (const Case& c : cases) {
    IpcFrameReader reader(c.limit);
    reader.append(c.bytes);
    EXPECT_FALSE(reader.next().has_value()) << c.what;
    EXPECT_TRUE(reader.failed()) << c.what;
    // A good frame after the failure must not be delivered either.
    reader.append(frame);
    EXPECT_FALSE(reader.next().has_value()) << c.what;
  }
}
