#pragma once

#include <QString>
#include <QStringList>

// The install program's command line (without the program path): the
// client identifier "<application id>:<user id>", then optionally the word
// "test" (any case); further items are ignored. An identifier without a
// colon, with an empty part, longer than kMaxLength characters or holding a
// control character is refused.
struct InstSvcCommandLine {
    static const int kMaxLength = 512;

    bool ok = false;
    QString clientId;
    bool testMode = false;
    QString error;  // why the line was refused

    static InstSvcCommandLine parse(const QStringList& items);
};
