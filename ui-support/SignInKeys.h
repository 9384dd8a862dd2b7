#pragma once

#include <QString>

// The values the sign-in client hands to the sign-in libraries: each
// environment's consumer key and secret, and the constant of the scrambling
// callback. They are settings of the suite's shared settings file
// (SuiteConfig, suite.ini), each defaulting to the program's own value:
//   SignIn/ProductionConsumerKey, SignIn/ProductionConsumerSecret,
//   SignIn/StagingConsumerKey, SignIn/StagingConsumerSecret,
//   SignIn/DevelopmentConsumerKey, SignIn/DevelopmentConsumerSecret,
//   SignIn/ScrambleConstant
// (172 Base64 characters each). Read at every call.
class SignInKeys {
public:
    // server: 0 production, 1 staging, 2 development; another number gives empty texts.
    static QString consumerKey(int server);
    static QString consumerSecret(int server);
    static QString scrambleConstant();
};
