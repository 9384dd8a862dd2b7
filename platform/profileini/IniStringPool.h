#pragma once

#include <QString>
#include <QStringView>

// Makes many short strings out of few allocations: each string's text is
// copied into the pool's current block (ended by a null character, as every
// string's text is) and the string shares the block as implicitly shared
// strings share their data, so it holds the block as long as it lives and
// detaches on its first change. A string so pins at most one block (a few
// kilobytes) however long the list it was read into. Texts longer than a
// fraction of a block, and empty ones, get strings of their own.
class IniStringPool {
public:
    static constexpr qsizetype kBlockChars = 2048;
    static constexpr qsizetype kLongestPooled = 128;

    // A string equal to text (a null string for a null view, as
    // QStringView::toString gives).
    QString make(QStringView text);

private:
    QString m_block;  // the block strings are made in, shared with them
    qsizetype m_used = 0;
};
