#include "IPCLog.h"

#include "MvQuillaryUtil.h"

namespace {
// The excerpt's length, and how much of the text is looked at for it.
const int kExcerptLength = 80;
const int kScannedLength = 4096;

bool isStructure(QChar c) {
    return c == QLatin1Char('{') || c == QLatin1Char('}') || c == QLatin1Char('[') || c == QLatin1Char(']') ||
           c == QLatin1Char(':') || c == QLatin1Char(',');
}
}  // namespace

bool IPCLog::enabled(LOG_LEVEL level) { return static_cast<int>(level) >= static_cast<int>(Logging::instance().getLoggingLevel()); }

QString IPCLog::form(const QVariantMap& message) { return MvQuillaryUtil::toLoggingString(message, 1); }

QString IPCLog::unparsed(const QString& text) {
    // Only the shape of the text is kept: every quoted string (in double or
    // single quotes, keys as well as values) becomes "*", every other run of
    // characters *, so no value can reach the log whatever its spelling.
    QString excerpt;
    const qsizetype end = qMin<qsizetype>(text.size(), kScannedLength);
    qsizetype i = 0;
    while (i < end && excerpt.size() < kExcerptLength) {
        const QChar c = text.at(i);
        if (isStructure(c)) {
            excerpt.append(c);
            ++i;
        } else if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const QChar quote = c;
            for (++i; i < end && text.at(i) != quote; ++i)
                if (text.at(i) == QLatin1Char('\\')) ++i;
            const bool closed = i < end;
            i += closed ? 1 : 0;
            excerpt.append(closed ? QStringLiteral("\"*\"") : QStringLiteral("\"*"));
        } else {
            while (i < end && !isStructure(text.at(i)) && !text.at(i).isSpace() && text.at(i) != QLatin1Char('"') &&
                   text.at(i) != QLatin1Char('\''))
                ++i;
            excerpt.append(QLatin1Char('*'));
        }
    }
    return QStringLiteral("%1 characters, shaped %2").arg(text.size()).arg(excerpt.left(kExcerptLength));
}
