#include "OriginPolicy.h"

OriginPolicy::OriginPolicy()
    : m_allowed({QStringLiteral("*.melverin.com"), QStringLiteral("http://127.0.0.1"),
                 QStringLiteral("http://localhost"), QStringLiteral("https://127.0.0.1"),
                 QStringLiteral("https://localhost"), QStringLiteral("file:")}) {}

void OriginPolicy::setAllowed(const QStringList& origins) { m_allowed = origins; }

bool OriginPolicy::allows(const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    for (const QString& entry : m_allowed) {
        if (entry == QLatin1String("file:")) {
            if (scheme == QLatin1String("file"))
                return true;
            continue;
        }
        if (entry.startsWith(QLatin1String("*."))) {
            const QString domain = entry.mid(2).toLower();
            if (scheme == QLatin1String("https") && (host == domain || host.endsWith(QLatin1Char('.') + domain)))
                return true;
            continue;
        }
        const QUrl origin(entry);
        if (origin.scheme().toLower() != scheme || origin.host().toLower() != host)
            continue;
        // An entry without a port allows any port of that host.
        if (origin.port() == -1 || origin.port() == url.port(scheme == QLatin1String("https") ? 443 : 80))
            return true;
    }
    return false;
}
