#include "IPCLog.h"

#include "MvQuillaryUtil.h"

namespace {
const int kExcerptLength = 80;
}

bool IPCLog::enabled(LOG_LEVEL level) { return static_cast<int>(level) >= static_cast<int>(Logging::instance().getLoggingLevel()); }

QString IPCLog::form(const QVariantMap& message) { return MvQuillaryUtil::toLoggingString(message, 1); }

QString IPCLog::unparsed(const QString& text) {
    const QString excerpt = MvQuillaryUtil::maskCredentialText(text.left(kExcerptLength));
    return QStringLiteral("%1 characters, beginning %2").arg(text.size()).arg(excerpt);
}
