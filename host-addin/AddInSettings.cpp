/*
 * Looks up each deployment value in the suite's shared settings and passes along the default that
 * stands in for a missing key.
 */
#include "AddInSettings.h"

#include "SuiteConfig.h"

QString AddInSettings::clientId() {
    return SuiteConfig::value(QStringLiteral("ThrenicWebServices/ClientId"), QStringLiteral("t7Hq2mWc9RkZ4pLx8VnB3sYd6FgJ1aEu"))
        .toString();
}

QString AddInSettings::clientSecret() {
    return SuiteConfig::value(QStringLiteral("ThrenicWebServices/ClientSecret"), QStringLiteral("Q4yH3hVe6SpK7mVo")).toString();
}

// The token worker appends a path that starts with a slash, so the address has none at its end; it
// refuses any scheme other than https.
QString AddInSettings::validationBaseUrl() {
    return SuiteConfig::value(QStringLiteral("ThrenicWebServices/ValidationUrl"),
                              QStringLiteral("https://developer-stg.api.melverin.com"))
        .toString();
}

QString AddInSettings::tlsCaBundle() { return SuiteConfig::value(QStringLiteral("Network/TlsCABundle"), QString()).toString(); }
