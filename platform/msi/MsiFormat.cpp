#include "msi/MsiFormat.h"

#include <atomic>

namespace {
std::atomic<int> currentLimit{MsiFormat::defaultLimit};
}

int MsiFormat::limit() { return currentLimit.load(std::memory_order_relaxed); }

void MsiFormat::setLimit(int characters)
{
    currentLimit.store(characters > 0 ? characters : defaultLimit, std::memory_order_relaxed);
}

bool MsiFormat::expand(const QString& text, const std::function<QString(const QString&)>& lookup, QString& out,
                       int maxLength)
{
    out.clear();
    const qsizetype max = maxLength < 0 ? limit() : maxLength;
    auto append = [&](QStringView part) {
        if (out.size() + part.size() > max) return false;
        out += part;
        return true;
    };
    const QStringView all(text);
    qsizetype i = 0;
    while (i < all.size()) {
        const qsizetype open = all.indexOf(QLatin1Char('['), i);
        if (open < 0) break;
        const qsizetype close = all.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0) break;
        const bool fits = close == open + 1  // "[]" is no reference
                              ? append(all.mid(i, close + 1 - i))
                              : append(all.mid(i, open - i)) && append(lookup(all.mid(open + 1, close - open - 1).toString()));
        if (!fits) {
            out.clear();
            return false;
        }
        i = close + 1;
    }
    if (!append(all.mid(i))) {
        out.clear();
        return false;
    }
    return true;
}
