#pragma once

// What the web-install tests share: a setup manager standing in for the
// web downloader's owner, the web-install folder under the system drive's
// place, the suite settings the downloads need, and packages made with GNU
// tar and xz (raw LZMA2 behind its property byte, the package format of the
// download-manager library).

#include "WebHost.h"

#include "roots/KnownFolders.h"
#include "SuiteConfig.h"
#include "TestEnv.h"

#include "SampleTree.h"
#include "XzRaw.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace WebTest {

inline std::wstring ws(const QString& s) { return s.toStdWString(); }

// The web-install folder the tests use: below the system drive's place,
// where the download manager keeps its downloads.
inline QString webFolder() { return KnownFolders::systemDrive() + QStringLiteral("/Melverin/WI/Test Suite"); }

// Settings of the downloads: loopback hosts allowed, short time-outs, a
// checkpoint every MiB, the development signing identity trusted.
inline void configure()
{
    QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
    config.setValue("Download/MakerDomain", "127.0.0.1");
    config.setValue("Network/ConnectTimeoutMs", 2000);
    config.setValue("Setup/WebCheckpointBytes", 1 << 20);
#ifdef QUILLARY_DEV_CERT_DIR
    config.setValue("Trust/CABundle", QStringLiteral(QUILLARY_DEV_CERT_DIR) + QLatin1String("/ca.cert.pem"));
#endif
    config.sync();
}

// A .tar.lzma2 package of folder's contents (GNU tar, xz raw LZMA2).
inline XzRaw::Bytes package(const QString& folder)
{
    const XzRaw::Bytes tar = SampleTree::pack(folder.toStdString(), "gnu");
    if (tar.empty()) return {};
    const XzRaw::Bytes chunks = XzRaw::compress(tar, 1 << 20);
    if (chunks.empty()) return {};
    return XzRaw::package(XzRaw::propFor(1 << 20), chunks);
}

// Signs every regular file of folder with the development vendor identity
// (detached "<file>.p7s").
inline bool signAll(const QString& folder)
{
#ifdef QUILLARY_DEV_CERT_DIR
    const QString certs = QStringLiteral(QUILLARY_DEV_CERT_DIR);
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    for (const QString& file : files) {
        if (file.endsWith(QLatin1String(".p7s"))) continue;
        const QStringList args{"cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap", "-in", file, "-signer",
                               certs + "/codesign.cert.pem", "-inkey", certs + "/codesign.key.pem", "-certfile",
                               certs + "/ca.cert.pem", "-outform", "DER", "-out", file + ".p7s"};
        if (TestEnv::run(QStringLiteral("openssl"), args).exitCode != 0) return false;
    }
    return true;
#else
    (void)folder;
    return false;
#endif
}

// A small tree of files (text and incompressible data) in folder.
inline bool makeTree(const QString& folder, size_t bulk = 3u << 20, uint32_t seed = 1)
{
    QDir().mkpath(folder + QLatin1String("/x64/data"));
    return XzRaw::writeFile((folder + QLatin1String("/x64/app.msi")).toStdString(), XzRaw::random(bulk, seed))
        && XzRaw::writeFile((folder + QLatin1String("/x64/data/readme.txt")).toStdString(), XzRaw::text(50000, seed))
        && XzRaw::writeFile((folder + QLatin1String("/x64/data/empty.dat")).toStdString(), {});
}

// Every file of a (relative names) has the same bytes in b.
inline bool sameFiles(const QString& a, const QString& b, int* count = nullptr)
{
    int n = 0;
    QDirIterator it(a, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString other = b + file.mid(a.size());
        if (TestEnv::readFile(file) != TestEnv::readFile(other) || !QFile::exists(other)) return false;
        ++n;
    }
    if (count) *count = n;
    return n > 0;
}

}  // namespace WebTest

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace WebTest {

// The committed checkpoint of the request log's one unfinished request:
// its CHKPT_ID and the bytes it holds (0 when there is none).
inline uint64_t committedBytes(const QString& requestLog, uint64_t* checkpoint = nullptr)
{
    const QByteArray raw = TestEnv::readFile(requestLog);
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
    auto key = [&text](const char* name) -> uint64_t {
        const int at = text.indexOf(QLatin1String("\n") + QLatin1String(name) + QLatin1Char('='));
        if (at < 0) return 0;
        const int from = at + int(qstrlen(name)) + 2;
        int to = from;
        while (to < text.size() && text[to].isDigit()) ++to;
        return text.mid(from, to - from).toULongLong();
    };
    if (checkpoint) *checkpoint = key("CHKPT_ID");
    return key("TOTAL_DOWNLOADED_SIZE") + key("BLOCK_DOWNLOADED_SIZE");
}

#ifdef WEB_DOWNLOAD_DRIVER
// Starts the download driver program on one package.
inline pid_t launchDriver(const QString& folder, const QString& root, const QString& file, uint64_t packed)
{
    const QByteArray f = folder.toLocal8Bit(), r = root.toLocal8Bit(), p = file.toLocal8Bit();
    const std::string size = std::to_string(packed);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(WEB_DOWNLOAD_DRIVER, WEB_DOWNLOAD_DRIVER, f.constData(), r.constData(), p.constData(), "0", size.c_str(),
                nullptr);
        ::_exit(127);
    }
    return pid;
}

// Waits at most ms for pid; its exit status, or -1 after killing it.
inline int waitDriver(pid_t pid, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Runs the driver until the request log holds a committed checkpoint past
// some bytes, then kills it; the bytes committed (0 when none came).
inline uint64_t runDriverUntilCheckpoint(const QString& folder, const QString& root, const QString& file, uint64_t packed)
{
    const pid_t pid = launchDriver(folder, root, file, packed);
    const QString log = folder + QLatin1String("/Setup_WIDownload.info");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint64_t bytes = 0, checkpoint = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        bytes = committedBytes(log, &checkpoint);
        if (checkpoint > 0 && bytes > (2u << 20)) break;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return 0;  // ended on its own
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return committedBytes(log);
}
#endif

}  // namespace WebTest
