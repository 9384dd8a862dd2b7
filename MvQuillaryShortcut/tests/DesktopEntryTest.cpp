#include "DesktopEntry.h"

#include <gtest/gtest.h>

TEST(DesktopEntryTest, StringValuesAreEscapedSoNoValueEndsItsLine) {
    struct Case {
        QString value;
        QString escaped;
    };
    const Case cases[] = {
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QStringLiteral("a\\b"), QStringLiteral("a\\\\b")},
        {QStringLiteral("x\nExec=/bin/evil"), QStringLiteral("x\\nExec=/bin/evil")},
        {QStringLiteral("x\r\n[Desktop Action y]"), QStringLiteral("x\\r\\n[Desktop Action y]")},
        {QStringLiteral("\ttab"), QStringLiteral("\\ttab")},
        {QStringLiteral(" lead"), QStringLiteral("\\slead")},
        {QStringLiteral("in side"), QStringLiteral("in side")},
    };
    for (const Case& c : cases) {
        QString out;
        ASSERT_TRUE(DesktopEntry::escapeString(c.value, out)) << c.value.toStdString();
        EXPECT_EQ(out, c.escaped) << c.value.toStdString();
        EXPECT_FALSE(out.contains(QLatin1Char('\n')));
    }
    for (const QString& bad : {QStringLiteral("a\x01"), QStringLiteral("nul") + QChar(0) + QStringLiteral("x"),
                               QStringLiteral("del\x7f")}) {
        QString out;
        EXPECT_FALSE(DesktopEntry::escapeString(bad, out));
    }
}

TEST(DesktopEntryTest, ProgramArgumentIsQuotedAndFieldCodesAreDoubled) {
    struct Case {
        QString argument;
        QString quoted;
    };
    const Case cases[] = {
        {QStringLiteral("/opt/q/MelverinTrellium"), QStringLiteral("/opt/q/MelverinTrellium")},
        {QStringLiteral("/opt/my q/p"), QStringLiteral("\"/opt/my q/p\"")},
        {QStringLiteral("/opt/%u/p"), QStringLiteral("/opt/%%u/p")},
        {QStringLiteral("/opt/$HOME/p"), QStringLiteral("\"/opt/\\$HOME/p\"")},
        {QStringLiteral("/opt/a\"b/p"), QStringLiteral("\"/opt/a\\\"b/p\"")},
        {QStringLiteral("/opt/`id`/p"), QStringLiteral("\"/opt/\\`id\\`/p\"")},
        {QStringLiteral("/opt/a\\b"), QStringLiteral("\"/opt/a\\\\b\"")},
        {QStringLiteral("/opt/a;b&c|d"), QStringLiteral("\"/opt/a;b&c|d\"")},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopEntry::quoteArgument(c.argument), c.quoted) << c.argument.toStdString();
}

TEST(DesktopEntryTest, EntryTextHasOneLinePerKeyWhateverTheValues) {
    DesktopEntry entry;
    entry.name = QStringLiteral("N\nNoDisplay=true");
    entry.program = QStringLiteral("/opt/x y/p\nTerminal=true");
    entry.workingFolder = QStringLiteral("/opt/x y\n[Other]");
    entry.extensions = {{QStringLiteral("X-Test"), QStringLiteral("1")}};
    const QString text = entry.text();
    ASSERT_FALSE(text.isEmpty());
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList keys;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('['))) continue;
        keys << line.section(QLatin1Char('='), 0, 0);
    }
    EXPECT_EQ(keys, (QStringList{"Type", "Version", "Name", "Exec", "Path", "Terminal", "X-Test"}));
    EXPECT_EQ(lines.first(), QStringLiteral("[Desktop Entry]"));
    int groups = 0;
    for (const QString& line : lines) groups += line.startsWith(QLatin1Char('[')) ? 1 : 0;
    EXPECT_EQ(groups, 1);
}

TEST(DesktopEntryTest, EntryThatCannotBeWrittenSafelyIsRefused) {
    DesktopEntry entry;
    entry.name = QStringLiteral("N");
    entry.program = QStringLiteral("relative/p");
    QString error;
    EXPECT_TRUE(entry.text(&error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    entry.program = QStringLiteral("/opt/p\x02");
    EXPECT_TRUE(entry.text(&error).isEmpty());
    entry.program = QStringLiteral("/opt/p");
    entry.extensions = {{QStringLiteral("X-a=b"), QStringLiteral("1")}};
    EXPECT_TRUE(entry.text(&error).isEmpty());
    entry.extensions = {{QStringLiteral("Exec"), QStringLiteral("1")}};
    EXPECT_TRUE(entry.text(&error).isEmpty());
}
