// The package probe reads a file through one descriptor: a name that comes
// to name another file while the probe reads it (a link moved; a caller's
// /proc name of a descriptor that is closed and its number reused) neither
// mixes the two files in one answer nor has the first file answered as
// unreadable.
#include "msi/tests/MsiProbeSpawn.h"
#include "msi/tests/MsiTestPackage.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

// A package that takes the probe a while to read whole: a table of many rows.
QString slowPackage(const QString& folder, QString* error)
{
    QDir().mkpath(folder);
    const QString msi = folder + QLatin1String("/slow.msi");
    TestEnv::writeFile(folder + QLatin1String("/slow.wxs"),
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
                       "  <Product Id=\"{5E550000-0000-4000-8000-0000000000A1}\" Name=\"Slow\" Language=\"1033\" Version=\"1.0.0.0\"\n"
                       "           Manufacturer=\"Melverin\" UpgradeCode=\"{5E550000-0000-4000-8000-0000000000A2}\">\n"
                       "    <Package InstallerVersion=\"200\" Compressed=\"yes\" Manufacturer=\"Melverin\"/>\n"
                       "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"/>\n"
                       "    <Feature Id=\"Main\" Title=\"Main\" Level=\"1\"/>\n"
                       "  </Product>\n"
                       "</Wix>\n");
    MsiTestPackage::tool(QStringLiteral("wixl"), {QStringLiteral("-o"), msi, folder + QLatin1String("/slow.wxs")}, error);
    if (!error->isEmpty()) return QString();
    QStringList rows{QStringLiteral("Key\tValue"), QStringLiteral("s72\tS255"), QStringLiteral("Rows\tKey")};
    for (int i = 0; i < 8000; ++i) rows << QStringLiteral("K%1\tvalue of row %1 of the table that makes the read take a while").arg(i);
    MsiTestPackage::writeIdt(folder + QLatin1String("/Rows.idt"), rows);
    MsiTestPackage::tool(QStringLiteral("msibuild"), {msi, QStringLiteral("-i"), folder + QLatin1String("/Rows.idt")}, error);
    return error->isEmpty() ? msi : QString();
}

// Whether the process has the file at path open.
bool holds(pid_t pid, const QString& path)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == path) return true;
    return false;
}

}  // namespace

TEST(MsiPackageProbeTest, ANameMovedToAnotherFileWhileItIsReadLeavesTheFirstFileReadable)
{
    const QString folder = TestEnv::root() + QLatin1String("/probe-moved");
    QDir(folder).removeRecursively();
    QString error;
    const QString package = slowPackage(folder, &error);
    ASSERT_FALSE(package.isEmpty()) << error.toStdString();
    const QString damaged = folder + QLatin1String("/damaged.msi");
    TestEnv::writeFile(damaged, QByteArray(4096, '\x5a'));
    const QString name = folder + QLatin1String("/current.msi"), next = folder + QLatin1String("/next.msi");
    ASSERT_EQ(::symlink(QFile::encodeName(package).constData(), QFile::encodeName(name).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(damaged).constData(), QFile::encodeName(next).constData()), 0);
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(package).constData(), &first), 0);

    int caller = -1;
    const pid_t pid = MsiProbeSpawn::start(&caller);
    ASSERT_GT(pid, 0);
    const QByteArray request = MsiProbeSpawn::request(QFile::encodeName(name));
    ASSERT_EQ(::write(caller, request.constData(), request.size()), request.size());
    // Once the probe has the package open, the name is moved to the damaged
    // file, before the probe answers.
    bool open = false;
    for (int waited = 0; !open && waited < 20000; ++waited) {
        open = holds(pid, QFileInfo(package).canonicalFilePath());
        if (!open) ::usleep(500);
    }
    ASSERT_TRUE(open) << "the probe never opened the package";
    ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(name).constData()), 0);
    pollfd ready{caller, POLLIN, 0};
    const bool answeredBefore = ::poll(&ready, 1, 0) == 1;

    QByteArray answer;
    char buffer[4096];
    while (!answer.contains('\n')) {
        const ssize_t got = ::read(caller, buffer, sizeof buffer);
        if (got <= 0) break;
        answer.append(buffer, got);
    }
    ::close(caller);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_FALSE(answeredBefore) << "the probe read the package before the name moved: the package is too quick to read";

    int readable = -1, summary = -1;
    unsigned long long device = 0, inode = 0;
    long long size = 0;
    ASSERT_EQ(std::sscanf(answer.constData(), "%d %d %llu %llu %lld", &readable, &summary, &device, &inode, &size), 5) << answer.constData();
    const bool aboutFirst = device == first.st_dev && inode == first.st_ino && size == first.st_size;
    // Either the reading of the package it opened, or no reading at all (the
    // caller asks again); never the package recorded as unreadable.
    EXPECT_FALSE(aboutFirst && readable == 0) << "the package was answered as unreadable: " << answer.left(answer.indexOf('\n')).constData();
    EXPECT_TRUE((aboutFirst && readable == 1) || size == -1) << answer.left(answer.indexOf('\n')).constData();
}
