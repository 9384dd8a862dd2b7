/*
 * Checks the escapes of quote and the placeholders of render on fixed strings, without touching
 * the file system.
 */
#include "servicecontrol/SystemdUnit.h"

#include <gtest/gtest.h>

TEST(SystemdUnitTest, QuoteKeepsValuesLiteralInAUnitFile) {
    EXPECT_EQ(SystemdUnit::quote(QStringLiteral("/opt/a b/prog")), QStringLiteral("/opt/a b/prog"));
    EXPECT_EQ(SystemdUnit::quote(QStringLiteral("50%h")), QStringLiteral("50%%h"));
    EXPECT_EQ(SystemdUnit::quote(QStringLiteral("a\"b\\c")), QStringLiteral("a\\\"b\\\\c"));
    // Without the newline the second directive is only more text in the first value.
    EXPECT_EQ(SystemdUnit::quote(QStringLiteral("x\nExecStartPre=/bin/evil")), QStringLiteral("xExecStartPre=/bin/evil"));
}

TEST(SystemdUnitTest, RenderFillsKnownPlaceholdersOnly) {
    // ONE occurs twice and must be filled in both places; TWO has no value and stays.
    const QString text = SystemdUnit::render(QStringLiteral("A=@ONE@ B=@TWO@ C=@ONE@"), {{QStringLiteral("ONE"), QStringLiteral("1%")}});
    EXPECT_EQ(text, QStringLiteral("A=1%% B=@TWO@ C=1%%"));
}
