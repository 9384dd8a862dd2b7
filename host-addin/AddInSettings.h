#pragma once

#include <QString>

// The add-in's deployment values, from the suite's shared settings file
// (SuiteConfig, suite.ini), read at every call:
//   ThrenicWebServices/ClientId       client identifier shown to the token-validation service (32 letters and digits)
//   ThrenicWebServices/ClientSecret   its secret (16 letters and digits)
//   ThrenicWebServices/ValidationUrl  the validation service's base address (HTTPS)
//   Network/TlsCABundle               PEM file of the CAs trusted for HTTPS peers (empty: the system's)
class AddInSettings {
public:
    static QString clientId();
    static QString clientSecret();
    static QString validationBaseUrl();
    static QString tlsCaBundle();
};
