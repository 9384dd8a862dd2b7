// The plug-in host: which libraries load (only signed ones, in the right
// place, with the entry point), their calls, and calls from other threads.
#include "CAppActionObserver.h"
#include "CPluginManager.h"

#include "SuiteConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {
QString binary(const QString& name) { return QString::fromLocal8Bit(qgetenv("QUILLARY_BIN_DIR")) + QLatin1Char('/') + name; }

void place(const QString& target, bool withSignature, bool tamper = false) {
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(binary("libtrellium_test_plugin.so"), target));
    if (withSignature)
        ASSERT_TRUE(QFile::copy(binary("libtrellium_test_plugin.so.p7s"), target + ".p7s"));
    if (tamper) {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
}

QStringList pluginLog(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(QFileInfo(SuiteConfig::filePath()).absolutePath());
        QSettings suite(SuiteConfig::filePath(), QSettings::IniFormat);
        suite.setValue(QStringLiteral("Trust/CABundle"), QStringLiteral(DEV_CA_CERT));
        suite.sync();
        m_log = m_dir.filePath("plugin.log");
        qputenv("TEST_PLUGIN_LOG", QFile::encodeName(m_log));
    }
    void TearDown() override {
        CPluginManager::destroyInstance();
        qunsetenv("TEST_PLUGIN_LOG");
    }
    QTemporaryDir m_dir;
    QString m_log;
    int m_context = 0;
};
}  // namespace

TEST_F(PluginHostTest, OnlySignedLibrariesOneFolderDownLoad) {
    const QString root = m_dir.filePath("MelverinPlugins");
    place(root + "/a/xplugin.so", true);       // loads
    place(root + "/c/YPLUGIN.SO", true);       // loads: the name's case does not matter
    place(root + "/top-plugin.so", true);      // directly in the folder: not looked at
    place(root + "/a/b/deepplugin.so", true);  // two levels down: not looked at
    place(root + "/d/unsignedplugin.so", false);
    place(root + "/e/changedplugin.so", true, true);
    place(root + "/f/plugin.so.bak", true);
    CPluginManager* manager = CPluginManager::instance();
    ASSERT_TRUE(manager->loadPluginsFrom(root, &m_context));
    EXPECT_EQ(manager->loadedPaths(), (QStringList{root + "/a/xplugin.so", root + "/c/YPLUGIN.SO"}));
    // Each library was loaded itself (not taken for the other) and attached its observer.
    EXPECT_EQ(pluginLog(m_log).count("load 1"), 2);
    EXPECT_EQ(manager->stub().observerCount(), 2u);
    EXPECT_TRUE(manager->checkNow(true));
    EXPECT_TRUE(pluginLog(m_log).contains("checkNow 1"));
    EXPECT_TRUE(manager->unloadPlugins(&m_context));
    EXPECT_EQ(pluginLog(m_log).count("unload 2"), 2);
    EXPECT_FALSE(manager->loadPluginsFrom(root, nullptr));
    EXPECT_FALSE(manager->unloadPlugins(nullptr));
}

TEST_F(PluginHostTest, ALibraryWithoutTheEntryPointIsSkippedAndTheOthersLoad) {
    const QString root = m_dir.filePath("MelverinPlugins");
    // A signed library without the entry point (the sanitizer-free C library
    // is no plug-in: use a signed library of our own that lacks it).
    QDir().mkpath(root + "/a");
    ASSERT_TRUE(QFile::copy(binary("libMvBrowserComponents.so"), root + "/a/noentryplugin.so"));
    ASSERT_TRUE(QFile::copy(binary("libMvBrowserComponents.so.p7s"), root + "/a/noentryplugin.so.p7s"));
    place(root + "/b/goodplugin.so", true);
    CPluginManager* manager = CPluginManager::instance();
    ASSERT_TRUE(manager->loadPluginsFrom(root, &m_context));
    EXPECT_EQ(manager->loadedPaths(), QStringList{root + "/b/goodplugin.so"}) << manager->loadedPaths().join(" ").toStdString();
}

namespace {
struct ThreadObserver : CAppActionObserver {
    QThread* seen = nullptr;
    bool answer = true;
    int calls = 0;
    bool checkNow(bool) override { return note(); }
    void settingChanged(const char*) override { note(); }
    bool loginStatusChanged(bool) override { return note(); }
    bool tokenRefreshed() override { return note(); }
    bool note() {
        seen = QThread::currentThread();
        ++calls;
        return answer;
    }
};
}  // namespace

TEST_F(PluginHostTest, CallsFromOtherThreadsRunOnTheUiThread) {
    CPluginServiceStub stub;
    ThreadObserver a, b;
    stub.attach(&a);
    stub.attach(&a);
    EXPECT_EQ(stub.observerCount(), 1u);
    bool result = true;
    std::thread worker([&] {
        stub.attach(&b);
        b.answer = false;
        result = stub.sendLoginStatus(true);
    });
    // The UI thread's loop carries the calls.
    while (a.calls == 0 || b.calls == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_FALSE(result);  // one observer said false; both were called
    EXPECT_EQ(a.seen, QCoreApplication::instance()->thread());
    EXPECT_EQ(b.seen, QCoreApplication::instance()->thread());
    stub.detach(&a);
    EXPECT_EQ(stub.observerCount(), 1u);
    EXPECT_FALSE(stub.tokenRefreshed());
}
