#pragma once

#include <QString>
#include <QStringList>

class CResourceLibrary;

// The addresses of the UI's three pages. The pages live in a content folder:
// by default <program folder>/LocalContent as file: addresses; the suite
// setting "UI/ContentAddress" (an http(s) or file address) puts another
// place in its stead. Every value put into an address's query is
// percent-encoded, so a string holding "&", "=" or "#" stays one value.
class PageAddress {
public:
    PageAddress(const QString& programFolder, const CResourceLibrary& resources);

    // <content>/privacypolicy.html?dpiRate=..&title=..&content=..&content2=..
    // &agree=..&cancel=..&inline=.. (strings 10250, 10254 to 10257, 10267).
    QString privacyPage(double dpiRate) const;
    // <content>/tour.html?lang=..&dpiRate=..&signIn=..&loggedIn=1|0&... .
    QString tourPage(const QString& locale, double dpiRate, bool loggedIn) const;
    // <content>/default.html?lang=..&dpiRate=..&version=..&debugrelease=Debug|Release;
    // with the developer switch SK_DEV set, the development server
    // https://localhost:3000 with lang and dpiRate.
    QString mainPage(const QString& locale, double dpiRate, const QString& version, bool debug) const;

    // The content folder's address (without a trailing "/").
    QString contentAddress() const;
    // "%f" of rate: six decimals.
    static QString rateText(double rate);
    // name=value pairs joined with "&", each value percent-encoded.
    static QString query(const QStringList& namesAndValues);

private:
    QString m_programFolder;
    const CResourceLibrary& m_resources;
};
