/*
 * Runs SettingManager against real files: tests put text into the settings file or a client INI,
 * open a manager, call it, and compare its answers with what is on disk. SettingsFile removes the
 * settings file and the proxy variables before a test, and the table-driven settings suites and
 * ClientIni build on it. Proxy detection stores its result through the main thread, so a test that
 * starts one has to pump events before it reads the proxy. The ownership tests also call
 * ClientIniAccess directly and need root, while the version and crash tests start helper programs.
 * Environment variables and the CommandLine instance belong to the whole process, so a change to
 * them lasts into later tests until it is undone.
 */
#include "SettingManager.h"

#include "ClientIniAccess.h"
#include "CommandLine.h"
#include "PeerIdentity.h"
#include "ProxyInfo.h"
#include "profileini/ProfileIni.h"
#include "roots/KnownFolders.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

// Stands outside the anonymous namespace because GoogleTest finds PrintTo by argument-dependent
// lookup in the namespace of the printed type, which is the global one for QString. Moved inside,
// it would no longer be picked.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
// Prints the type beside the text, so a failed comparison shows the difference between the number
// 17 and the text "17".
static void PrintTo(const QVariant& value, std::ostream* os) { *os << value.typeName() << '(' << value.toString().toStdString() << ')'; }

namespace {

// Has to name the same file the manager opens outside deployment mode; otherwise store() and
// stored() would work on a file the manager does not use.
QString settingsFile() { return KnownFolders::commonAppData() + "/Melverin/Melverin Quillary Service.ini"; }

// Writes keys straight into the settings file, as an administrator would.
void store(const QVariantMap& values) {
    // QSettings merges into what the file already holds, so keys from an earlier store() stay
    // unless they are named again.
    QSettings raw(settingsFile(), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it) raw.setValue(it.key(), it.value());
    // Puts the values on disk at this point, before the caller opens a manager or reads the file's
    // bytes.
    raw.sync();
}

// The text stored in the file, without unprotecting.
QString stored(const QString& key) { return QSettings(settingsFile(), QSettings::IniFormat).value(key).toString(); }
// Tells an absent key from one stored with empty text; stored() returns an empty string for both.
bool isStored(const QString& key) { return QSettings(settingsFile(), QSettings::IniFormat).contains(key); }

// Detection reads these variables, so one inherited from the shell or set by an earlier test would
// be stored as a user's proxy and change the expected type and host.
void clearProxyEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    // Only the environment: no desktop proxy settings of the machine interfere.
    setenv("PX_CONFIG_ORDER", "config_envvar", 1);
}

// Base of the tests that use the machine-wide settings file. They start without that file, so what
// a getter returns is its default unless the test stored something first.
class SettingsFile : public ::testing::Test {
protected:
    // A derived fixture that overrides this has to call it before it opens a manager, or the
    // manager would start from the previous test's settings.
    void SetUp() override {
        QFile::remove(settingsFile());
        clearProxyEnvironment();
    }
    // Makes a new manager on the same file with each call, so a second call reads a value back
    // through an object that did not store it.
    std::unique_ptr<SettingManager> open() { return std::make_unique<SettingManager>(false, nullptr); }
    // Lets the main thread store what a proxy detection (on its own thread) found.
    static void detectionEnds(const SettingManager& settings, const QString& user) {
        QElapsedTimer waited;
        waited.start();
        // The worker only posts its result; the main thread stores it while handling events.
        // Without the pumping below, isDetectingProxy() would stay true until the 60 second limit.
        while (settings.isDetectingProxy(user) && waited.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(5);
        }
        // A failed ASSERT leaves this helper only, not the calling test, which then goes on and
        // reports its own mismatches as well.
        ASSERT_FALSE(settings.isDetectingProxy(user));
    }
};

// ---- Values of the settings file: defaults and stored values

struct ValueCase {
    const char* name;
    // Written to the file before the manager opens. An empty map leaves the keys absent, so the
    // case checks the default.
    QVariantMap stored;
    // Returns text whatever the getter's type, which lets flags, numbers and addresses share one
    // table and one comparison.
    std::function<QString(const SettingManager&)> read;
    QString expected;
};
// Shows the case by its name in GoogleTest's output; without this the struct would be printed as
// raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

QString yesNo(bool value) { return value ? "yes" : "no"; }

class SettingValues : public SettingsFile, public ::testing::WithParamInterface<ValueCase> {};

// MaxDownloadsStored, for example, writes 7 under DownloadManager/MaxActiveDownloadCount, opens
// the manager and expects "7", while MaxDownloadsDefault stores nothing and expects "3" from the
// same getter.
TEST_P(SettingValues, ReadAsDocumented) {
    store(GetParam().stored);
    const auto settings = open();
    EXPECT_EQ(GetParam().read(*settings), GetParam().expected);
}

// Carries no port, because the expected addresses differ there: the app cast one has an explicit
// ":443" and the others built on this host have none. They are compared as exact text.
const QString kUpdates = "https://quillary-updates.melverin.example";

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingValues,
    ::testing::Values(
        ValueCase{"NoLoggingLevelIsNotVerbose", {}, [](auto& s) { return yesNo(s.isVerboseLogging()); }, "no"},
        ValueCase{"LoggingLevelZeroIsVerbose", {{"LoggingLevel", 0}}, [](auto& s) { return yesNo(s.isVerboseLogging()); }, "yes"},
        ValueCase{"AutoSelfUpdateOffByDefault", {}, [](auto& s) { return yesNo(s.isAutoSelfUpdate()); }, "no"},
        ValueCase{"AutoSelfUpdateUpperCaseIsOn", {{"AutoSelfUpdate", "TRUE"}}, [](auto& s) { return yesNo(s.isAutoSelfUpdate()); }, "yes"},
        ValueCase{"MaxDownloadsDefault", {}, [](auto& s) { return QString::number(s.getMaxActiveDownloadCount()); }, "3"},
        ValueCase{"MaxDownloadsStored", {{"DownloadManager/MaxActiveDownloadCount", 7}}, [](auto& s) { return QString::number(s.getMaxActiveDownloadCount()); }, "7"},
        ValueCase{"SwarmletOnByDefault", {}, [](auto& s) { return yesNo(s.useSwarmlet()); }, "yes"},
        ValueCase{"SwarmletZeroIsOff", {{"useSwarmlet", "0"}}, [](auto& s) { return yesNo(s.useSwarmlet()); }, "no"},
        ValueCase{"SwarmletNonNumberIsOff", {{"useSwarmlet", "on"}}, [](auto& s) { return yesNo(s.useSwarmlet()); }, "no"},
        ValueCase{"SamUrl", {}, [](auto& s) { return s.getSAMURL(false); }, kUpdates + "/appcast/services/appcastService/sam/v5"},
        ValueCase{"SamAdminUrl", {}, [](auto& s) { return s.getSAMURL(true); }, kUpdates + "/appcast/services/appcastService/admin/sam/v5"},
        ValueCase{"AppCastUrl", {}, [](auto& s) { return s.getAppCastURL(); }, kUpdates + ":443/appcast/services/appcastService/sds/v5"},
        ValueCase{"ClientStateUrl", {}, [](auto& s) { return s.getClientStateURL(); },
                  "https://quillary-status.melverin.example:443/status/services/statusService/v5"},
        ValueCase{"CuRequestUrl", {}, [](auto& s) { return s.getCuRequestURL(); }, kUpdates + "/appcast/services/appcastService/consumableUnits/v6"},
        ValueCase{"ProductUpdatesUrl", {}, [](auto& s) { return s.getProductUpdatesURL(); },
                  kUpdates + "/appcast/services/appcastService/productUpdates/v5"},
        ValueCase{"ProductUpdatesPreviewUrl", {{"Preview", true}}, [](auto& s) { return s.getProductUpdatesURL(); },
                  kUpdates + "/appcast/services/appcastService/preview/productUpdates/v5"},
        ValueCase{"StoredUrlWins", {{"Preview", true}, {"ProductUpdatesURL", "https://mirror.test/pu"}},
                  [](auto& s) { return s.getProductUpdatesURL(); }, "https://mirror.test/pu"},
        ValueCase{"SelfUpdateInterval", {}, [](auto& s) { return QString::number(s.getSelfUpdateCheckInterval()); }, "61200000"},
        ValueCase{"SelfUpdateDelay", {}, [](auto& s) { return QString::number(s.getSelfUpdateRunDelay()); }, "600000"},
        ValueCase{"SelfUpdateLastRunEmptyIsInvalid", {}, [](auto& s) { return yesNo(s.getSelfUpdateLastRun().isValid()); }, "no"},
        ValueCase{"ProxyHostFollowsTheFeedHost", {{"AppCastURL", "https://feed.test:8443/x"}},
                  [](auto& s) { return s.updateHostUrl(); }, "https://feed.test"},
        ValueCase{"ProtectedValueThatDoesNotOpenIsEmpty", {{"DeviceId/U", "bm90IGEgYmxvYg=="}},
                  [](auto& s) { return s.getValue("DeviceId/U", QString(), true); }, ""}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, SelfUpdateLastRunRoundTripsInTextDateForm) {
    const auto settings = open();
    // Whole seconds on purpose: Qt's text date form has no milliseconds, so a time that had some
    // would not compare equal after the round trip.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    settings->setSelfUpdateLastRun(when.toString(Qt::TextDate));
    EXPECT_EQ(open()->getSelfUpdateLastRun(), when);
}

TEST_F(SettingsFile, AutoSelfUpdateAlreadyOnWritesNothing) {
    // Upper case makes a needless write visible: the setter writes lower case, so storing the
    // value again would turn "TRUE" into "true" and change the file's bytes.
    store({{"AutoSelfUpdate", "TRUE"}});
    const QByteArray before = TestEnv::readFile(settingsFile());
    const auto settings = open();
    settings->setAutoSelfUpdate(true);
    EXPECT_EQ(TestEnv::readFile(settingsFile()), before);
    // Switching off is a real change, so this call does write, and the manager that wrote it has
    // to report the new value at once.
    settings->setAutoSelfUpdate(false);
    EXPECT_EQ(stored("AutoSelfUpdate"), "false");
    EXPECT_FALSE(settings->isAutoSelfUpdate());
}

// ---- InstallUpdatesWithProduct

struct InstallUpdatesCase {
    const char* name;
    const char* stored;    // nullptr: absent
    const char* received;
    const char* expected;  // nullptr: absent
};
void PrintTo(const InstallUpdatesCase& c, std::ostream* os) { *os << c.name; }

class InstallUpdates : public SettingsFile, public ::testing::WithParamInterface<InstallUpdatesCase> {};

// Feeds one received text to setAutoInstallUpdates() and checks the raw stored text, because the
// letter case that is kept is part of what the cases test.
TEST_P(InstallUpdates, StoresOnlyARealChange) {
    if (GetParam().stored) store({{"InstallUpdatesWithProduct", GetParam().stored}});
    const auto settings = open();
    settings->setAutoInstallUpdates("HOST-u", {{"_INSTALLUPDATESWITHPRODUCT", GetParam().received}});
    if (GetParam().expected) {
        EXPECT_EQ(stored("InstallUpdatesWithProduct"), GetParam().expected);
    } else {
        // Checked through isStored(), since comparing with an empty text would also pass if the
        // key had been written empty.
        EXPECT_FALSE(isStored("InstallUpdatesWithProduct"));
    }
}

// "yes" is neither true nor false and is dropped. "FALSE" against a stored "false" is equal when
// case is ignored, so the old text stays. "FALSE" against "true" is a change and is stored exactly
// as received, not turned into lower case.
INSTANTIATE_TEST_SUITE_P(Cases, InstallUpdates,
                         ::testing::Values(InstallUpdatesCase{"YesIsIgnored", nullptr, "yes", nullptr},
                                           InstallUpdatesCase{"SameTextOtherCase", "false", "FALSE", "false"},
                                           InstallUpdatesCase{"ChangeKeepsItsCase", "true", "FALSE", "FALSE"},
                                           InstallUpdatesCase{"FirstValue", nullptr, "True", "True"}),
                         [](const ::testing::TestParamInfo<InstallUpdatesCase>& info) { return std::string(info.param.name); });

// ---- "SETTINGCHANGE"

QVariantMap settingChange(const QVariantMap& data) {
    // Holds no peer uid, and a machine-wide change in such a request is accepted. Tests about who
    // is asking add PeerIdentity::kPeerUidKey themselves.
    return {{"_REQUEST", "SETTINGCHANGE"}, {"_APPID", "SKERROW"}, {"_USERID", "HOST-u"}, {"_DATA", data}};
}

TEST_F(SettingsFile, SettingChangeAnswersACopyWithoutData) {
    const auto settings = open();
    QVariantMap reply;
    // The type is sent in upper case here and in mixed case further down; both have to select the
    // same change.
    settings->process(settingChange({{"Type", "AUTOSELFUPDATESETTINGCHANGED"}, {"_AUTOSELFUPDATE", true}}), reply);
    EXPECT_EQ(reply.value("Status"), "SUCCESS");
    EXPECT_FALSE(reply.contains("_DATA"));
    EXPECT_EQ(reply.value("_USERID"), "HOST-u");
    EXPECT_TRUE(settings->isAutoSelfUpdate());

    QVariantMap request = settingChange({});
    request.remove("_DATA");
    // The reply still holds the previous SUCCESS, so this also checks that process() replaces an
    // old status.
    settings->process(request, reply);
    EXPECT_EQ(reply.value("Status"), "ERROR");

    settings->process(settingChange({{"Type", "autoSelfUpdateSettingChanged"}}), reply);  // no value: nothing changes
    EXPECT_EQ(reply.value("Status"), "SUCCESS");
    EXPECT_TRUE(settings->isAutoSelfUpdate());
}

// Self-update and installing updates with products hold for the whole
// machine: a user's client (nobody) cannot change them, root and the
// service's account can; the user's own proxy stays the user's to change.
TEST_F(SettingsFile, MachineWideSettingsChangeOnlyFromRootOrTheServiceAccount) {
    const auto settings = open();
    // The user id is built from the uid, so the request agrees with its peer. With another user's
    // id it would be refused for acting as someone else, and the machine-wide rule would go
    // untested.
    const QString nobodyId = PeerIdentity::userIdOfUid(65534);
    auto fromNobody = [&](const QVariantMap& data) {
        QVariantMap request = settingChange(data);
        request["_USERID"] = nobodyId;
        request[PeerIdentity::kPeerUidKey] = 65534;
        return request;
    };
    QVariantMap reply;
    settings->process(fromNobody({{"Type", "autoSelfUpdateSettingChanged"}, {"_AUTOSELFUPDATE", true}}), reply);
    EXPECT_EQ(reply.value("Status"), "ERROR");
    // The code pins the reason for the refusal: 11 stands for a machine-wide change from a peer
    // that may not make it.
    EXPECT_EQ(reply.value("ErrorCode").toInt(), 11);
    EXPECT_FALSE(settings->isAutoSelfUpdate());
    reply.clear();
    settings->process(fromNobody({{"Type", "InstallUpdatesSettingChanged"}, {"_INSTALLUPDATESWITHPRODUCT", "true"}}), reply);
    EXPECT_EQ(reply.value("Status"), "ERROR");
    EXPECT_FALSE(isStored("InstallUpdatesWithProduct"));
    reply.clear();
    // Type 3 is stored directly without a detection, so the proxy can be read back right after the
    // reply.
    settings->process(fromNobody({{"Type", "proxySettingChanged"}, {"_PROXYTYPE", 3}, {"_PROXYHOSTNAME", "own.test"}}), reply);
    EXPECT_EQ(reply.value("Status"), "SUCCESS");
    EXPECT_EQ(settings->getProxyInfo(nobodyId).hostName, "own.test");

    // Root sends true, then the service's account sends false. Run as uid 1000, the setting ends
    // false, which proves the second request took effect; run as root, both rounds are uid 0 and
    // it ends true. Both peers act for HOST-u, which is not tied to their own uid.
    for (qint64 privileged : {qint64(0), qint64(geteuid())}) {
        QVariantMap request = settingChange({{"Type", "autoSelfUpdateSettingChanged"}, {"_AUTOSELFUPDATE", privileged == 0}});
        request[PeerIdentity::kPeerUidKey] = privileged;
        reply.clear();
        settings->process(request, reply);
        EXPECT_EQ(reply.value("Status"), "SUCCESS") << privileged;
    }
    EXPECT_EQ(settings->isAutoSelfUpdate(), geteuid() == 0);
    QVariantMap request = settingChange({{"Type", "InstallUpdatesSettingChanged"}, {"_INSTALLUPDATESWITHPRODUCT", "true"}});
    request[PeerIdentity::kPeerUidKey] = 0;
    settings->process(request, reply);
    EXPECT_EQ(settings->getValue("InstallUpdatesWithProduct"), "true");
}

TEST_F(SettingsFile, OtherRequestNamesAreNotImplemented) {
    const auto settings = open();
    QVariantMap request = settingChange({{"Type", "proxySettingChanged"}});
    // The data stays a valid proxy change, so the request name alone causes the NOTIMPLEMENTED
    // answer.
    request["_REQUEST"] = "SETTINGS";
    QVariantMap reply;
    settings->process(request, reply);
    EXPECT_EQ(reply.value("Status"), "NOTIMPLEMENTED");
    EXPECT_EQ(reply.value("ID"), "-2");
    EXPECT_EQ(reply.value("ErrorCode").toInt(), 3);
    EXPECT_EQ(reply.value("ErrorString"), "Unknown request.");
}

TEST_F(SettingsFile, AConnectionCannotChangeAnotherUsersSettings) {
    const auto settings = open();
    QVariantMap request = settingChange({{"Type", "proxySettingChanged"}, {"_PROXYTYPE", 3}, {"_PROXYHOSTNAME", "evil.test"}});
    // A user may change their own proxy, as the test of machine-wide settings shows; here the
    // peer's uid does not belong to HOST-u, and that mismatch is what gets the request refused.
    request[PeerIdentity::kPeerUidKey] = 65534;  // nobody, acting for HOST-u
    QVariantMap reply;
    settings->process(request, reply);
    EXPECT_EQ(reply.value("Status"), "ERROR");
    EXPECT_FALSE(isStored("Proxy/HOST-u.ProxyHostname"));
}

// ---- Proxy settings

TEST_F(SettingsFile, ProxyTypeZeroStoresTheDetectedProxyAndTheCredentialsProtected) {
    // Has to be set before the request starts the detection. The https variable is the one that
    // counts, because proxies are looked up for the HTTPS address of the update host.
    setenv("https_proxy", "http://detected.test:8080", 1);
    const auto settings = open();
    QVariantMap reply;
    settings->process(settingChange({{"Type", "proxySettingChanged"},
                                     {"_PROXYTYPE", 0},
                                     {"_PROXYHOSTNAME", "given.test"},
                                     {"_PROXYPORT", 3128},
                                     {"_PROXYUSERNAME", "alice"},
                                     {"_PROXYPASSWORD", "s3cret-pw"}}),
                      reply);
    EXPECT_EQ(reply.value("Status"), "SUCCESS");
    // The SUCCESS reply only means that the change was accepted; the host and port are not there
    // until the detection has been stored.
    detectionEnds(*settings, "HOST-u");
    const ProxyInfo info = settings->getProxyInfo("HOST-u");
    // The client sent type 0 with given.test:3128, yet type 2 with the detected host and port is
    // stored. Only the user name and password come from the client.
    EXPECT_EQ(info.proxyType, 2);
    EXPECT_EQ(info.hostName, "detected.test");
    EXPECT_EQ(info.port, 8080);
    EXPECT_EQ(info.userName, "alice");
    EXPECT_EQ(info.password, "s3cret-pw");
    const QByteArray file = TestEnv::readFile(settingsFile());
    EXPECT_FALSE(file.contains("s3cret-pw"));
    EXPECT_FALSE(file.contains("alice"));
    // Proves the user name was written in some form; otherwise its absence from the file would
    // pass simply because nothing had been stored.
    EXPECT_FALSE(stored("Proxy/HOST-u.ProxyUsername").isEmpty());
}

TEST_F(SettingsFile, NothingDetectedStoresNoProxy) {
    // Leftovers from an earlier proxy: a detection that finds nothing must overwrite host and port
    // as well as the type, or the old host would survive.
    store({{"Proxy/HOST-u.ProxyHostname", "old.test"}, {"Proxy/HOST-u.ProxyPortnumber", 1}});
    const auto settings = open();
    // Type 2 from a client is handled like the other types that are not 3: it starts a detection.
    // The fixture cleared the environment, so nothing is found and the stored type becomes 0.
    settings->setProxySettings("HOST-u", {{"_PROXYTYPE", 2}});
    detectionEnds(*settings, "HOST-u");
    const ProxyInfo info = settings->getProxyInfo("HOST-u");
    EXPECT_EQ(info.proxyType, 0);
    EXPECT_EQ(info.hostName, "");
    EXPECT_EQ(info.port, 0);
}

TEST_F(SettingsFile, ProxyTypeThreeStoresTheClientsProxy) {
    const auto settings = open();
    settings->setProxySettings("HOST-u", {{"_PROXYTYPE", 3}, {"_PROXYHOSTNAME", "given.test"}, {"_PROXYPORT", 3128}});
    ProxyInfo info = settings->getProxyInfo("HOST-u");
    EXPECT_EQ(info.proxyType, 3);
    EXPECT_EQ(info.hostName, "given.test");
    EXPECT_EQ(info.port, 3128);

    // Without a type only the credentials change; an empty one stays empty.
    settings->setProxySettings("HOST-u", {{"_PROXYHOSTNAME", "other.test"}, {"_PROXYUSERNAME", "bob"}, {"_PROXYPASSWORD", ""}});
    info = settings->getProxyInfo("HOST-u");
    EXPECT_EQ(info.hostName, "given.test");
    EXPECT_EQ(info.userName, "bob");
    EXPECT_EQ(info.password, "");
    // Empty text is stored as it is and not as a protected form of nothing, so an empty entry in
    // the file means there is no password.
    EXPECT_EQ(stored("Proxy/HOST-u.ProxyPassword"), "");
}

TEST_F(SettingsFile, RegisterDeviceProtectsTheIdAndKeepsAUserProxy) {
    setenv("https_proxy", "http://detected.test:8080", 1);
    // A stored type 3 marks a proxy the user chose. Registering the device must leave it alone
    // although the environment offers another one.
    store({{"Proxy/HOST-u.ProxyType", 3}, {"Proxy/HOST-u.ProxyHostname", "mine.test"}});
    const auto settings = open();
    EXPECT_TRUE(settings->registerDevice({{"_USERID", "HOST-u"}, {"_DEVICEID", "device-42"}}));
    // The raw text has to differ from the id, and the next check opens it again: protected, yet
    // recoverable.
    EXPECT_NE(stored("DeviceId/HOST-u"), "device-42");
    EXPECT_EQ(settings->getValue("DeviceId/HOST-u", QString(), true), "device-42");
    EXPECT_EQ(settings->getProxyInfo("HOST-u").hostName, "mine.test");

    // A user without a stored type gets the detected proxy, once the
    // detection (on its own thread) ends.
    EXPECT_TRUE(settings->registerDevice({{"_USERID", "HOST-v"}, {"_DEVICEID", "device-43"}}));
    detectionEnds(*settings, "HOST-v");
    EXPECT_EQ(settings->getProxyInfo("HOST-v").proxyType, 2);
    EXPECT_EQ(settings->getProxyInfo("HOST-v").hostName, "detected.test");
}

// ---- Registered clients

TEST_F(SettingsFile, RegisteredClientsNeedAnAnswerToThePrivacyPolicy) {
    QSettings raw(settingsFile(), QSettings::IniFormat);
    // Each name fails or passes for its own reason: HOST-b has no privacy entry, NoColon has one
    // but is not of the form app:user, and the name with a second colon is not accepted for
    // HOST-a. That leaves SKERROW:HOST-a.
    for (const char* client : {"SKERROW:HOST-a", "Installer:HOST-b", "SKERROW:HOST-b", "NoColon", "X:HOST-a:extra"}) {
        raw.setValue(QStringLiteral("INIs/%1").arg(client), "/x.ini");
    }
    raw.setValue("PrivacyPolicy/HOST-a", 0);  // a refusal still counts: only presence is checked
    raw.setValue("PrivacyPolicy/NoColon", 1);
    // raw is still alive when the manager opens, so its values have to be written out here and not
    // left to its destructor.
    raw.sync();
    EXPECT_EQ(open()->getRegisteredClients(), QStringList({"SKERROW:HOST-a"}));
}

// ---- Locales and the version

struct LocaleCase {
    const char* name;
    const char* system;
    const char* expected;
};
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class ServiceLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(ServiceLocale, SupportedOrEnUs) {
    EXPECT_EQ(SettingManager::serviceLocaleFor(GetParam().system), GetParam().expected);
}

// There is no fallback by language: de_AT becomes en_US and not de_DE. A match that differs in
// case returns the supported spelling, so "ZH_tw" gives "zh_TW".
INSTANTIATE_TEST_SUITE_P(Cases, ServiceLocale,
                         ::testing::Values(LocaleCase{"Supported", "de_DE", "de_DE"},
                                           LocaleCase{"NotListed", "de_AT", "en_US"},
                                           LocaleCase{"OtherCase", "ZH_tw", "zh_TW"},
                                           LocaleCase{"Posix", "C", "en_US"}),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

// The version and locale come from the program's folder and the system
// locale: a copy of a probe program runs in a folder with its own update.ini.
TEST(SettingManagerProgram, VersionFromUpdateIniAndLocaleFromTheSystem) {
    const QString folder = TestEnv::root() + "/program-settings";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The version is read from the folder of the running program, so the probe needs a folder of
    // its own where update.ini can be absent first and present later. QFile::copy() does not
    // overwrite, so the target must not exist yet.
    ASSERT_TRUE(QFile::copy(TestEnv::binDir() + "/settings_probe", folder + "/settings_probe"));
    QFile::setPermissions(folder + "/settings_probe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("LC_ALL", "de_AT.UTF-8", 1);
    TestEnv::ProcessResult result = TestEnv::run(folder + "/settings_probe", {"version"});
    ASSERT_TRUE(result.finished) << result.err.constData();
    // The probe prints the version and then the locale, one per line; the leading line break is
    // the empty version.
    EXPECT_EQ(result.out, "\nen_US\n");  // no update.ini: empty version

    ASSERT_TRUE(TestEnv::writeFile(folder + "/update.ini", "[Update]\nversion=7.1.0.5\n"));
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    result = TestEnv::run(folder + "/settings_probe", {"version"});
    // Children inherit this process's environment, so the variable is removed before later tests
    // start programs of their own.
    unsetenv("LC_ALL");
    EXPECT_EQ(result.out, "7.1.0.5\nde_DE\n") << result.err.constData();
}

// ---- Deployment mode

TEST(SettingManagerDeployment, TheImageHoldsTheSettingsAndTheDownloadFolder) {
    const QString image = TestEnv::root() + "/image";
    ASSERT_TRUE(TestEnv::writeFile(image + "/deploy.ini", "[Deployment]\n"));
    // The constructor takes the image folder from the deployment switch, so the command line has
    // to be in place first. The switch names a file, and the folder of that file is the image.
    CommandLine::instance()->setCommandline({"MvQuillarySvc", "-deployment", image + "/deploy.ini"});
    {
        const SettingManager settings(true, nullptr);
        EXPECT_EQ(settings.fileName(), image + "/Updates/MvQuillarySvc.ini");
        EXPECT_EQ(settings.getDownloadLocation("SKERROW:HOST-a"), image + "/Updates");
        // A second client gets the same folder although neither has registered an INI file: in
        // deployment mode the location is a machine setting.
        EXPECT_EQ(settings.getDownloadLocation("Other:HOST-b"), image + "/Updates");
    }
    // The temporary QSettings writes its change when it is destroyed at the end of this statement,
    // before the next manager opens. That manager may fill in a missing location but must keep
    // this one.
    QSettings(image + "/Updates/MvQuillarySvc.ini", QSettings::IniFormat).setValue("DownloadManager/Location", "/share/pkgs");
    const SettingManager settings(true, nullptr);
    EXPECT_EQ(settings.getDownloadLocation("SKERROW:HOST-a"), "/share/pkgs");
    CommandLine::instance()->setCommandline({});
}

// ---- Client INI files

class ClientIni : public SettingsFile {
protected:
    // Removes the client INI but does not create it, so a test decides whether the file exists.
    // The manager is opened last, after the base class has cleared the settings file.
    void SetUp() override {
        SettingsFile::SetUp();
        ini = TestEnv::root() + "/clients/app.ini";
        QFile::remove(ini);
        settings = open();
    }
    // Registers for the account running the test. The path is recorded even when no file exists
    // there, which the test without a file depends on.
    void registerIni(const QString& clientId) { ASSERT_TRUE(settings->setClientIniPath(clientId, ini, ::getuid())); }
    QString ini;
    std::unique_ptr<SettingManager> settings;
};

TEST_F(ClientIni, ValuesAreReadWithTheProfileRules) {
    // Longer than the limit for one value: of these 600 characters the reader returns the first
    // 511.
    const QString longValue(600, QLatin1Char('L'));
    // Mixes the spellings the reader has to accept: a lower case section name, spaces around the
    // equals sign and a number in quotes.
    ASSERT_TRUE(TestEnv::writeFile(ini, "[general]\nlocale = fr_FR\nInstallLanguage=zh_CN\nUseSharedStorage=true\n"
                                        "UpdateCheckDelay=\"1000\"\nUpdateCheckInterval=2000\nClientStateSendDelay=3000\n"
                                        "ClientStateSendInterval=4000\nLong=" + longValue.toUtf8() +
                                        "\n[DownloadManager]\nLocation=/data/dl\n[Shared]\nUNCLocation=//srv/share\n"));
    registerIni("SKERROW:HOST-a");
    EXPECT_EQ(settings->getClientIniPath("SKERROW:HOST-a"), ini);
    EXPECT_EQ(settings->getLocale("SKERROW:HOST-a"), "fr_FR");
    // The install language comes back with a hyphen although the file has an underscore;
    // getLocale() above returns its text unchanged.
    EXPECT_EQ(settings->getInstallLanguage("SKERROW:HOST-a"), "zh-CN");
    EXPECT_TRUE(settings->useSharedStorage("SKERROW:HOST-a"));
    EXPECT_EQ(settings->getUpdateCheckDelay("SKERROW:HOST-a"), 1000u);
    EXPECT_EQ(settings->getUpdateCheckInterval("SKERROW:HOST-a"), 2000u);
    EXPECT_EQ(settings->getClientStateSendDelay("SKERROW:HOST-a"), 3000u);
    EXPECT_EQ(settings->getClientStateSendInterval("SKERROW:HOST-a"), 4000u);
    EXPECT_EQ(settings->getDownloadLocation("SKERROW:HOST-a"), "/data/dl");
    EXPECT_EQ(settings->getUNCLocation("SKERROW:HOST-a"), "//srv/share");
    EXPECT_EQ(settings->getClientIniValue("SKERROW:HOST-a", "", "Long", "").toString(), longValue.left(511));
}

TEST_F(ClientIni, WithoutAFileEveryValueIsItsDefault) {
    registerIni("SKERROW:HOST-a");  // registered, but the file is not there
    const QString client = "SKERROW:HOST-a";
    EXPECT_EQ(settings->getClientIniPath(client), "");
    EXPECT_EQ(settings->getLocale(client), settings->serviceLocale());
    EXPECT_EQ(settings->getInstallLanguage(client), "");
    EXPECT_FALSE(settings->useSharedStorage(client));
    EXPECT_EQ(settings->getUpdateCheckDelay(client), 300000u);
    EXPECT_EQ(settings->getUpdateCheckInterval(client), 14400000u);
    EXPECT_EQ(settings->getClientStateSendDelay(client), 5000u);
    EXPECT_EQ(settings->getClientStateSendInterval(client), 86400000u);
    EXPECT_EQ(settings->getDownloadLocation(client), "C:/Melverin");
    EXPECT_FALSE(settings->getUpdateLastCheck(client).isValid());
    // The default returns as the same number and not as text, so a caller can tell its own default
    // from a value that was read.
    EXPECT_EQ(settings->getClientIniValue(client, "General", "Any", 17), QVariant(17));
    EXPECT_FALSE(settings->setClientIniValue(client, "General", "UpdateLastCheck", "x"));
    // The refused write must not have created the file as a side effect.
    EXPECT_FALSE(QFileInfo::exists(ini));
}

TEST_F(ClientIni, TimeStampsAreWrittenIntoTheClientsFile) {
    ASSERT_TRUE(TestEnv::writeFile(ini, "; the client's own comment\n[General]\nLocale=it_IT\n"));
    registerIni("SKERROW:HOST-a");
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
    settings->setUpdateLastCheck("SKERROW:HOST-a", when.toString(Qt::TextDate));
    // A day later than the other stamp, so the two checks below would fail if both were kept under
    // one key.
    settings->setClientStateLastSent("SKERROW:HOST-a", when.addDays(1).toString(Qt::TextDate));
    EXPECT_EQ(settings->getUpdateLastCheck("SKERROW:HOST-a"), when);
    EXPECT_EQ(settings->getClientStateLastSent("SKERROW:HOST-a"), when.addDays(1));
    const QByteArray text = TestEnv::readFile(ini);
    EXPECT_TRUE(text.contains("; the client's own comment"));
    EXPECT_TRUE(text.contains("Locale=it_IT"));
}

// ---- Which INI files the service writes

// Runs as root: the test makes files of the account nobody to stand for a
// client's user.
class IniOwnership : public ::testing::Test {
protected:
    static constexpr uid_t kNobody = 65534;
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another account";
        // Let nobody reach the test's folders.
        for (QString dir = TestEnv::root(); dir != "/" && dir != "/tmp"; dir = QFileInfo(dir).absolutePath()) {
            ::chmod(QFile::encodeName(dir).constData(), 0755);
        }
        // Handed to nobody, so that account can create and replace files here, as a client's user
        // can in their own folder.
        folder = TestEnv::root() + "/users/nobody";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
    }
    // Sets owner and mode explicitly, so the result does not depend on the umask. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    QString makeFile(const QString& name, uid_t owner, mode_t mode) {
        const QString path = folder + "/" + name;
        EXPECT_TRUE(TestEnv::writeFile(path, "[General]\n"));
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }
    static uid_t ownerOf(const QString& path) {
        struct stat info;
        // A failed stat gives the highest uid value, which cannot match nobody, so a missing file
        // fails the ownership check.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
    }
    QString folder;
};

TEST_F(IniOwnership, OnlyFilesTheAccountMayWritePass) {
    using Check = ClientIniAccess::PathCheck;
    const QString own = makeFile("own.ini", kNobody, 0644);
    const QString rootsFile = makeFile("roots.ini", 0, 0644);
    // Owned by root but writable by everyone: it passes, because the check is about whether the
    // account may write, not who owns the file.
    const QString shared = makeFile("shared.ini", 0, 0666);
    const QString link = folder + "/link.ini";
    ASSERT_TRUE(QFile::link(rootsFile, link));
    QString canonical;
    EXPECT_EQ(ClientIniAccess::checkPath(own, kNobody, &canonical), Check::Writable);
    EXPECT_EQ(canonical, own);
    EXPECT_EQ(ClientIniAccess::checkPath(rootsFile, kNobody), Check::NotWritable);
    EXPECT_EQ(ClientIniAccess::checkPath(link, kNobody), Check::NotWritable);  // the link's target counts
    EXPECT_EQ(ClientIniAccess::checkPath(shared, kNobody), Check::Writable);
    // The folder belongs to nobody and is writable for it, so it is refused purely for not being a
    // regular file.
    EXPECT_EQ(ClientIniAccess::checkPath(folder, kNobody), Check::NotWritable);  // not a regular file
    EXPECT_EQ(ClientIniAccess::checkPath(folder + "/missing.ini", kNobody), Check::Missing);
    EXPECT_EQ(ClientIniAccess::checkPath("", kNobody), Check::Missing);
    EXPECT_EQ(ClientIniAccess::checkPath(rootsFile, 0, &canonical), Check::Writable);
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(own, link));
    EXPECT_EQ(ClientIniAccess::checkPath(link, kNobody, &canonical), Check::Writable);
    EXPECT_EQ(canonical, own);  // the file, never the link, is kept
}

TEST_F(IniOwnership, WritesAreMadeAsTheClientsAccountAndCheckedEachTime) {
    const QString own = makeFile("own.ini", kNobody, 0600);
    SettingManager settings(false, nullptr);
    ASSERT_TRUE(settings.setClientIniPath("SKERROW:HOST-nobody", own, kNobody));
    EXPECT_TRUE(settings.setClientIniValue("SKERROW:HOST-nobody", "General", "UpdateLastCheck", "now"));
    // The write puts a new file in place of the old one, so its owner reveals which account did
    // the work. Written as root, the file would now belong to root and, if mode 0600 were kept, be
    // closed to its user.
    EXPECT_EQ(ownerOf(own), kNobody);  // replaced by a file of the client's account
    EXPECT_EQ(ClientIniAccess::read(own, kNobody, "General", "UpdateLastCheck", ""), "now");

    // The file is swapped for a link to a file the client may not write.
    const QString rootsFile = makeFile("roots.ini", 0, 0644);
    ASSERT_TRUE(QFile::remove(own));
    ASSERT_TRUE(QFile::link(rootsFile, own));
    // The registered path has not changed, only what lies behind it. A check made just once at
    // registration would let this write through to root's file.
    EXPECT_FALSE(settings.setClientIniValue("SKERROW:HOST-nobody", "General", "UpdateLastCheck", "later"));
    EXPECT_EQ(TestEnv::readFile(rootsFile), "[General]\n");
}

TEST_F(IniOwnership, OnlyABoundedRegularFileIsReadNeitherAFifoNorALinkSwappedIn) {
    const QString own = makeFile("own.ini", kNobody, 0644);
    ASSERT_TRUE(TestEnv::writeFile(own, "[General]\nLocale=de_DE\n"));
    EXPECT_EQ(ClientIniAccess::read(own, kNobody, "General", "Locale", "en_US"), "de_DE");

    // nobody puts a FIFO in place of the file: the read answers at once.
    ASSERT_TRUE(QFile::remove(own));
    // Made under nobody's uid and gid, so the FIFO belongs to the client's account and is not
    // turned down merely for its owner.
    const TestEnv::ProcessResult made = TestEnv::run(
        "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "mkfifo", own});
    ASSERT_TRUE(made.finished && made.exitCode == 0);
    // Opening a FIFO for reading normally blocks until a writer appears. A second thread lets the
    // test notice that after five seconds instead of hanging.
    auto reading = std::async(std::launch::async, [&] {
        return ClientIniAccess::read(own, kNobody, "General", "Locale", "en_US");
    });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked reader go before failing.
        const int fd = ::open(QFile::encodeName(own).constData(), O_WRONLY | O_NONBLOCK);
        // Opening the write end, even briefly, wakes a blocked reader. Without it, get() below
        // would wait forever.
        if (fd >= 0) ::close(fd);
        ADD_FAILURE() << "reading a FIFO blocked";
    }
    EXPECT_EQ(reading.get(), "en_US");

    // A link to an endless device, and a file beyond the bound.
    ASSERT_TRUE(QFile::remove(own));
    // Reading /dev/zero never reaches an end, so the read has to stop at the kind of file, or at
    // least at the size bound.
    ASSERT_TRUE(QFile::link("/dev/zero", own));
    EXPECT_EQ(ClientIniAccess::read(own, kNobody, "General", "Locale", "en_US"), "en_US");
    ASSERT_TRUE(QFile::remove(own));
    // The two text lines take 23 bytes, so the file has 4119: over the bound of 4096, which gives
    // the default, and under 8192, which gives the stored locale.
    ASSERT_TRUE(TestEnv::writeFile(own, "[General]\nLocale=de_DE\n" + QByteArray(4096, ';')));
    EXPECT_EQ(ClientIniAccess::read(own, kNobody, "General", "Locale", "en_US", 4096), "en_US");
    EXPECT_EQ(ClientIniAccess::read(own, kNobody, "General", "Locale", "en_US", 8192), "de_DE");
    SettingManager settings(false, nullptr);
    // This fixture does not clear the settings file, so the default shows up only while no earlier
    // test has left Clients/MaxIniBytes in it.
    EXPECT_EQ(settings.getMaxClientIniBytes(), ClientIniAccess::kDefaultMaxBytes);
}

// ---- A writer killed at any moment leaves a readable file

// A writer killed while it made its lock leaves it empty; opening the file
// clears it, so the next write does not wait for it to grow stale.
TEST(SettingManagerCrash, AnEmptyLockLeftByAKilledWriterIsCleared) {
    const QString lock = settingsFile() + ".lock";
    ASSERT_TRUE(TestEnv::writeFile(lock, QByteArray()));
    SettingManager settings(false, nullptr);
    // Checked before the first write, so it is opening the manager that removes the lock and not
    // setValue().
    EXPECT_FALSE(QFileInfo::exists(lock));
    EXPECT_TRUE(settings.setValue("Key", "value"));
}

TEST(SettingManagerCrash, AKilledWriterLeavesEveryKeyReadable) {
    // The fixed run of 256 characters exposes a value cut short, and a lost key reads as empty
    // text, which does not match either.
    const QRegularExpression value("^v\\d+-x{256}$");
    // Rounds share one settings file, so a later writer starts from whatever the killed one left
    // behind, including a possible lock.
    for (int round = 0; round < 30; ++round) {
        QProcess writer;
        writer.start(TestEnv::binDir() + "/settings_writer", QStringList());
        ASSERT_TRUE(writer.waitForStarted(30000));
        QByteArray out;
        // The kill has to wait for this line, since the check below expects all 20 keys to be
        // there.
        while (!out.contains("ready\n")) {
            ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().constData();
            out += writer.readAllStandardOutput();
        }
        // Gives 1 to 24, as the upper bound is excluded. The varying count moves the kill to
        // different points in the writer's work.
        const int writes = QRandomGenerator::global()->bounded(1, 25);
        // Counts over everything received so far, because one read may bring several lines or only
        // part of one. The "ready" line does not end in "w" and so is not counted.
        while (out.count("w\n") < writes) {
            ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().constData();
            out += writer.readAllStandardOutput();
        }
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        // Waits until the killed process is gone, so nothing writes to the file while the keys are
        // read.
        ASSERT_TRUE(writer.waitForFinished(30000));

        // Read with a reader of its own, which keeps nothing from an earlier round.
        for (int key = 0; key < 20; ++key) {
            const QString text = ProfileIni::getString(settingsFile(), "Crash", QStringLiteral("Key%1").arg(key), "");
            ASSERT_TRUE(value.match(text).hasMatch()) << "round " << round << " key " << key;
        }
    }
}

}  // namespace
