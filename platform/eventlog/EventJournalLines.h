#pragma once

#include <QByteArray>

#include <functional>

// Cuts the bytes of an event journal, as they are read, into its lines. A
// line longer than the limit is no event of ours: it is skipped whole, up to
// and including its line end. The lines given out do not depend on how the
// bytes were cut into reads.
class EventJournalLines {
public:
    static constexpr qsizetype kMaxLine = 1 << 20;

    explicit EventJournalLines(qsizetype maxLine = kMaxLine) : m_maxLine(maxLine) {}

    // Adds bytes read; calls onLine with each line they complete (without its
    // line end).
    void append(const char* data, qsizetype size, const std::function<void(const QByteArray& line)>& onLine);
    // Forgets a partial line (the journal starts again).
    void reset();
    // Bytes of the partial line held.
    qsizetype pending() const { return m_pending.size(); }

private:
    qsizetype m_maxLine;
    QByteArray m_pending;
    bool m_skipping = false;  // inside an over-long line
};
