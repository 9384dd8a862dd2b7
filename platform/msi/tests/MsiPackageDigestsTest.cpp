// Package digests taken ahead of time hold only for the very file handed
// over, unchanged, and only for a file no other account can change.
#include "msi/MsiPackageDigests.h"

#include "TestEnv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Descriptor {
public:
    explicit Descriptor(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A file of size random bytes at path, mode 0600; its SHA-256 in hex.
QString writeRandom(const QString& path, int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(7);
    for (char& c : bytes) c = char(generator.bounded(256));
    TestEnv::writeFile(path, bytes);
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace

TEST(MsiPackageDigestsTest, ADigestHandedOverIsTakenThroughAnyDescriptorOfTheSameUnchangedFile)
{
    const std::atomic<bool> never{false};
    const QString path = TestEnv::root() + QLatin1String("/digest-package.msi");
    const QString expected = writeRandom(path, 3 * 1024 * 1024 + 17);
    {
        Descriptor held(path);
        MsiPackageDigests::start(held.fd());
    }  // the registry holds its own descriptor
    Descriptor installer(path);
    EXPECT_EQ(MsiPackageDigests::take(installer.fd(), never), expected);
    // Taken again (a second install of it): the same.
    EXPECT_EQ(MsiPackageDigests::take(installer.fd(), never), expected);

    // Rewritten in place, same size: no digest any more, a new hand-over
    // holds for the new bytes.
    const QString second = writeRandom(path + QLatin1String(".new"), 3 * 1024 * 1024 + 17);
    {
        QFile in(path + QLatin1String(".new")), out(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::ReadWrite));
        out.write(in.readAll());
        out.flush();
        // A time of its own, whatever the clock's granularity.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        ASSERT_EQ(::futimens(out.handle(), times), 0);
    }
    Descriptor changed(path);
    EXPECT_EQ(MsiPackageDigests::take(changed.fd(), never), QString());
    MsiPackageDigests::start(changed.fd());
    EXPECT_EQ(MsiPackageDigests::take(changed.fd(), never), second);

    // Dropped: nothing is kept.
    MsiPackageDigests::clear();
    EXPECT_EQ(MsiPackageDigests::take(changed.fd(), never), QString());
}

TEST(MsiPackageDigestsTest, AFileAnotherAccountMayChangeOrNoRegularFileIsNeverTaken)
{
    const std::atomic<bool> never{false};
    const QString path = TestEnv::root() + QLatin1String("/digest-shared.msi");
    writeRandom(path, 64 * 1024);
    for (mode_t mode : {mode_t(0666), mode_t(0620)}) {
        SCOPED_TRACE(mode);
        ::chmod(QFile::encodeName(path).constData(), mode);
        Descriptor d(path);
        MsiPackageDigests::start(d.fd());
        EXPECT_EQ(MsiPackageDigests::take(d.fd(), never), QString());
    }
    Descriptor folder(TestEnv::root());
    MsiPackageDigests::start(folder.fd());
    EXPECT_EQ(MsiPackageDigests::take(folder.fd(), never), QString());
    MsiPackageDigests::start(-1);
}

TEST(MsiPackageDigestsTest, AWaitingDigestIsReadByItsTakerAndAStoppedOneIsNone)
{
    const QString path = TestEnv::root() + QLatin1String("/digest-stopped.msi");
    const QString expected = writeRandom(path, 1024 * 1024);
    Descriptor d(path);
    // Stopped before it is asked: none, and nothing is read for it.
    const std::atomic<bool> stopped{true};
    MsiPackageDigests::start(d.fd());
    EXPECT_EQ(MsiPackageDigests::take(d.fd(), stopped), QString());
    const std::atomic<bool> never{false};
    EXPECT_EQ(MsiPackageDigests::take(d.fd(), never), expected);
    EXPECT_EQ(MsiPackageDigests::sha256(d.fd(), 1024 * 1024 + 1, never), QString());  // fewer bytes than asked
    MsiPackageDigests::clear();
}
