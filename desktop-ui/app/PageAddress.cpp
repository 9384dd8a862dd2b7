#include "PageAddress.h"

#include "CResourceLibrary.h"
#include "SuiteConfig.h"

#include <QUrl>

PageAddress::PageAddress(const QString& programFolder, const CResourceLibrary& resources)
    : m_programFolder(programFolder), m_resources(resources) {}

QString PageAddress::contentAddress() const {
    QString address = SuiteConfig::value(QStringLiteral("UI/ContentAddress"), QString()).toString().trimmed();
    if (address.isEmpty())
        address = QUrl::fromLocalFile(m_programFolder + QStringLiteral("/LocalContent")).toString();
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

QString PageAddress::rateText(double rate) {
    return QString::asprintf("%f", rate);
}

QString PageAddress::query(const QStringList& namesAndValues) {
    QStringList pairs;
    for (int i = 0; i + 1 < namesAndValues.size(); i += 2)
        pairs << namesAndValues.at(i) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(namesAndValues.at(i + 1)));
    return pairs.join(QLatin1Char('&'));
}

QString PageAddress::privacyPage(double dpiRate) const {
    const CResourceLibrary& r = m_resources;
    return contentAddress() + QStringLiteral("/privacypolicy.html?") +
           query({QStringLiteral("dpiRate"), rateText(dpiRate), QStringLiteral("title"), r.string(10250),
                  QStringLiteral("content"), r.string(10254), QStringLiteral("content2"), r.string(10255),
                  QStringLiteral("agree"), r.string(10256), QStringLiteral("cancel"), r.string(10257),
                  QStringLiteral("inline"), r.string(10267)});
}

QString PageAddress::tourPage(const QString& locale, double dpiRate, bool loggedIn) const {
    const CResourceLibrary& r = m_resources;
    return contentAddress() + QStringLiteral("/tour.html?") +
           query({QStringLiteral("lang"), locale, QStringLiteral("dpiRate"), rateText(dpiRate),
                  QStringLiteral("signIn"), r.string(10269), QStringLiteral("loggedIn"),
                  loggedIn ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("welcomeTitle"),
                  r.string(10270), QStringLiteral("oneClick"), r.string(10271), QStringLiteral("settings"),
                  r.string(10272), QStringLiteral("location"), r.string(10273), QStringLiteral("language"),
                  r.string(10274), QStringLiteral("getStarted"), r.string(10275), QStringLiteral("selfUpdateTitle"),
                  r.string(10280), QStringLiteral("selfUpdateContent"), r.string(10281)});
}

QString PageAddress::mainPage(const QString& locale, double dpiRate, const QString& version, bool debug) const {
    // The development server is reached over HTTPS only: the page's callable
    // objects are never offered to a page that came over plain HTTP.
    if (qEnvironmentVariableIsSet("SK_DEV"))
        return QStringLiteral("https://localhost:3000?") +
               query({QStringLiteral("lang"), locale, QStringLiteral("dpiRate"), rateText(dpiRate)});
    return contentAddress() + QStringLiteral("/default.html?") +
           query({QStringLiteral("lang"), locale, QStringLiteral("dpiRate"), rateText(dpiRate),
                  QStringLiteral("version"), version, QStringLiteral("debugrelease"),
                  debug ? QStringLiteral("Debug") : QStringLiteral("Release")});
}
