/*
 * Opens installer sessions through the process-wide CMsiContext and checks which one is current
 * after each open and close. Opening a package, an installed product's code or a caller's database
 * makes its session current and puts the previous one on the stack; DeleteMsiContext steps back to
 * it. StackSize counts the waiting entries, not the current session. The context is shared by the
 * tests, so the fixture's teardown empties it and compares the number of open handles with the
 * number at the start.
 */
#include "msi/CMsiContext.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiSession.h"
#include "msi/tests/MsiHostilePackage.h"
#include "msi/tests/MsiSessionPackage.h"
#include "msidb/MsiDbUtil.h"
#include "profileini/ProfileIni.h"

#include "MessageSink.h"
#include "TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

class CMsiContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MsgUtil::setDefaultSetupResPath(L"en-US");
        QFile::remove(MsiProductStore::storeFile());  // no installed products left by another test
        // Taken before the packages are built, so a handle that the builder leaves open also
        // counts as a leak.
        m_openBefore = MsiHandleTable::instance().openCount();
        for (int i = 0; i < 4; ++i) {
            QString error;
            m_packages << MsiSessionPackage::build(TestEnv::root() + QStringLiteral("/pkg%1").arg(i), &error);
            // A fatal failure in SetUp skips the test body, so path() is not called on a short
            // list; TearDown still runs.
            ASSERT_FALSE(m_packages.last().isEmpty()) << error.toStdString();
        }
    }
    void TearDown() override
    {
        // The loop asks for both the session and the stack because DeleteAllMsiContexts can leave
        // no session and one waiting entry. Three waiting entries and a current session take four
        // rounds; the limit of 10 keeps a stack that does not shrink from hanging the run.
        CMsiContext& c = CMsiContext::Instance();
        // Close everything, the bottom entry of the stack included.
        for (int i = 0; i < 10 && (c.GetSession() || c.StackSize()); ++i) c.DeleteMsiContext(true);
        EXPECT_EQ(c.StackSize(), 0u);
        EXPECT_EQ(MsiHandleTable::instance().openCount(), m_openBefore) << "handles leaked";
        MsgUtil::resetForTests();
    }
    // Returns a temporary, so path(i).c_str() is valid only until the end of the full expression,
    // long enough for the call it is passed to.
    std::wstring path(int i) const { return m_packages[i].toStdWString(); }

    QStringList m_packages;
    int m_openBefore = 0;
};

// Opens packages 0, 1, 2 and 2 again, which brings the stack to 0, 1, 2 and 3 entries, then undoes
// them one at a time. The database handles saved on the way up identify which entry is current on
// the way down.
TEST_F(CMsiContextTest, TheStackHoldsAcrossThreeDatabases)
{
    CMsiContext& c = CMsiContext::Instance();
    MessageSink sink;
    const MsiHandle s0 = c.GetPackageContext(path(0).c_str());
    ASSERT_NE(s0, 0u);
    const MsiHandle db0 = c.GetDatabase();
    // A session opened from a path is keyed by "#" and the decimal database handle: handle 12
    // would give "#12".
    EXPECT_EQ(c.GetKey(), L"#" + std::to_wstring(db0));
    EXPECT_TRUE(c.EvaluateCondition(L""));
    // In installer conditions >< means "contains", so the test does not depend on the full target
    // folder.
    EXPECT_TRUE(c.EvaluateCondition(L"ProductName = \"Demo Product\" AND TARGETDIR >< \"_MSISETUP_\""));
    // A condition that cannot be parsed is false, and no message is raised for it: the sink is
    // still empty at the end.
    EXPECT_FALSE(c.EvaluateCondition(L"((("));

    ASSERT_NE(c.GetPackageContext(path(1).c_str()), 0u);
    const MsiHandle db1 = c.GetDatabase();
    ASSERT_NE(c.GetPackageContext(path(2).c_str()), 0u);
    const MsiHandle db2 = c.GetDatabase();
    EXPECT_EQ(c.StackSize(), 2u);
    EXPECT_NE(db2, db1);
    // The same path again is a new database: the key is never the path.
    ASSERT_NE(c.GetPackageContext(path(2).c_str()), 0u);
    EXPECT_NE(c.GetDatabase(), db2);
    EXPECT_EQ(c.StackSize(), 3u);

    c.DeleteMsiContext(false);  // a session is open: nothing happens
    EXPECT_EQ(c.StackSize(), 3u);
    c.DeleteMsiContext(true);
    EXPECT_EQ(c.GetDatabase(), db2);
    c.DeleteMsiContext(true);
    EXPECT_EQ(c.GetDatabase(), db1);
    EXPECT_NE(c.GetSession(), 0u);
    EXPECT_TRUE(c.EvaluateCondition(L"GREETING = \"Hello Demo Product\""));  // prepared again
    c.DeleteMsiContext(true);
    EXPECT_EQ(c.GetDatabase(), db0);
    EXPECT_EQ(c.StackSize(), 0u);
    c.DeleteMsiContext(true);
    EXPECT_EQ(c.GetSession(), 0u);
    EXPECT_TRUE(sink.received().empty()) << QString::fromStdWString(sink.lastText()).toStdString();
}

// Four opens leave three waiting entries. DeleteAllMsiContexts closes the session and drops all
// but the lowest entry, so the stack goes from 3 to 1 with nothing current.
// DeleteMsiContext(false) acts only in that state, when no session is open.
TEST_F(CMsiContextTest, DeleteAllKeepsTheBottomOfTheStack)
{
    CMsiContext& c = CMsiContext::Instance();
    for (int i = 0; i < 4; ++i) ASSERT_NE(c.GetPackageContext(path(i).c_str()), 0u);
    EXPECT_EQ(c.StackSize(), 3u);
    c.DeleteAllMsiContexts();
    EXPECT_EQ(c.GetSession(), 0u);
    EXPECT_EQ(c.StackSize(), 1u);
    c.DeleteAllMsiContexts();  // no session: nothing changes
    EXPECT_EQ(c.StackSize(), 1u);
    c.DeleteMsiContext(false);  // reopens the bottom entry
    EXPECT_NE(c.GetSession(), 0u);
    EXPECT_EQ(c.StackSize(), 0u);
}

TEST_F(CMsiContextTest, AFailedPreparationReturnsToThePreviousSession)
{
    CMsiContext& c = CMsiContext::Instance();
    MessageSink sink;
    // The plain demo package can be opened as a database but lacks the MlvnExecuteSequence that
    // preparation runs, so the failure comes after the open.
    const QString plain = MsiTestPackage::buildDemo(TestEnv::root() + QLatin1String("/plain"));
    ASSERT_FALSE(plain.isEmpty());
    ASSERT_NE(c.GetPackageContext(path(0).c_str()), 0u);
    const MsiHandle db0 = c.GetDatabase();

    EXPECT_EQ(c.GetPackageContext(plain.toStdWString().c_str()), 0u);
    // Exactly one message: going back to the previous session adds none of its own.
    ASSERT_EQ(sink.received().size(), 1u);
    // Position 0 means the text starts this way. The handle after "#" differs from run to run, so
    // only the text around it is compared.
    EXPECT_EQ(sink.lastText().find(L"The installer sequence of #"), 0u) << "the session's key is named";
    EXPECT_NE(sink.lastText().find(L"could not be run: the package has no MlvnExecuteSequence"), std::wstring::npos)
        << QString::fromStdWString(sink.lastText()).toStdString();
    // Never handed out, and the previous package is current again.
    EXPECT_EQ(c.GetDatabase(), db0);
    EXPECT_NE(c.GetSession(), 0u);
    EXPECT_EQ(c.StackSize(), 0u);
    EXPECT_TRUE(c.EvaluateCondition(L"GREETING"));

    // A database of the caller that cannot be prepared: the same.
    MsiHandle plainDb = 0;
    // The caller opened this handle and keeps it: the failed call must leave it open, and the test
    // closes it itself or the teardown would count a leak.
    ASSERT_EQ(MsiDatabase::open(plain, MsiDatabase::OpenMode::ReadOnly, plainDb), MsiResult::Success);
    EXPECT_EQ(c.GetDatabaseContext(plainDb), 0u);
    EXPECT_EQ(c.GetDatabase(), db0);
    EXPECT_TRUE(MsiDatabase::isDatabase(plainDb));
    MsiHandleTable::instance().close(plainDb);

    EXPECT_EQ(c.GetPackageContext(L"/no/such/package.msi"), 0u);
    EXPECT_EQ(c.GetDatabase(), db0);
    EXPECT_EQ(c.GetPackageContext(nullptr), 0u);
    EXPECT_EQ(c.GetDatabaseContext(0), 0u);
}

// A package whose actions keep doubling a property fails its preparation
// with the installer's error and a message that names the failed sequence.
TEST_F(CMsiContextTest, AHostilePackageFailsItsSequence)
{
    QString error;
    const QString msi = MsiHostilePackage::build(TestEnv::root() + QLatin1String("/hostile"), 64, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    auto prepare = [&] {
        // The sink is local to the lambda and declared before the open, so it holds the messages
        // of this attempt alone.
        MessageSink sink;
        const bool refused = CMsiContext::Instance().GetPackageContext(msi.toStdWString().c_str()) == 0;
        // The order of the tests matters: back() is read only once the list is known to hold one
        // message.
        return refused && sink.received().size() == 1u && sink.received().back().id == 1627u &&
               sink.lastText().find(L"The installer sequence of #") != std::wstring::npos &&
               sink.lastText().find(L" failed.") != std::wstring::npos;
    };
    // The time limit turns a sequence that keeps growing its property into a failed test instead
    // of a stuck run.
    MSI_EXPECT_ENDS_WITHIN(30, prepare());
}

TEST_F(CMsiContextTest, InstalledProductsOpenByTheirCode)
{
    CMsiContext& c = CMsiContext::Instance();
    MessageSink sink;
    const QString code = QStringLiteral("{6A1D2B3C-4D5E-4F60-8172-93A4B5C6D7E8}");
    EXPECT_EQ(c.GetPackageContext(code.toStdWString().c_str()), 0u);  // not installed
    EXPECT_EQ(sink.received().size(), 1u);
    // The product store is an INI file with one section per product code: LocalPackage is the
    // cached package's path and Feature.Main the recorded state of feature Main.
    ASSERT_TRUE(ProfileIni::writeString(MsiProductStore::storeFile(), code, QStringLiteral("LocalPackage"), m_packages[3]));
    ASSERT_TRUE(ProfileIni::writeString(MsiProductStore::storeFile(), code, QStringLiteral("Feature.Main"), QStringLiteral("3")));

    ASSERT_NE(c.GetPackageContext(path(0).c_str()), 0u);
    const MsiHandle session = c.GetPackageContext(code.toStdWString().c_str());
    ASSERT_NE(session, 0u);
    EXPECT_EQ(c.GetKey(), code.toStdWString());
    EXPECT_EQ(c.StackSize(), 1u);
    // !Main is the installed state of the feature, here the 3 written to the store above.
    EXPECT_TRUE(c.EvaluateCondition(L"Installed AND !Main = 3"));
    // Asked again (in any case): the same session, nothing run again.
    EXPECT_EQ(c.GetPackageContext(code.toLower().toStdWString().c_str()), session);
    EXPECT_EQ(c.StackSize(), 1u);

    // A database of the caller: asked twice, one session.
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_packages[1], MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    const MsiHandle s = c.GetDatabaseContext(db);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(c.GetDatabaseContext(db), s);
    EXPECT_EQ(c.StackSize(), 2u);
    c.DeleteMsiContext(true);  // back to the product; the caller's database stays open
    // The product's session was keyed by its code, but after the step back its key is "#" and the
    // database handle. Code that compares GetKey with a product code must allow for this.
    EXPECT_EQ(c.GetKey(), L"#" + std::to_wstring(c.GetDatabase()));
    EXPECT_TRUE(MsiDatabase::isDatabase(db));
    MsiHandleTable::instance().close(db);
}

TEST_F(CMsiContextTest, AnInstanceOfAMultiInstanceProductOpensOnACopyWithItsCode)
{
    CMsiContext& c = CMsiContext::Instance();
    MessageSink sink;
    const QString code = QStringLiteral("{AAAAAAAA-1111-2222-3333-444444444444}");
    ASSERT_TRUE(ProfileIni::writeString(MsiProductStore::storeFile(), code, QStringLiteral("LocalPackage"), m_packages[2]));
    // InstanceType 1 marks the product as one instance of a package whose own code differs. The
    // session then reports the instance's code, which is possible only on a changed copy.
    ASSERT_TRUE(ProfileIni::writeString(MsiProductStore::storeFile(), code, QStringLiteral("InstanceType"), QStringLiteral("1")));
    ASSERT_NE(c.GetPackageContext(code.toStdWString().c_str()), 0u);
    EXPECT_EQ(c.GetKey(), code.toStdWString());
    EXPECT_TRUE(c.EvaluateCondition(L"ProductCode = \"{AAAAAAAA-1111-2222-3333-444444444444}\""));
    // The cached package itself is unchanged.
    EXPECT_EQ(GetPackageProperty(path(2), L"ProductCode"), L"{6A1D2B3C-4D5E-4F60-8172-93A4B5C6D7E8}");

    const QString broken = QStringLiteral("{BBBBBBBB-1111-2222-3333-444444444444}");
    ASSERT_TRUE(ProfileIni::writeString(MsiProductStore::storeFile(), broken, QStringLiteral("LocalPackage"), QStringLiteral("/no/such.msi")));
    ASSERT_TRUE(ProfileIni::writeString(MsiProductStore::storeFile(), broken, QStringLiteral("InstanceType"), QStringLiteral("1")));
    EXPECT_EQ(c.GetPackageContext(broken.toStdWString().c_str()), 0u);
    EXPECT_EQ(c.GetKey(), code.toStdWString());  // the previous session stays current
    // The single message belongs to the broken product, so opening the working instance raised
    // none.
    EXPECT_EQ(sink.received().size(), 1u);
}

}  // namespace
