/*
 * Checks that the lines given out stay the same wherever the input is cut, and that a reset leaves
 * nothing of a half-read line behind. linesOf feeds one reader piece by piece, so state has to
 * survive from one append to the next.
 */
#include "eventlog/EventJournalLines.h"

#include <QByteArrayList>
#include <gtest/gtest.h>

namespace {

// The lines of text fed in pieces cut at the given offsets (ascending).
QByteArrayList linesOf(const QByteArray& text, const std::vector<qsizetype>& cuts, qsizetype maxLine,
                       qsizetype* pending = nullptr) {
    EventJournalLines reader(maxLine);
    QByteArrayList out;
    qsizetype from = 0;
    std::vector<qsizetype> ends = cuts;
    // The end of the text closes the last piece; without cuts the whole text goes in at once.
    ends.push_back(text.size());
    for (qsizetype to : ends) {
        reader.append(text.constData() + from, to - from, [&](const QByteArray& line) { out.append(line); });
        from = to;
    }
    if (pending) *pending = reader.pending();
    return out;
}

}  // namespace

TEST(EventJournalLines, LinesDoNotDependOnHowTheReadsCutThem) {
    // Limit 8: "12345678" is kept, "123456789" and the longer one are skipped whole.
    const QByteArray text("a\n12345678\n123456789\n\nxxxxxxxxxxxxxxxxxxxx\nb\r\nc");
    // An empty line counts as a line, and "\r" stays because only "\n" ends one.
    const QByteArrayList expected{"a", "12345678", "", "b\r"};
    qsizetype pending = -1;
    EXPECT_EQ(linesOf(text, {}, 8, &pending), expected);
    EXPECT_EQ(pending, 1) << "the unfinished last line waits";
    // Cuts at 0 and at the text's end also feed an empty piece.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) EXPECT_EQ(linesOf(text, {cut}, 8), expected) << "cut at " << cut;
    std::vector<qsizetype> everyByte;
    for (qsizetype i = 1; i < text.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(linesOf(text, everyByte, 8), expected);
}

TEST(EventJournalLines, ResetDropsTheLineInProgress) {
    EventJournalLines reader(8);
    QByteArrayList out;
    const auto keep = [&](const QByteArray& line) { out.append(line); };
    reader.append("half", 4, keep);
    reader.reset();
    reader.append("new\n", 4, keep);
    reader.append("0123456789", 10, keep);  // over-long, and interrupted by a reset
    // If the skipping state outlived the reset, "ok" would be dropped as the rest of the over-long
    // line.
    reader.reset();
    reader.append("ok\n", 3, keep);
    EXPECT_EQ(out, (QByteArrayList{"new", "ok"}));
}
