// The addresses of the UI's pages.
#include "CResourceLibrary.h"
#include "PageAddress.h"
#include "SuiteConfig.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {
CResourceLibrary resourcesWith(const QByteArray& json, QTemporaryDir& dir) {
    QDir().mkpath(dir.filePath("en-US"));
    QFile f(dir.filePath("en-US/MvSkerrowRes.json"));
    f.open(QIODevice::WriteOnly);
    f.write(json);
    f.close();
    CResourceLibrary r;
    r.load(dir.path(), QStringLiteral("en-US"));
    return r;
}
void setContentAddress(const QString& value) {
    QDir().mkpath(QFileInfo(SuiteConfig::filePath()).absolutePath());
    QSettings s(SuiteConfig::filePath(), QSettings::IniFormat);
    if (value.isEmpty())
        s.remove(QStringLiteral("UI/ContentAddress"));
    else
        s.setValue(QStringLiteral("UI/ContentAddress"), value);
}
}  // namespace

TEST(PageAddressTest, StringsInTheAddressArePercentEncoded) {
    QTemporaryDir dir;
    const CResourceLibrary r =
        resourcesWith(R"({"strings":{"10250":"Terms & Conditions=yes#top","10254":"a+b ü","10256":"OK"}})", dir);
    setContentAddress(QString());
    PageAddress pages(QStringLiteral("/opt/app"), r);
    const QString address = pages.privacyPage(1.5);
    EXPECT_TRUE(address.startsWith(QStringLiteral("file:///opt/app/LocalContent/privacypolicy.html?dpiRate=1.500000&title=")))
        << address.toStdString();
    const QUrl url(address);
    EXPECT_EQ(url.fragment(), QString());
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("title", QUrl::FullyDecoded), QStringLiteral("Terms & Conditions=yes#top"));
    EXPECT_EQ(query.queryItemValue("content", QUrl::FullyDecoded), QStringLiteral("a+b ü"));
    EXPECT_EQ(query.queryItemValue("agree"), QStringLiteral("OK"));
    EXPECT_EQ(query.queryItems().size(), 7);
}

TEST(PageAddressTest, TheContentAddressSettingMovesThePages) {
    QTemporaryDir dir;
    const CResourceLibrary r = resourcesWith(R"({"strings":{}})", dir);
    setContentAddress(QStringLiteral("http://127.0.0.1:8123/pages/"));
    PageAddress pages(QStringLiteral("/opt/app"), r);
    EXPECT_EQ(pages.mainPage("en-US", 1.0, "7.0.7.232", false),
              QStringLiteral("http://127.0.0.1:8123/pages/default.html?lang=en-US&dpiRate=1.000000&version=7.0.7.232&debugrelease=Release"));
    const QUrlQuery tour(QUrl(pages.tourPage("de-DE", 2.0, true)));
    EXPECT_EQ(tour.queryItemValue("loggedIn"), QStringLiteral("1"));
    EXPECT_EQ(tour.queryItemValue("lang"), QStringLiteral("de-DE"));
    EXPECT_EQ(tour.queryItemValue("dpiRate"), QStringLiteral("2.000000"));
    setContentAddress(QString());
}

TEST(PageAddressTest, TheDeveloperSwitchUsesHttpsOnly) {
    QTemporaryDir dir;
    const CResourceLibrary r = resourcesWith(R"({"strings":{}})", dir);
    setContentAddress(QString());
    qputenv("SK_DEV", "");
    PageAddress pages(QStringLiteral("/opt/app"), r);
    const QString address = pages.mainPage("en-US", 1.0, "7.0.7.232", true);
    qunsetenv("SK_DEV");
    EXPECT_EQ(address, QStringLiteral("https://localhost:3000?lang=en-US&dpiRate=1.000000"));
    // The privacy page still comes from the content folder.
    EXPECT_TRUE(pages.privacyPage(1.0).startsWith(QStringLiteral("file:///opt/app/LocalContent/")));
}
