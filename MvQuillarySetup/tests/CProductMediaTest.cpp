/*
 * Runs CProduct against a setup folder on disk and against the registry, to pin down where its
 * identifier comes from and which shared components it lists. The fixture points the INI reader
 * and the manager at the same folder, and both tests build their product from that pair. The
 * identifier test is one sequence: a call to GetZel sees the files left by the steps before it, so
 * the steps cannot be reordered. The registry test writes a small graph of keys and compares the
 * resulting list, order included.
 */
#include "MessageSink.h"
#include "ProductTestSupport.h"

#include "module/CModule.h"
#include "msg/MsgUtil.h"
#include "registry/CRegistry.h"

#include "Logging.h"
#include "SuiteConfig.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

class CProductMediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_setup = fixtureFolder();
        ASSERT_FALSE(m_setup.isEmpty());
        m_reader = std::make_unique<BoundReader>(m_setup);
        ASSERT_TRUE(m_reader->ok());
        // Source root and setup path start out equal; the maintenance step at the end of the
        // identifier test moves the source root away.
        m_manager.sourceRoot = m_manager.setupPath = ws(m_setup + QLatin1Char('/'));
        m_manager.localPath = ws(TestEnv::root() + QLatin1String("/local/"));
    }
    QString m_setup;
    std::unique_ptr<BoundReader> m_reader;
    TestSetupManager m_manager;
};

// The identity library is loaded from the setup's "Setup" folder only when
// its signature verifies; its answer is the configuration's identifier, the
// media-run one once setMRFlag was called (always outside maintenance).
TEST_F(CProductMediaTest, TheIdentifierComesFromTheSignedIdentityLibrary)
{
    // The CA bundle must be in the settings file before a signature is checked. QSettings may
    // delay its writes, so sync puts the value on disk at once.
    QSettings config(SuiteConfig::filePath(), QSettings::IniFormat);
    config.setValue("Trust/CABundle", QStringLiteral(QUILLARY_DEV_CERT_DIR) + QLatin1String("/ca.cert.pem"));
    config.sync();
    Logging::instance().init(TestEnv::root() + QLatin1String("/log"), INFO);
    MsgUtil::setDefaultSetupResPath(L"en-US");
    CModule::setAllowedFolders(m_manager.setupPath);
    CModule::setRetryDelayMs(1);
    const QString lib = m_setup + QLatin1String("/Setup/Zel.so");
    QDir().mkpath(m_setup + QLatin1String("/Setup"));
    // QFile::copy does not overwrite, so a leftover library would fail the copy below, and a
    // leftover signature would spoil the unsigned step.
    QFile::remove(lib);
    QFile::remove(lib + QLatin1String(".p7s"));
    const QString built = TestEnv::binDir() + QLatin1String("/Zel.so");
    ASSERT_TRUE(QFile::copy(built, lib));
    CProduct p(L"PREREQ", &m_manager, m_reader->reader());
    ASSERT_TRUE(p.Initialize()) << p.lastInitStep();
    wchar_t buffer[64];
    // The size goes in as the buffer's capacity in characters and comes back as a length, so it is
    // set again before the later calls.
    unsigned size = 64;
    EXPECT_FALSE(p.GetZel(buffer, size)) << "no configuration yet";
    EXPECT_EQ(size, 0u);

    ASSERT_TRUE(TestEnv::writeFile(m_setup + QLatin1String("/prereq/Zelconfig.xml"),
                                   "<Zel><Id mr=\"MR-PREREQ-1\">ZEL-PREREQ-1</Id></Zel>"));
    {
        MessageSink sink;
        size = 64;
        EXPECT_TRUE(p.GetZel(buffer, size)) << "an unsigned library is not loaded: no identifier";
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(std::wstring(buffer), L"");
    }
    // The same product object is asked again, so the earlier refusal must not be remembered.
    ASSERT_TRUE(QFile::copy(built + QLatin1String(".p7s"), lib + QLatin1String(".p7s")));
    size = 64;
    ASSERT_TRUE(p.GetZel(buffer, size));
    EXPECT_EQ(std::wstring(buffer), L"MR-PREREQ-1");
    EXPECT_EQ(size, 11u);
    // The identifier has 11 characters and needs 12 with its terminator; the failed call reports
    // that needed capacity.
    size = 11;
    EXPECT_FALSE(p.GetZel(buffer, size)) << "no room for the closing zero";
    EXPECT_EQ(size, 12u);
    m_manager.mode = 2;
    m_manager.sourceRoot = ws(m_setup + QLatin1String("/media/"));
    size = 64;
    EXPECT_FALSE(p.GetZel(buffer, size)) << "maintenance looks in the ZEL folder beside the source";
}

// Shared components are listed from the registry once each, however their
// relations loop.
TEST_F(CProductMediaTest, SharedComponentRelationsAreWalkedOnce)
{
    const std::wstring base = L"SOFTWARE\\Melverin\\Installer\\SharedComponents";
    const std::wstring product = L"{0A11F0C1-0001-4000-8000-000000000001}";
    const std::wstring a = L"{0A11F0C1-00AA-4000-8000-000000000001}";
    const std::wstring b = L"{0A11F0C1-00BB-4000-8000-000000000001}";
    const std::wstring shared = L"{0A11F0C1-00CC-4000-8000-000000000001}";
    CProduct p(L"MAIN", &m_manager, m_reader->reader());
    std::vector<std::wstring> out;
    EXPECT_FALSE(p.GetSharedComponents(out, product)) << "no shared-components key";
    CRegistry reg;
    // Writes one "key is used by name" relation. Create and SetStringValue report success as 0,
    // but Open reports it as 1.
    auto value = [&](const std::wstring& key, const std::wstring& name) {
        ASSERT_EQ(reg.Create(HKEY_LOCAL_MACHINE, (base + L"\\" + key).c_str(), KEY_ALL_ACCESS), 0u);
        ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, (base + L"\\" + key).c_str(), KEY_ALL_ACCESS), 1);
        ASSERT_EQ(reg.SetStringValue(name.c_str(), L"1"), 0u);
        reg.Close();
    };
    // a is used by the product alone, b by a alone, and the product's own
    // key names b: a -> b -> product -> a ... loops.
    value(a, product);
    value(b, a);
    value(product, b);
    // Used by the product and another: left alone.
    value(shared, product);
    value(shared, L"{0A11F0C1-00DD-4000-8000-000000000001}");
    // The walk takes a, whose sole user is the product, then b, whose sole user is a. The
    // product's own key leads back to the start and adds nothing.
    ASSERT_TRUE(p.GetSharedComponents(out, product));
    EXPECT_EQ(out, (std::vector<std::wstring>{a, b}));
}

}  // namespace
