// The direct writer lets a handler's thread write a reply straight to the
// socket; the connection's thread writes everything else. A message written in
// pieces by either side must never be interleaved with the other side's bytes.
#include "IPCDirectWriter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>

#include <sys/socket.h>
#include <unistd.h>

namespace {

class DirectWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds), 0); }
    void TearDown() override {
        m_writer.reset();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    // The connection thread's own write: what the socket would take, written
    // here to the same descriptor.
    void writeQueued(const QByteArray& bytes) {
        m_writer->writeQueued(bytes, [this](const QByteArray& backlog, const QByteArray& more) {
            const QByteArray all = backlog + more;
            EXPECT_EQ(::write(m_fds[0], all.constData(), size_t(all.size())), all.size());
            return qint64(0);
        });
    }
    QByteArray readAvailable() {
        QByteArray out(65536, Qt::Uninitialized);
        const ssize_t n = ::recv(m_fds[1], out.data(), size_t(out.size()), MSG_DONTWAIT);
        out.truncate(n > 0 ? n : 0);
        return out;
    }
    void makeWriter() {
        m_writer = std::make_unique<IPCDirectWriter>(m_fds[0], &m_target, [this] {
            ++m_flushes;
            writeQueued({});
        });
    }
    int m_fds[2] = {-1, -1};
    QObject m_target;
    int m_flushes = 0;
    std::unique_ptr<IPCDirectWriter> m_writer;
};

TEST_F(DirectWriterTest, WritesOfTheConnectionDuringADirectMessageFollowIt) {
    makeWriter();
    ASSERT_TRUE(m_writer->beginDirect());
    m_writer->writeDirectPiece("[[[[[AAAA");
    writeQueued("{\"posted\":1}");             // kept: the direct message is under way
    EXPECT_FALSE(m_writer->beginDirect());     // one direct message at a time
    EXPECT_FALSE(m_writer->writeDirect("x"));  // nor a whole one in between
    m_writer->writeDirectPiece("BBBB]]]]]");
    EXPECT_EQ(readAvailable(), QByteArray("[[[[[AAAABBBB]]]]]"));
    m_writer->endDirect();
    QDeadlineTimer deadline(30000);
    while (m_flushes == 0 && !deadline.hasExpired()) QCoreApplication::processEvents();
    EXPECT_EQ(readAvailable(), QByteArray("{\"posted\":1}"));
    // With nothing waiting, a direct message goes out at once again.
    EXPECT_TRUE(m_writer->writeDirect("{\"reply\":2}"));
    EXPECT_EQ(readAvailable(), QByteArray("{\"reply\":2}"));
}

TEST_F(DirectWriterTest, NoDirectMessageBeginsWhileTheConnectionWritesOneInPieces) {
    makeWriter();
    m_writer->beginQueued();
    writeQueued("[[[[[AAAA");
    EXPECT_FALSE(m_writer->beginDirect());
    writeQueued("BBBB]]]]]");
    m_writer->endQueued();
    EXPECT_TRUE(m_writer->writeDirect("{\"reply\":2}"));
    EXPECT_EQ(readAvailable(), QByteArray("[[[[[AAAABBBB]]]]]{\"reply\":2}"));
}

TEST_F(DirectWriterTest, ADetachedWriterWritesNothingDirectly) {
    makeWriter();
    m_writer->detach();
    EXPECT_FALSE(m_writer->beginDirect());
    EXPECT_FALSE(m_writer->writeDirect("x"));
    EXPECT_TRUE(readAvailable().isEmpty());
}

}  // namespace
