// The settings bridge's dialogs (export, import, the folder chooser, with a
// scripted user in place of the dialogs) and the proxy hand-over to the
// plug-ins and the sign-in library.
#include "CAppActionObserver.h"
#include "CMvSkerrowApp.h"
#include "CPluginManager.h"
#include "CSettingsBridge.h"
#include "CShellDialogs.h"
#include "CSkerrowSettings.h"
#include "CWebServiceClient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace {

// Answers each dialog with the next scripted path (empty: cancel) and
// records the messages shown.
struct ScriptedUser : CShellDialogs {
    std::deque<QString> answers;
    QStringList asked;
    QStringList messages;
    QString next(const QString& what) {
        asked << what;
        if (answers.empty())
            return QString();
        const QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QString saveFile(QWidget*, const QString& proposed) override { return next("save " + proposed); }
    QString openFile(QWidget*) override { return next("open"); }
    QString pickFolder(QWidget*, const QString& start) override { return next("folder " + start); }
    void message(QWidget*, const QString& title, const QString& text) override { messages << title + ": " + text; }
};

struct SettingObserver : CAppActionObserver {
    QStringList texts;
    bool checkNow(bool) override { return true; }
    void settingChanged(const char* json) override { texts << QString::fromUtf8(json); }
    bool loginStatusChanged(bool) override { return true; }
    bool tokenRefreshed() override { return true; }
};

class SettingsBridgeDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_app.LoadResources(QStringLiteral(TRELLIUM_RES_DIR), QStringLiteral("en-US")));
        CSkerrowSettings::initialize();
        CShellDialogs::setCurrent(&m_user);
        CPluginManager::instance()->stub().attach(&m_observer);
    }
    void TearDown() override {
        CShellDialogs::setCurrent(nullptr);
        CPluginManager::destroyInstance();
        CSkerrowSettings::uninitialize();
        CWebServiceClient::uninitialize();
    }
    static std::wstring value(const wchar_t* key) {
        std::wstring v;
        CSkerrowSettings::instance()->getValue(key, v);
        return v;
    }
    static void proxyOf(const wchar_t* host, const wchar_t* port, std::wstring& user, std::wstring& password) {
        user.clear();
        password.clear();
        CWebServiceClient::instance()->GetProxyAuthentication(host, port, user, password);
    }

    CMvSkerrowApp m_app;
    ScriptedUser m_user;
    SettingObserver m_observer;
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(SettingsBridgeDialogsTest, ExportAppendsIniUnlessTheNameEndsInExactlyIni) {
    struct Case {
        const char* typed;
        const char* written;
    } cases[] = {{"settings.INI", "settings.INI.ini"}, {"mine.ini", "mine.ini"}, {"plain", "plain.ini"}};
    for (const Case& c : cases) {
        m_user.answers = {m_dir.filePath(c.typed)};
        EXPECT_TRUE(CSettingsBridge::exportSettings()) << c.typed;
        EXPECT_TRUE(QFile::exists(m_dir.filePath(c.written))) << c.typed;
    }
    EXPECT_EQ(m_user.asked.first(), QStringLiteral("save MelverinTrellium.ini"));
    EXPECT_FALSE(QFile::exists(m_dir.filePath("settings.INI")));
    // Cancel, and a file that cannot be made.
    m_user.answers = {QString()};
    EXPECT_FALSE(CSettingsBridge::exportSettings());
    QFile blocker(m_dir.filePath("a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_user.answers = {m_dir.filePath("a-file/x.ini")};
    EXPECT_FALSE(CSettingsBridge::exportSettings());
}

TEST_F(SettingsBridgeDialogsTest, ImportTakesTheExportBackAndHandsTheProxyOn) {
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"General/AutoSelfUpdate", L"true"));
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyType", L"3"));
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyHostname", L"proxy.test"));
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyPortnumber", L"3128"));
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyUsername", L"carol"));
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyPassword", L"pw-of-carol"));
    const QString file = m_dir.filePath("saved.ini");
    m_user.answers = {file};
    ASSERT_TRUE(CSettingsBridge::exportSettings());
    // Credentials never leave in an export.
    QFile exported(file);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    const QByteArray bytes = exported.readAll();
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2).indexOf("carol"), -1);

    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"General/AutoSelfUpdate", L"false"));
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyHostname", L"other.test"));
    m_user.answers = {QString()};
    EXPECT_FALSE(CSettingsBridge::importSettings());
    EXPECT_EQ(value(L"General/AutoSelfUpdate"), L"false");
    EXPECT_TRUE(m_observer.texts.isEmpty());

    m_user.answers = {file};
    ASSERT_TRUE(CSettingsBridge::importSettings());
    EXPECT_EQ(value(L"General/AutoSelfUpdate"), L"true");
    EXPECT_EQ(value(L"Proxy/ProxyHostname"), L"proxy.test");
    // The proxy reaction: the plug-ins hear it and the sign-in library has it.
    ASSERT_EQ(m_observer.texts.size(), 1);
    EXPECT_TRUE(m_observer.texts[0].contains("\"Type\":\"proxySettingChanged\"")) << m_observer.texts[0].toStdString();
    EXPECT_TRUE(m_observer.texts[0].contains("\"Proxy/ProxyHostname\":\"proxy.test\""));
    std::wstring user, password;
    proxyOf(L"proxy.test", L"3128", user, password);
    EXPECT_EQ(user, L"carol");
    EXPECT_EQ(password, L"pw-of-carol");
}

TEST_F(SettingsBridgeDialogsTest, ASavedProxyReachesThePluginsOnceAndTheSignInLibrary) {
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyType", L"3"));
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyUsername", L"dave"));
    ASSERT_TRUE(CSettingsBridge::saveSettingsJson(
        "{\"Proxy/ProxyType\":3,\"Proxy/ProxyHostname\":\"h\",\"Proxy/ProxyPortnumber\":\"8080\"}"));
    EXPECT_EQ(value(L"Proxy/ProxyHostname"), L"h");
    EXPECT_EQ(value(L"Proxy/ProxyPortnumber"), L"8080");
    ASSERT_EQ(m_observer.texts.size(), 1);
    EXPECT_EQ(m_observer.texts[0].toStdString(),
              "{\"Proxy/ProxyHostname\":\"h\",\"Proxy/ProxyPassword\":\"\",\"Proxy/ProxyPortnumber\":\"8080\","
              "\"Proxy/ProxyType\":\"3\",\"Proxy/ProxyUsername\":\"dave\",\"Type\":\"proxySettingChanged\"}\n");
    std::wstring user, password;
    proxyOf(L"h", L"8080", user, password);
    EXPECT_EQ(user, L"dave");

    // Type 1 tells the plug-ins; without a host and port the sign-in library
    // gets nothing.
    m_observer.texts.clear();
    ASSERT_TRUE(CSkerrowSettings::instance()->setValue(L"Proxy/ProxyHostname", L""));
    ASSERT_TRUE(CSettingsBridge::saveSettingsJson("{\"Proxy/ProxyType\":\"1\",\"Proxy/ProxyUsername\":\"erin\"}"));
    ASSERT_EQ(m_observer.texts.size(), 1);
    proxyOf(L"", L"8080", user, password);
    EXPECT_TRUE(user.empty());
    proxyOf(L"h", L"8080", user, password);
    EXPECT_EQ(user, L"dave");
}

TEST_F(SettingsBridgeDialogsTest, TheFolderChooserAsksUntilAValidFolderOrCancel) {
    const QString good = m_dir.filePath("good");
    ASSERT_TRUE(QDir().mkpath(good));
    const QString missing = m_dir.filePath("missing");
    const QString tooLong = m_dir.path() + "/" + QString(80, QLatin1Char('x'));
    ASSERT_TRUE(QDir().mkpath(tooLong));
    CSettingsBridge::FolderRequest request{L"DownloadManager/Location", m_dir.path().toStdWString()};

    // A folder that does not exist, one too long, then a good one.
    m_user.answers = {missing, tooLong, good};
    std::wstring path = L"old";
    std::list<std::wstring> messages;
    ASSERT_TRUE(CSettingsBridge::selectFolder(request, path, messages));
    EXPECT_EQ(QString::fromStdWString(path), good);
    EXPECT_EQ(m_user.asked.first(), "folder " + m_dir.path());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(QString::fromStdWString(messages.front()), m_app.resources().string(10238));
    EXPECT_EQ(QString::fromStdWString(messages.back()), m_app.resources().string(10208));
    ASSERT_EQ(m_user.messages.size(), 2);
    EXPECT_EQ(m_user.messages[0], m_app.resources().string(10236) + ": " + m_app.resources().string(10238));

    // Cancel ends it with false and an empty path.
    m_user.answers = {missing};
    messages.clear();
    EXPECT_FALSE(CSettingsBridge::selectFolder(request, path, messages));
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(messages.size(), 1u);

    // chooseFolder keeps the path of a folder that does not exist untouched.
    path = L"kept";
    m_user.answers = {missing};
    EXPECT_TRUE(CSettingsBridge::chooseFolder(request, path));
    EXPECT_EQ(path, L"kept");
    m_user.answers = {QString()};
    EXPECT_FALSE(CSettingsBridge::chooseFolder(request, path));
}

TEST_F(SettingsBridgeDialogsTest, FolderMessagesFollowTheKeyAndCode) {
    const CResourceLibrary& r = m_app.resources();
    struct Case {
        const wchar_t* key;
        int code;
        QString message;
    } cases[] = {
        {L"Shared/Location", 1, r.string(10208)},
        {L"General/InstallLocation", 2, r.string(10238)},
        {L"General/ContentLocation", 7, r.string(10238)},
        {L"Shared/Location", 2, r.string(10237)},
        {L"General/ShowAlert", 2, QStringLiteral("before")},
    };
    for (const Case& c : cases) {
        std::wstring message = L"before";
        CSettingsBridge::folderErrorMessage(c.key, c.code, message);
        EXPECT_EQ(QString::fromStdWString(message), c.message) << QString::fromWCharArray(c.key).toStdString() << c.code;
        EXPECT_FALSE(c.message.isEmpty());
    }
    std::wstring message;
    EXPECT_TRUE(CSettingsBridge::validateFolder(L"DownloadManager/Location", m_dir.path().toStdWString(), message));
    EXPECT_TRUE(message.empty());
    EXPECT_FALSE(CSettingsBridge::validateFolder(L"DownloadManager/Location", m_dir.filePath("nope").toStdWString(), message));
    EXPECT_EQ(QString::fromStdWString(message), r.string(10238));
}
