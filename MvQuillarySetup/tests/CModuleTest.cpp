#include "MessageSink.h"
#include "module/CModule.h"
#include "module/CModuleManager.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

class CModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The build signs its libraries with its development identity; its CA
        // is the trust anchor here.
        QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
        config.setValue("Trust/CABundle", QStringLiteral(QUILLARY_DEV_CERT_DIR) + QLatin1String("/ca.cert.pem"));
        config.sync();
        Logging::instance().init(TestEnv::root() + QLatin1String("/log"), INFO);
        m_setup = TestEnv::root() + QLatin1String("/media");
        QDir().mkpath(m_setup);
        CModule::setAllowedFolders((m_setup + QLatin1Char('/')).toStdWString());
        CModule::setRetryDelayMs(1);
        MsgUtil::setDefaultSetupResPath(L"en-US");
        m_lib = m_setup + QLatin1String("/Checks.so");
        const QString built = TestEnv::binDir() + QLatin1String("/libsetup_test_module.so");
        QFile::remove(m_lib);
        QFile::remove(m_lib + QLatin1String(".p7s"));
        ASSERT_TRUE(QFile::copy(built, m_lib));
        ASSERT_TRUE(QFile::copy(built + QLatin1String(".p7s"), m_lib + QLatin1String(".p7s")));
    }
    QString m_setup;
    QString m_lib;
};

TEST_F(CModuleTest, ASignedLibraryInTheSetupFolderLoads)
{
    CModule module;
    ASSERT_TRUE(module.Load(m_lib.toStdWString())) << QString::fromStdWString(module.lastError()).toStdString();
    auto answer = reinterpret_cast<int (*)()>(module.symbol("QuillaryAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(module.symbol("NoSuchExport"), nullptr);
    const void* handle = module.handle();
    EXPECT_TRUE(module.Load(m_lib.toStdWString()));
    EXPECT_EQ(module.handle(), handle) << "the same path is not loaded again";
}

TEST_F(CModuleTest, UnsafeLibrariesAreRefusedWithOneMessage)
{
    struct Case {
        const char* name;
        QString path;
    };
    // An unsigned copy, a tampered copy, a signed library outside the setup
    // folder, a bare name and a relative path.
    const QString unsigned_ = m_setup + QLatin1String("/Unsigned.so");
    QFile::copy(m_lib, unsigned_);
    const QString tampered = m_setup + QLatin1String("/Tampered.so");
    QByteArray bytes = TestEnv::readFile(m_lib);
    bytes.append("x");
    TestEnv::writeFile(tampered, bytes);
    QFile::copy(m_lib + QLatin1String(".p7s"), tampered + QLatin1String(".p7s"));
    const QString outside = TestEnv::root() + QLatin1String("/other/Checks.so");
    QDir().mkpath(TestEnv::root() + QLatin1String("/other"));
    QFile::copy(m_lib, outside);
    QFile::copy(m_lib + QLatin1String(".p7s"), outside + QLatin1String(".p7s"));
    const QString escaping = m_setup + QLatin1String("/../other/Checks.so");
    for (const Case& c : {Case{"unsigned", unsigned_}, Case{"tampered", tampered}, Case{"outside", outside},
                          Case{"dot-dot", escaping}, Case{"bare", QStringLiteral("libc.so.6")},
                          Case{"relative", QStringLiteral("media/Checks.so")}}) {
        MessageSink sink;
        CModule module;
        EXPECT_FALSE(module.Load(c.path.toStdWString())) << c.name;
        EXPECT_EQ(module.handle(), nullptr) << c.name;
        ASSERT_EQ(sink.received().size(), 1u) << c.name;
        EXPECT_EQ(sink.lastText().rfind(L"CModule::Load: The library " + c.path.toStdWString() + L" could not be loaded", 0), 0u)
            << c.name << " " << QString::fromStdWString(sink.lastText()).toStdString();
    }
}

TEST_F(CModuleTest, TheManagerLoadsEachLibraryOnce)
{
    MessageSink sink;
    CModuleManager& manager = CModuleManager::Instance();
    auto check = reinterpret_cast<int (*)(const wchar_t*)>(manager.GetProcAddress(m_lib.toStdWString(), L"QuillaryVersionCheck"));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check(L"yes"), 1);
    EXPECT_EQ(check(L"no"), 0);
    EXPECT_NE(manager.GetProcAddress(m_lib.toStdWString(), L"QuillaryAnswer"), nullptr);
    EXPECT_TRUE(sink.received().empty());
    EXPECT_EQ(manager.GetProcAddress(m_lib.toStdWString(), L"Missing"), nullptr);
    ASSERT_EQ(sink.received().size(), 1u);
    EXPECT_NE(sink.lastText().find(L"Missing is not found in "), std::wstring::npos);
    // A library that cannot be loaded is tried once; later look-ups fail at once.
    const std::wstring missing = (m_setup + QLatin1String("/Gone.so")).toStdWString();
    EXPECT_EQ(manager.GetProcAddress(missing, L"F"), nullptr);
    const size_t after = sink.received().size();
    EXPECT_EQ(manager.GetProcAddress(missing, L"F"), nullptr);
    EXPECT_EQ(sink.received().size(), after + 1) << "only the not-found message, no second load";
}

}  // namespace
