#include "ProductTestSupport.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msidb/MsiDbUtil.h"
#include "msidb/PackageCache.h"
#include "roots/KnownFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

namespace {

// Counts the probe's readings of a file: a wrapper that notes every request
// the probe is sent and hands it on to the real probe.
class CountingProbe {
public:
    CountingProbe()
        : m_log(TestEnv::root() + QLatin1String("/probe-requests.bin")), m_script(TestEnv::root() + QLatin1String("/counting-probe.sh"))
    {
        QFile::remove(m_log);
        TestEnv::writeFile(m_script, QStringLiteral("#!/bin/sh\ntee -a '%1' | '%2' \"$@\"\n")
                                         .arg(m_log, KnownFolders::applicationFolder() + QLatin1String("/quillary-msi-probe"))
                                         .toUtf8());
        QFile::setPermissions(m_script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("QUILLARY_MSI_PROBE", m_script.toLocal8Bit());
    }
    ~CountingProbe() { qunsetenv("QUILLARY_MSI_PROBE"); }
    // The requests for the file at path sent so far.
    int readings(const QString& path) const
    {
        const QByteArray name = QFile::encodeName(path);
        QFile f(m_log);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count(QByteArray::number(name.size()) + '\n' + name)) : 0;
    }

private:
    QString m_log, m_script;
};

std::wstring property(const std::wstring& package, const wchar_t* name)
{
    MsiHandle db = 0;
    if (PackageCache::openReadOnly(package, db) != 0) return L"<no open>";
    const std::wstring value = GetDatabaseProperty(db, name);
    MsiRecord::closeHandle(db);
    return value;
}

}  // namespace

// A package file is probed once while it stays unchanged, and within a
// session opened once, however often it is read; a changed or replaced file
// is probed and opened afresh, a damaged replacement refused; without a
// session no database is kept.
TEST(PackageCacheTest, APackageIsProbedOnceAndOpenedOncePerSessionWhileItIsUnchanged)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    CountingProbe probe;
    const QString copy = TestEnv::root() + QLatin1String("/cached.msi");
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(fixtureFolder() + QLatin1String("/main/main.msi"), copy));
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::wstring path = copy.toStdWString();

    // No session: no database is kept, the probe's reading is.
    EXPECT_EQ(property(path, L"SHAREDPROP"), L"from-package");
    EXPECT_EQ(property(path, L"SHAREDPROP"), L"from-package");
    EXPECT_EQ(probe.readings(copy), 1);
    EXPECT_EQ(PackageCache::size(), 0);

    {
        PackageCache::Session session;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(property(path, L"SHAREDPROP"), L"from-package");
        EXPECT_EQ(GetPackageProperty(path, L"ProductVersion"), L"2.0.1.0");
        EXPECT_EQ(probe.readings(copy), 1);
        EXPECT_EQ(PackageCache::size(), 1);

        // Changed in place: read afresh.
        QThread::msleep(20);
        ASSERT_EQ(TestEnv::run(QStringLiteral("msibuild"),
                               {copy, QStringLiteral("-q"),
                                QStringLiteral("UPDATE `Property` SET `Value`='changed' WHERE `Property`='SHAREDPROP'")})
                      .exitCode,
                  0);
        EXPECT_EQ(property(path, L"SHAREDPROP"), L"changed");
        EXPECT_EQ(probe.readings(copy), 2);
        EXPECT_EQ(PackageCache::size(), 1);

        // Replaced by a damaged file: the probe refuses it, nothing old is handed out.
        const QString damaged = copy + QLatin1String(".new");
        TestEnv::writeFile(damaged, QByteArray(4096, '\x5a'));
        ASSERT_TRUE(::rename(QFile::encodeName(damaged).constData(), QFile::encodeName(copy).constData()) == 0);
        EXPECT_EQ(property(path, L"SHAREDPROP"), L"<no open>");
        EXPECT_EQ(PackageCache::size(), 0);

        // A path that names no file is no open either.
        EXPECT_EQ(property(path + L".none", L"SHAREDPROP"), L"<no open>");
    }
    EXPECT_EQ(PackageCache::size(), 0);
}

// The same file under another name (a link; the setup's /proc name of a
// descriptor it holds) is the database already read: no second probe or
// parse, and a session on the handle takes the folder of the name it was
// asked for as its source.
TEST(PackageCacheTest, AFileKeptUnderAnotherNameIsSharedAndNamesThePathItWasAskedFor)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    CountingProbe probe;
    const QString first = TestEnv::root() + QLatin1String("/named-a/package.msi");
    const QString second = TestEnv::root() + QLatin1String("/named-b/other.msi");
    for (const QString& f : {first, second}) {
        QDir(QFileInfo(f).absolutePath()).removeRecursively();
        QDir().mkpath(QFileInfo(f).absolutePath());
    }
    ASSERT_TRUE(QFile::copy(fixtureFolder() + QLatin1String("/main/main.msi"), first));
    QFile::setPermissions(first, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);

    PackageCache::Session session;
    EXPECT_EQ(property(first.toStdWString(), L"SHAREDPROP"), L"from-package");
    MsiHandle db = 0;
    ASSERT_EQ(PackageCache::openReadOnly(second.toStdWString(), db), 0u);
    EXPECT_EQ(PackageCache::size(), 1);
    EXPECT_EQ(probe.readings(first) + probe.readings(second), 1);
    MsiHandle context = 0;
    ASSERT_EQ(MsiSession::openPackage(MsiDatabase::handleName(db), context), 0u);
    EXPECT_EQ(MsiSession::property(context, QStringLiteral("SourceDir")), QFileInfo(second).absolutePath() + QLatin1Char('/'));
    MsiSession::close(context);
    MsiRecord::closeHandle(db);

    // Rewritten through the other name: that name is read afresh, the first
    // still names the file read before.
    QThread::msleep(20);
    ASSERT_EQ(TestEnv::run(QStringLiteral("msibuild"),
                           {second, QStringLiteral("-q"), QStringLiteral("UPDATE `Property` SET `Value`='changed' WHERE `Property`='SHAREDPROP'")})
                  .exitCode,
              0);
    EXPECT_EQ(property(second.toStdWString(), L"SHAREDPROP"), L"changed");
    EXPECT_EQ(property(first.toStdWString(), L"SHAREDPROP"), L"from-package") << "a link replaced by a new file leaves the other name's file";
}
