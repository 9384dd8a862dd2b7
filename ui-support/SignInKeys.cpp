#include "SignInKeys.h"

#include "SuiteConfig.h"

#include <QStringList>
#include <QVariant>

namespace {

const char* const kNames[] = {"Production", "Staging", "Development"};

const char* const kKeys[] = {
    "K6r3z+g+J3Y9U7Opbf29eQEwlW6GIg1szOeuBDwAiVzpOXAoLTipDKGUf9wYm2k1tl0jLK+MLTTFCwzuDR99H2CHSNqy1T87R13W4B80G5I3bcv/"
    "GJQ+9JiIYnJT7qCbRjaSVkqNokcDGLDt0n+Q+KvFWlCOA8rVpqRhQKULSzc=",
    "kgzt7C8na1Jbuf1Wzd3imwxmRn6CsoFd0YeXcKAf91HunXSS9tIIxOTqBku4W2PLguY1CYznsYnR3vVZc+uTTJGXGmvcCNGjykz5NCncKYM2WvkDCby"
    "ZNxNlIMuxX0yHawJvybst/wnrvDMO5mZJd4c3edSs2Q1a1VfZxJX4Fzo=",
    "zXRstF7HIpsZcNrSAwKlzd9noEL/2DmMTytDRbg2oWTypA5MBxEH7nas2rvXgRRdAaZa+Ck8/H2k+Vk7JKqg/5IqFTqIFqZtr0XKPigKNW1xLHstFfM"
    "RB888xMyHcWgm5Mpg1HxtE00Fo7Nq8fogUl/+RBptQdNTQ6/x9XYRXkU=",
};

const char* const kSecrets[] = {
    "nwcVTwvTy+/zMHd2DBSMN8nYDwUBBGjQQK1xbZajIIPNOCYo2CRWS0iA/HgHRVrSn0PcOAdWh9IWhOE2Hxvyxlv/DNrnGjFSR8hfXEm7eNqAh48Fywt"
    "GP1RGHN8HDnWzuq8xLU5rwpPNN2IqRseZzI2yuwKvw6EXdfSpNWccDGw=",
    "Ny+fwC7nNUd1LBeclz/cpblHTv9el2d85/RZ9XVEzYPBNMDvyT56cD4YVVUcd3Vzgt9ifBzklOoJe8KWWmXdIRi+lG4eJm9OVLHQQnGFCxD1hAStQCz"
    "tHKT/DdfjFVg34DwXoV/tI05YDNQaPN6LTgimRHPhg1rBXV+a4QEE8+Q=",
    "iSXJGvPHXcIEsqZPj0T+WU+Q5msbG+mLSXChas1ZshSned5y6Q2uMawDFjpcSNtsmqPrL8rPjvoXnb0UlmbNXH98xfAD0cVR7iqg3bMzuqRv5v/nZYQ"
    "G4Is0dZg6om/RBmynA4eHH6YgRJP3B0vV7Vw9Kv5qFuLZ0n5RwoAhhZc=",
};

const char kScrambleConstant[] =
    "0vn27hprSXgvO2K+adVvHsN1XbxzHC9/hCr8SHBDNhC7rbMLprB8NC6R3uAydT45mzl1XTQQ7GeOO8T41pQ9277xN91VE+I7SO32YRT3HUv1JgyMmZV"
    "KsyBxWPAekNH7o95sIfOPjXgJNqR00mkvJawzdoiac4+wPvipP3TwMGE=";
static_assert(sizeof(kScrambleConstant) == 173, "172 characters");

QString setting(const QString& key, const char* builtIn) {
    const QVariant value = SuiteConfig::value(key, QString::fromLatin1(builtIn));
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
}

}  // namespace

QString SignInKeys::consumerKey(int server) {
    if (server < 0 || server > 2) return {};
    return setting(QStringLiteral("SignIn/%1ConsumerKey").arg(QLatin1String(kNames[server])), kKeys[server]);
}

QString SignInKeys::consumerSecret(int server) {
    if (server < 0 || server > 2) return {};
    return setting(QStringLiteral("SignIn/%1ConsumerSecret").arg(QLatin1String(kNames[server])), kSecrets[server]);
}

QString SignInKeys::scrambleConstant() { return setting(QStringLiteral("SignIn/ScrambleConstant"), kScrambleConstant); }
