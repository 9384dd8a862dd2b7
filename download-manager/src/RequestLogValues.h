#pragma once

#include "RequestPathPolicy.h"

#include "profileini/IniDocument.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// Reads the values of one request section of a request log file and checks
// each key on its own. A key is absent when it is missing or empty; it is
// refused (and counts as absent) when its value is longer than its read
// buffer, holds control characters, NUL or unpaired surrogates, is not a
// number in range where one is due, or names a folder or program outside
// what RequestPathPolicy allows. Each refusal is recorded with its reason
// (never with the value) for the caller to report.
class RequestLogValues {
public:
    static constexpr int kBufferChars = 4096;

    RequestLogValues(const IniDocument& document, const QString& section, const RequestPathPolicy& policy)
        : m_document(document), m_section(section), m_policy(policy) {}

    bool text(const char* key, std::wstring& out, int bufferChars = kBufferChars);
    bool signedNumber(const char* key, int64_t& out, int64_t min, int64_t max);
    bool unsignedNumber(const char* key, uint64_t& out);
    // "1" gives true, anything else false.
    bool flag(const char* key, bool& out);
    bool folder(const char* key, std::wstring& out);
    bool program(const char* key, std::wstring& out);

    // "KEY: reason" for each refused key, in reading order.
    const QStringList& refusals() const { return m_refusals; }

private:
    bool raw(const char* key, QString& value, int bufferChars);
    void refuse(const char* key, const QString& reason);

    const IniDocument& m_document;
    QString m_section;
    const RequestPathPolicy& m_policy;
    QStringList m_refusals;
};
