#include "AppSettings.h"
#include "process/ProcessLauncher.h"
#include "process/ProgramFile.h"
#include "MvQuillaryInfo.h"
#include "MvQuillaryUtil.h"
#include "TestEnv.h"
#include "roots/KnownFolders.h"
#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>

// Reaches the private constructor and steps, so each test can open its own
// file instead of the process-wide one.
struct AppSettingsTestAccess {
    static std::unique_ptr<AppSettings> open(const QString& path) {
        return std::unique_ptr<AppSettings>(new AppSettings(path));
    }
    static std::unique_ptr<AppSettings> openInitialized(const QString& path) {
        std::unique_ptr<AppSettings> settings = open(path);
        settings->initialize();
        return settings;
    }
};

namespace {

QString settingsPath() { return TestEnv::root() + "/settings/Melverin Quillary.ini"; }

// The value exactly as stored in the file, without unprotecting.
QVariant rawValue(const QString& path, const QString& key) { return QSettings(path, QSettings::IniFormat).value(key); }

TestEnv::ProcessResult runProbe(const QStringList& args, const QString& program = TestEnv::binDir() + "/AppSettingsProbe") {
    TestEnv::ProcessResult result = TestEnv::run(program, args);
    EXPECT_TRUE(result.finished && result.exitCode == 0) << result.err.toStdString();
    return result;
}

// Starts each test without a settings or import file, also when all tests
// share one process.
class AppSettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(settingsPath());
        QFile::remove(MvQuillaryUtil::getImportSettingsPath());
        QFile::remove(MvQuillaryUtil::getUserImportRecordPath());
    }
};

TEST(AppSettingsLocale, SupportedNamesOrEnUs) {
    EXPECT_EQ(AppSettings::supportedLocales().size(), 15);
    EXPECT_EQ(AppSettings::supportedLocale("fr_FR"), "fr_FR");
    EXPECT_EQ(AppSettings::supportedLocale("PT_br"), "pt_BR");
    EXPECT_EQ(AppSettings::supportedLocale("en_GB"), "en_US");
    EXPECT_EQ(AppSettings::supportedLocale("C"), "en_US");
    EXPECT_EQ(AppSettings::supportedLocale(""), "en_US");
}

TEST(AppSettingsLocale, SystemLocaleReplacesStoredValueAtFirstUse) {
    const QString file = KnownFolders::userAppData() + "/Melverin/Melverin Quillary.ini";
    ASSERT_TRUE(TestEnv::writeFile(file, "[General]\nLocale=de_DE\n"));
    qputenv("LC_ALL", "fr_FR.UTF-8");
    TestEnv::ProcessResult result = runProbe({"get", "Locale", "path"});
    EXPECT_EQ(result.out, "Locale=fr_FR\npath=" + file.toUtf8() + "\n");

    qputenv("LC_ALL", "en_GB.UTF-8");
    result = runProbe({"get", "Locale"});
    EXPECT_EQ(result.out, "Locale=en_US\n");
    qunsetenv("LC_ALL");
}

TEST(AppSettingsVersion, ComesFromUpdateIniBesideTheProgram) {
    const QString folder = TestEnv::root() + "/opt/app";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString probe = folder + "/AppSettingsProbe";
    ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/AppSettingsProbe", probe));
    TestEnv::ProcessResult result = runProbe({"version", "get", "Version"}, probe);
    EXPECT_EQ(result.out, "version=\nVersion=\n");  // no update.ini: empty

    ASSERT_TRUE(TestEnv::writeFile(folder + "/update.ini", "[Update]\nversion=7.0.8.12\n"));
    result = runProbe({"version", "get", "Version"}, probe);
    EXPECT_EQ(result.out, "version=7.0.8.12\nVersion=7.0.8.12\n");
}

TEST(AppSettingsInstance, IsOneObjectOnTheUserFile) {
    EXPECT_EQ(AppSettings::_appSettings, nullptr);
    AppSettings* settings = AppSettings::instance();
    EXPECT_EQ(AppSettings::_appSettings, settings);
    EXPECT_EQ(settings->fileName(), KnownFolders::userAppData() + "/Melverin/Melverin Quillary.ini");
    EXPECT_EQ(AppSettings::instance(), settings);
    EXPECT_EQ(settings->value(AppSettings::LoggingLevel).toInt(), 2);

    // Another process's change is seen at the next instance() call.
    runProbe({"set", "LogSourceInfo", "true"});
    EXPECT_EQ(AppSettings::instance()->value(AppSettings::LogSourceInfo).toString(), "true");
}

struct LevelCase {
    const char* name;
    const char* stored;  // nullptr: no "LoggingLevel" in the file
    QVariant expectedRaw;
    int expectedLevel;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class AppSettingsLoggingLevel : public AppSettingsFiles, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(AppSettingsLoggingLevel, IsRepairedAtInitialisation) {
    const LevelCase& c = GetParam();
    QByteArray content = "[General]\nLocale=xx\n";
    if (c.stored) content += QByteArray("LoggingLevel=") + c.stored + "\n";
    ASSERT_TRUE(TestEnv::writeFile(settingsPath(), content));
    std::unique_ptr<AppSettings> settings = AppSettingsTestAccess::openInitialized(settingsPath());
    EXPECT_EQ(rawValue(settingsPath(), AppSettings::LoggingLevel).toString(), c.expectedRaw.toString());
    EXPECT_EQ(settings->value(AppSettings::LoggingLevel).toString().toInt(), c.expectedLevel);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppSettingsLoggingLevel,
                         ::testing::Values(LevelCase{"Absent", nullptr, "2", 2}, LevelCase{"MinusOne", "-1", "2", 2},
                                           LevelCase{"Six", "6", "2", 2}, LevelCase{"Nine", "9", "2", 2},
                                           LevelCase{"Zero", "0", "0", 0}, LevelCase{"Five", "5", "5", 5},
                                           LevelCase{"Three", "3", "3", 3},
                                           LevelCase{"TextStaysAndReadsAsZero", "verbose", "verbose", 0}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

class AppSettingsProtectedKeys : public AppSettingsFiles {
protected:
    void SetUp() override {
        AppSettingsFiles::SetUp();
        settings = AppSettingsTestAccess::open(settingsPath());
    }
    std::unique_ptr<AppSettings> settings;
};

TEST_F(AppSettingsProtectedKeys, KeysEndingWithProxyCredentialsAreStoredProtected) {
    const QString perUser = QStringLiteral("Proxy/User%1.ProxyPassword").arg("CORP-jdoe");
    for (const QString& key : {AppSettings::ProxyPassword, AppSettings::ProxyUsername, perUser,
                               QStringLiteral("Proxy/CORP-jdoe.ProxyUsername")}) {
        SCOPED_TRACE(key.toStdString());
        settings->setValue(key, QString::fromUtf8("s3cr\xc3\xa9t"));
        const QString stored = rawValue(settingsPath(), key).toString();
        EXPECT_FALSE(stored.isEmpty());
        EXPECT_FALSE(stored.contains("s3cr"));
        EXPECT_FALSE(TestEnv::readFile(settingsPath()).contains("s3cr"));
        EXPECT_EQ(QByteArray::fromBase64(stored.toLatin1()).toBase64(), stored.toLatin1());
        EXPECT_EQ(settings->value(key).toString(), QString::fromUtf8("s3cr\xc3\xa9t"));

        settings->setValue(key, QString::fromUtf8("s3cr\xc3\xa9t"));
        EXPECT_NE(rawValue(settingsPath(), key).toString(), stored);  // every blob differs
    }
    // Only the ending counts, and case-sensitively.
    settings->setValue("Proxy/proxypassword", "plain");
    EXPECT_EQ(rawValue(settingsPath(), "Proxy/proxypassword").toString(), "plain");
}

TEST_F(AppSettingsProtectedKeys, EmptyTextStaysEmptyWithoutUnprotecting) {
    settings->setValue(AppSettings::ProxyPassword, QString());
    EXPECT_TRUE(rawValue(settingsPath(), AppSettings::ProxyPassword).isValid());
    EXPECT_EQ(rawValue(settingsPath(), AppSettings::ProxyPassword).toString(), "");
    const QVariant read = settings->value(AppSettings::ProxyPassword, "default");
    EXPECT_TRUE(read.isValid());
    EXPECT_EQ(read.toString(), "");
}

TEST_F(AppSettingsProtectedKeys, UnreadableValuesAndPlainDefaultsReadEmpty) {
    settings->QSettings::setValue(AppSettings::ProxyPassword, "bm90IGEgYmxvYg==");
    settings->sync();
    EXPECT_EQ(settings->value(AppSettings::ProxyPassword).toString(), "");
    EXPECT_EQ(settings->value(AppSettings::ProxyUsername, "not protected").toString(), "");
    EXPECT_EQ(settings->value("Proxy/ProxyHost", "proxy.example").toString(), "proxy.example");
}

TEST_F(AppSettingsProtectedKeys, WrittenAtOnce) {
    settings->setValue(AppSettings::LogSourceInfo, "true");
    EXPECT_TRUE(TestEnv::readFile(settingsPath()).contains("LogSourceInfo=true"));
}

class AppSettingsImport : public AppSettingsFiles {
protected:
    QString importPath = MvQuillaryUtil::getImportSettingsPath();
    QString user = MvQuillaryUtil::getUserName();
};

TEST_F(AppSettingsImport, ValidLevelIsImportedAndUserRecorded) {
    ASSERT_TRUE(TestEnv::writeFile(importPath, "[General]\nLoggingLevel=4\nCustom=de_DE\n"));
    std::unique_ptr<AppSettings> settings = AppSettingsTestAccess::openInitialized(settingsPath());
    EXPECT_EQ(rawValue(settingsPath(), AppSettings::LoggingLevel).toInt(), 4);
    EXPECT_FALSE(TestEnv::readFile(settingsPath()).contains("Custom"));  // only the level is imported
    EXPECT_EQ(rawValue(importPath, "UserSettings/" + user).toString(), QDir::toNativeSeparators(settingsPath()));
    EXPECT_EQ(rawValue(importPath, AppSettings::LoggingLevel).toInt(), 4);
    EXPECT_FALSE(MvQuillaryUtil::NeedImportSettings());
}

TEST_F(AppSettingsImport, OutOfRangeLevelIsNotImported) {
    ASSERT_TRUE(TestEnv::writeFile(importPath, "LoggingLevel=7\n"));
    ASSERT_TRUE(TestEnv::writeFile(settingsPath(), "LoggingLevel=1\n"));
    AppSettingsTestAccess::openInitialized(settingsPath());
    EXPECT_EQ(rawValue(settingsPath(), AppSettings::LoggingLevel).toInt(), 1);
    EXPECT_FALSE(MvQuillaryUtil::NeedImportSettings());  // recorded all the same
}

TEST_F(AppSettingsImport, MissingImportFileIsCreatedWithTheUserOnly) {
    ASSERT_FALSE(QFileInfo::exists(importPath));
    AppSettingsTestAccess::openInitialized(settingsPath());
    QSettings import(importPath, QSettings::IniFormat);
    EXPECT_EQ(import.allKeys(), QStringList{"UserSettings/" + user});
}

TEST_F(AppSettingsImport, ListedUserImportsNothingAndLeavesFileUntouched) {
    const QByteArray content = "[General]\nLoggingLevel=4\n[UserSettings]\n" + user.toUtf8() + "=/elsewhere.ini\n";
    ASSERT_TRUE(TestEnv::writeFile(importPath, content));
    const QDateTime before = QFileInfo(importPath).lastModified();
    AppSettingsTestAccess::openInitialized(settingsPath());
    EXPECT_EQ(rawValue(settingsPath(), AppSettings::LoggingLevel).toInt(), 2);
    EXPECT_EQ(TestEnv::readFile(importPath), content);
    EXPECT_EQ(QFileInfo(importPath).lastModified(), before);
}

TEST_F(AppSettingsImport, TheUsersOwnRecordEndsTheImport) {
    ASSERT_TRUE(TestEnv::writeFile(importPath, "[General]\nLoggingLevel=4\n"));
    AppSettingsTestAccess::openInitialized(settingsPath());
    EXPECT_EQ(rawValue(MvQuillaryUtil::getUserImportRecordPath(), "UserSettings/" + user).toString(),
              QDir::toNativeSeparators(settingsPath()));
    // The machine-wide list lost (or never writable): the user's own record still counts.
    ASSERT_TRUE(TestEnv::writeFile(importPath, "[General]\nLoggingLevel=4\n"));
    EXPECT_FALSE(MvQuillaryUtil::NeedImportSettings());
    ASSERT_TRUE(TestEnv::writeFile(settingsPath(), "LoggingLevel=1\n"));
    AppSettingsTestAccess::openInitialized(settingsPath());
    EXPECT_EQ(rawValue(settingsPath(), AppSettings::LoggingLevel).toInt(), 1);
}

namespace {

// Runs the settings probe as nobody with a home of nobody's own; false when
// it could not run. out receives what it printed.
bool runProbeAsNobody(const QString& home, const QStringList& args, QByteArray& out) {
    UserAccount nobody;
    int error = 0;
    if (!UserAccount::lookup(65534, nobody, error)) return false;
    nobody.home = home;
    ProgramFile probe;
    if (!probe.open(TestEnv::binDir() + "/AppSettingsProbe", error)) return false;
    const int output = ::memfd_create("probe", MFD_CLOEXEC);
    ProcessLauncher::Options options;
    options.standardOutput = output;
    options.timeoutMs = 60000;
    options.extraEnvironment << "QUILLARY_ROOT=" + QFile::encodeName(TestEnv::root()) << "LC_ALL=C";
    const ProcessLauncher::Result result = ProcessLauncher::run(probe, args, &nobody, options);
    char buffer[4096];
    const ssize_t n = ::pread(output, buffer, sizeof(buffer), 0);
    ::close(output);
    out = n > 0 ? QByteArray(buffer, n) : QByteArray();
    return result.started && !result.signaled && result.exitCode == 0;
}

}  // namespace

TEST_F(AppSettingsImport, AnotherAccountImportsOnceAndKeepsItsOwnLevel) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the settings as the second account nobody";
    // The import file is the machine's (root's, mode 0644): nobody cannot write it.
    ::chmod(QFile::encodeName(TestEnv::root()).constData(), 0711);
    ::chmod(QFile::encodeName(QFileInfo(TestEnv::root()).absolutePath()).constData(), 0711);
    ASSERT_TRUE(TestEnv::writeFile(importPath, "[General]\nLoggingLevel=4\n"));
    ::chmod(QFile::encodeName(importPath).constData(), 0644);
    const QString home = TestEnv::root() + "/home-nobody";
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);

    QByteArray out;
    ASSERT_TRUE(runProbeAsNobody(home, {"get", "LoggingLevel", "set", "LoggingLevel", "1"}, out)) << out.constData();
    EXPECT_EQ(out, "LoggingLevel=4\n");  // imported at the first start
    ASSERT_TRUE(runProbeAsNobody(home, {"get", "LoggingLevel"}, out)) << out.constData();
    EXPECT_EQ(out, "LoggingLevel=1\n");  // the user's own choice stays
    EXPECT_EQ(TestEnv::readFile(importPath), "[General]\nLoggingLevel=4\n");
    const QString record = home + "/.config/Melverin/ImportedSettings.ini";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
}

using AppSettingsDamagedFile = AppSettingsFiles;

TEST_F(AppSettingsDamagedFile, GarbageGivesDefaultsWithoutCrashing) {
    QByteArray garbage(8192, '\0');
    QRandomGenerator generator(1234);
    for (char& byte : garbage) byte = static_cast<char>(generator.bounded(256));
    garbage.prepend("[Proxy\n\xff\xfe=\n=\"\"\"\n@Variant(\\0\\0\\0\\x7f\\0\\0)\nLoggingLevel=@ByteArray(\n");
    ASSERT_TRUE(TestEnv::writeFile(settingsPath(), garbage));
    ASSERT_TRUE(TestEnv::writeFile(MvQuillaryUtil::getImportSettingsPath(), garbage));

    std::unique_ptr<AppSettings> settings = AppSettingsTestAccess::openInitialized(settingsPath());
    const int level = settings->value(AppSettings::LoggingLevel).toString().toInt();
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 5);
    EXPECT_FALSE(settings->getLocale().isEmpty());
    EXPECT_EQ(settings->value(AppSettings::ProxyPassword).toString(), "");
    settings->setValue(AppSettings::ProxyPassword, "pw");
    EXPECT_EQ(settings->value(AppSettings::ProxyPassword).toString(), "pw");
}

}  // namespace
