/*
 * Carries a half-read line from one append to the next: m_pending holds its bytes, and m_skipping
 * says that its rest is to be dropped.
 */
#include "eventlog/EventJournalLines.h"

#include <cstring>

void EventJournalLines::append(const char* data, qsizetype size,
                               const std::function<void(const QByteArray& line)>& onLine) {
    const char* at = data;
    const char* end = data + size;
    while (at < end) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        const char* stop = newline ? newline : end;
        if (!m_skipping) {
            // The sum counts bytes from earlier calls: with a limit of 8, "12345" held and "6789"
            // arriving make 9, so the line is dropped.
            if (m_pending.size() + (stop - at) > m_maxLine) {
                m_pending.clear();
                m_skipping = true;
            } else {
                m_pending.append(at, stop - at);
            }
        }
        if (!newline) break;
        if (!m_skipping) onLine(m_pending);
        reset();  // the next line starts after this line end
        at = newline + 1;
    }
}

void EventJournalLines::reset() {
    m_pending.clear();
    m_skipping = false;
}
