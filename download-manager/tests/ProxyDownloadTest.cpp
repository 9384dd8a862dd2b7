// A download through a proxy on 127.0.0.1 that demands Basic authentication:
// the request's HEAD and the stage's range requests answered 407 get the
// credentials mlvnGetProxyInfo finds (the caller's prompt, then the stored
// ones), the download completes, the password is stored protected only, and
// a refused password is asked again a bounded number of times, not looped on.
#include "DownloadMgrImp.h"
#include "MvFetchor.h"
#include "ProxyCredentialStore.h"
#include "ProxyInfo.h"
#include "ProxyManager.h"
#include "RangeHttpServer.h"
#include "TestEnv.h"
#include "XzRaw.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring w(const QString& s) { return s.toStdWString(); }

struct Prompt {
    std::string password;
    int asked = 0;
    static int call(void* context, const char*, int, char* user, size_t uc, char* password, size_t pc) {
        auto* self = static_cast<Prompt*>(context);
        ++self->asked;
        std::snprintf(user, uc, "%s", "alice");
        // The first answer is always mistyped.
        std::snprintf(password, pc, "%s", self->asked == 1 ? "mistyped" : self->password.c_str());
        return 0;
    }
};

class ProxyDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        setenv("PX_CONFIG_ORDER", "config_envvar", 1);
        proxy.requireProxyAuth("alice", "s3cret-pass");
        setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
        QFile::remove(ProxyCredentialStore::fileFor(QStringLiteral("127.0.0.1")));
        folder = TestEnv::root() + QStringLiteral("/proxied");
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(DownloadRequestLog::getInstance()->open(w(folder + QStringLiteral("/download.info")).c_str()));
        manager = static_cast<DownloadMgrImp*>(MvFetchor::createDownloadMgr());
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override {
        MvFetchor::destroy(manager);
        mlvnSetCredentialPrompt(nullptr, nullptr);
        unsetenv("http_proxy");
        QDir(folder).removeRecursively();
    }

    // A host of the maker's domain: only the proxy ever sees its name.
    Download* start(const std::string& path) {
        DownloadRequest* r = MvFetchor::createDownloadRequest();
        const std::wstring url = w(QString::fromStdString("http://dl.melverin.com" + path));
        r->setUrl(url.c_str(), nullptr, nullptr);
        r->setName(url.c_str());
        r->setDestDir(w(folder + QStringLiteral("/files")).c_str());
        r->setChkptDir(w(folder + QStringLiteral("/chk")).c_str());
        Download* d = manager->createDownload(r);
        if (d) manager->control(d, WorkerCommand::start);
        return d;
    }

    static bool waitFor(Download* d, DownloadState s) {
        for (int i = 0; i < 6000 && d->getState() != s; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return d->getState() == s;
    }

    RangeHttpServer proxy;
    QString folder;
    DownloadMgrImp* manager = nullptr;
};

bool anyFileHolds(const QString& root, const QByteArray& text) {
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text)) return true;
    }
    return false;
}

}  // namespace

TEST_F(ProxyDownloadTest, PromptedCredentialsCarryTheDownloadThroughTheProxyAndAreStoredProtected) {
    const XzRaw::Bytes body = XzRaw::random(3 << 20, 21);
    proxy.serve("/pkg.exe", body);
    Prompt prompt;
    prompt.password = "s3cret-pass";
    mlvnSetCredentialPrompt(&Prompt::call, &prompt);
    Download* d = start("/pkg.exe");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(waitFor(d, DownloadState::completed)) << std::hex << d->getStatus();
    EXPECT_EQ(XzRaw::readFile((folder + QStringLiteral("/files/pkg.exe")).toStdString()), body);
    // Mistyped once, asked once more; the stage's own requests took the
    // stored credentials without asking.
    EXPECT_EQ(prompt.asked, 2);
    EXPECT_TRUE(QFile::exists(ProxyCredentialStore::fileFor(QStringLiteral("127.0.0.1"))));
    EXPECT_FALSE(anyFileHolds(TestEnv::root(), "s3cret-pass"));
    EXPECT_FALSE(anyFileHolds(TestEnv::home(), "s3cret-pass"));
}

TEST_F(ProxyDownloadTest, RefusedPasswordsEndTheDownloadAfterABoundedNumberOfPrompts) {
    proxy.serve("/pkg.exe", XzRaw::random(1 << 20, 22));
    Prompt prompt;
    prompt.password = "still-wrong";
    mlvnSetCredentialPrompt(&Prompt::call, &prompt);
    Download* d = start("/pkg.exe");
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 6000 && d->getStatus() != FetchorStatus::proxyAuthentication; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(d->getStatus(), FetchorStatus::proxyAuthentication);
    EXPECT_NE(d->getState(), DownloadState::completed);
    EXPECT_EQ(prompt.asked, ProxyManager::kMaxPrompts);
    EXPECT_FALSE(QFile::exists(ProxyCredentialStore::fileFor(QStringLiteral("127.0.0.1"))));
}
