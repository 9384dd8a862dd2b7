// The bounded readers of files another account may have put in place: what
// each refuses through its one descriptor (a link, a FIFO that must not hold
// the reader, a folder, a file over the bound, and for OwnedFileReader a file
// of another account), each case for both readers.
#include "files/BoundedFileReader.h"
#include "files/OwnedFileReader.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Result = BoundedFileReader::Result;

QString folder() {
    const QString path = TestEnv::root() + QStringLiteral("/readers");
    QDir().mkpath(path);
    return path;
}

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

}  // namespace

TEST(FileReadersTest, EachReaderTakesOnlyWhatItMayThroughOneDescriptor) {
    const QString base = folder();
    const QString plain = base + QStringLiteral("/plain.bin");
    ASSERT_TRUE(TestEnv::writeFile(plain, QByteArray("secret\0bytes", 12)));
    const QString link = base + QStringLiteral("/link.bin");
    ASSERT_EQ(::symlink(encoded(plain).constData(), encoded(link).constData()), 0);
    const QString fifo = base + QStringLiteral("/fifo.bin");
    ASSERT_EQ(::mkfifo(encoded(fifo).constData(), 0600), 0);
    const QString large = base + QStringLiteral("/large.bin");
    ASSERT_TRUE(TestEnv::writeFile(large, QByteArray(65, 'x')));
    const QString others = base + QStringLiteral("/others.bin");
    ASSERT_TRUE(TestEnv::writeFile(others, "theirs"));
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) ASSERT_EQ(::chown(encoded(others).constData(), TestEnv::nobodyUid(), TestEnv::nobodyGid()), 0);

    struct Case {
        const char* what;
        QString path;
        Result bounded;  // BoundedFileReader::read
        Result owned;    // OwnedFileReader::read for the calling account
    } cases[] = {
        {"a regular file of the account", plain, Result::Read, Result::Read},
        {"a missing file", base + QStringLiteral("/missing.bin"), Result::Missing, Result::Missing},
        {"a missing folder on the way", base + QStringLiteral("/none/file.bin"), Result::Missing, Result::Missing},
        {"a link to a regular file", link, Result::Refused, Result::Refused},
        {"a FIFO", fifo, Result::Refused, Result::Refused},
        {"a folder", base, Result::Refused, Result::Refused},
        {"a file over the bound", large, Result::Refused, Result::Refused},
        {"a file of another account", others, Result::Read, asRoot ? Result::Refused : Result::Read},
    };
    for (const Case& c : cases) {
        QByteArray bytes("left over");
        QString why;
        EXPECT_EQ(BoundedFileReader::read(c.path, 64, bytes, &why), c.bounded) << c.what;
        EXPECT_EQ(why.isEmpty(), c.bounded == Result::Read) << c.what << ": " << why.toStdString();
        if (c.bounded != Result::Read) EXPECT_TRUE(bytes.isEmpty()) << c.what;
        bytes = "left over";
        EXPECT_EQ(OwnedFileReader::read(c.path, ::geteuid(), 64, bytes, &why), c.owned) << c.what;
        EXPECT_EQ(why.isEmpty(), c.owned == Result::Read) << c.what << ": " << why.toStdString();
        if (c.owned != Result::Read) EXPECT_TRUE(bytes.isEmpty()) << c.what;
        if (c.owned == Result::Read) EXPECT_EQ(bytes, TestEnv::readFile(c.path)) << c.what;
    }
    // The owner asked for is the one checked.
    QByteArray bytes;
    EXPECT_EQ(OwnedFileReader::read(plain, ::geteuid() + 1, 64, bytes), Result::Refused);
    EXPECT_TRUE(bytes.isEmpty());
}
