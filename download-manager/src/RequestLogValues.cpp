/*
 * Reads typed values from one section of a request log. Each public reader fetches its text
 * through raw, which drops quotes and refuses bad text, then applies its own check and writes the
 * output only on success, so a caller's default survives a missing or refused key. The document
 * and the policy are held by reference and must outlive the reader.
 */
#include "RequestLogValues.h"

#include "WideText.h"

namespace {
// Returns an empty string when the text is fine. Tab is the one character below 0x20 let through,
// and a surrogate is accepted only as a high one directly followed by a low one.
QString textProblem(const QString& value) {
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c.unicode() < 0x20 && c != QLatin1Char('\t')) return QStringLiteral("holds control characters");
        if (c.unicode() == 0x7F) return QStringLiteral("holds control characters");
        if (c.isHighSurrogate()) {
            if (i + 1 >= value.size() || !value.at(i + 1).isLowSurrogate()) return QStringLiteral("holds broken characters");
            ++i;
        } else if (c.isLowSurrogate()) {
            return QStringLiteral("holds broken characters");
        }
    }
    return QString();
}

// Removes one matching pair of quotes, single or double; a lone quote or a mismatched pair stays
// as it is.
QString unquoted(const QString& value) {
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}
}  // namespace

void RequestLogValues::refuse(const char* key, const QString& reason) {
    m_refusals << QStringLiteral("%1: %2").arg(QString::fromLatin1(key), reason);
}

bool RequestLogValues::raw(const char* key, QString& value, int bufferChars) {
    QString stored;
    if (!m_document.rawValue(m_section, QString::fromLatin1(key), stored)) return false;
    stored = unquoted(stored);
    if (stored.isEmpty()) return false;
    // One place is kept for a terminator: a buffer of 4096 takes 4095 characters, counted after
    // the quotes are gone.
    if (stored.size() > bufferChars - 1) {
        refuse(key, QStringLiteral("longer than %1 characters").arg(bufferChars - 1));
        return false;
    }
    const QString problem = textProblem(stored);
    if (!problem.isEmpty()) {
        refuse(key, problem);
        return false;
    }
    value = stored;
    return true;
}

bool RequestLogValues::text(const char* key, std::wstring& out, int bufferChars) {
    QString value;
    if (!raw(key, value, bufferChars)) return false;
    out = WideText::fromQt(value);
    return true;
}

bool RequestLogValues::signedNumber(const char* key, int64_t& out, int64_t min, int64_t max) {
    QString value;
    if (!raw(key, value, kBufferChars)) return false;
    bool ok = false;
    const qlonglong number = value.trimmed().toLongLong(&ok, 10);
    if (!ok || number < min || number > max) {
        refuse(key, QStringLiteral("not a number from %1 to %2").arg(min).arg(max));
        return false;
    }
    out = number;
    return true;
}

bool RequestLogValues::unsignedNumber(const char* key, uint64_t& out) {
    QString value;
    if (!raw(key, value, kBufferChars)) return false;
    bool ok = false;
    const QString digits = value.trimmed();
    // A minus sign leaves ok false, so "-1" is refused here and cannot turn into a huge unsigned
    // value.
    const qulonglong number = digits.startsWith(QLatin1Char('-')) ? 0 : digits.toULongLong(&ok, 10);
    if (!ok) {
        refuse(key, QStringLiteral("not an unsigned number"));
        return false;
    }
    out = number;
    return true;
}

bool RequestLogValues::flag(const char* key, bool& out) {
    QString value;
    if (!raw(key, value, kBufferChars)) return false;
    // The return value tells whether the key was present, out whether it is on; "true" or "yes"
    // counts as off.
    out = value.compare(QStringLiteral("1"), Qt::CaseInsensitive) == 0;
    return true;
}

bool RequestLogValues::folder(const char* key, std::wstring& out) {
    QString value;
    if (!raw(key, value, kBufferChars)) return false;
    QString reason;
    if (!m_policy.isAllowedFolder(value, &reason)) {
        refuse(key, reason);
        return false;
    }
    // The text goes out as it was written, not in the cleaned form the policy compared.
    out = WideText::fromQt(value);
    return true;
}

bool RequestLogValues::program(const char* key, std::wstring& out) {
    QString value;
    if (!raw(key, value, kBufferChars)) return false;
    QString reason;
    if (!m_policy.isAllowedProgram(value, &reason)) {
        refuse(key, reason);
        return false;
    }
    out = WideText::fromQt(value);
    return true;
}
