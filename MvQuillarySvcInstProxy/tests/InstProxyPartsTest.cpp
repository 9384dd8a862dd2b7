/*
 * Checks the parts of the install proxy that work without a process or a service: reading its
 * command line, turning an exit code into a result and a text, and building the command that
 * starts a package. The functions are called with plain values, mostly from tables of cases, and
 * the results compared. The tests share no state, so they can run in any order.
 */
#include "InstProxyCommandLine.h"
#include "Install.h"
#include "InstallErrorText.h"
#include "WinInstall.h"

#include <gtest/gtest.h>

TEST(InstProxyCommandLineTest, TakesExactlyOneClientIdentifier) {
    const InstProxyCommandLine good = InstProxyCommandLine::parse({QStringLiteral("SKERROW:host-jdoe")});
    ASSERT_TRUE(good.ok) << good.error.toStdString();
    EXPECT_EQ(good.appId, QStringLiteral("SKERROW"));
    EXPECT_EQ(good.userId, QStringLiteral("host-jdoe"));
    // The split is at the first colon: "A:b:c" gives the user "b:c", so a user id may hold colons
    // itself.
    const InstProxyCommandLine colons = InstProxyCommandLine::parse({QStringLiteral("A:b:c")});
    ASSERT_TRUE(colons.ok);
    EXPECT_EQ(colons.userId, QStringLiteral("b:c"));

    // Besides missing or extra parts, a line break and a part of 257 characters on either side
    // must be refused, with an error text.
    const QList<QStringList> bad = {
        {},
        {QStringLiteral("a:b"), QStringLiteral("extra")},
        {QStringLiteral("nocolon")},
        {QStringLiteral(":user")},
        {QStringLiteral("app:")},
        {QStringLiteral("app:us\ner")},
        {QString(257, QLatin1Char('a')) + QStringLiteral(":u")},
        {QStringLiteral("a:") + QString(257, QLatin1Char('u'))},
    };
    for (const QStringList& items : bad) {
        const InstProxyCommandLine line = InstProxyCommandLine::parse(items);
        EXPECT_FALSE(line.ok) << items.join('|').toStdString();
        EXPECT_FALSE(line.error.isEmpty());
    }
}

TEST(InstallOutcomeTest, AFailureIsNeverReportedAsZero) {
    struct Case {
        std::uint32_t exitCode, successCode, outcome, reported;
    };
    // With a success code of 0 a failing exit code passes through (3010 stays 3010), but with
    // another success code a mismatch becomes 1603, so 5 against 7 does not give 5.
    const Case cases[] = {
        {3010, 3010, 0, 3010},   // the success code: success, reported as it came
        {0, 3010, 1603, 1603},   // not the success code: a failure, never 0
        {1603, 0, 1603, 1603},
        {0, 0, 0, 0},
        {3010, 0, 3010, 3010},
        {0x800B0100u, 0, 0x800B0100u, 0x800B0100u},
        {5, 7, 1603, 1603},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Install::outcomeCode(c.exitCode, c.successCode), c.outcome) << c.exitCode << "/" << c.successCode;
        EXPECT_EQ(Install::reportedCode(c.exitCode, c.successCode), c.reported) << c.exitCode << "/" << c.successCode;
    }
    EXPECT_EQ(InstallErrorText::forCode(1603), QStringLiteral("Fatal error during installation.\r\n"));
    EXPECT_EQ(InstallErrorText::forCode(12345),
              QStringLiteral("Installation encountered an unexpected error. Error Code: (12345)"));
}

TEST(WinInstallTest, PackagesAreStartedByTheirSuffix) {
    struct Case {
        QString package, options, program, parameters;
    };
    // The suffix is matched whatever its case; options go last, and a plain program gets no log
    // parameter.
    const Case cases[] = {
        {QStringLiteral("/d/p.msi"), QString(), QStringLiteral("msiexec"),
         QStringLiteral("/qn /norestart /log \"/t/p.log\" /i \"/d/p.msi\"")},
        {QStringLiteral("/d/P.MSI"), QStringLiteral("A=1"), QStringLiteral("msiexec"),
         QStringLiteral("/qn /norestart /log \"/t/p.log\" /i \"/d/P.MSI\" A=1")},
        {QStringLiteral("/d/u.msp"), QString(), QStringLiteral("msiexec"),
         QStringLiteral("/qn /norestart /update \"/d/u.msp\" REINSTALL=ALL /log \"/t/p.log\"")},
        {QStringLiteral("/d/fix.exe"), QString(), QStringLiteral("\"/d/fix.exe\""), QString()},
        {QStringLiteral("/d/fix.exe"), QStringLiteral("/quiet"), QStringLiteral("\"/d/fix.exe\""), QStringLiteral("/quiet")},
    };
    for (const Case& c : cases) {
        const WinInstall::Command command = WinInstall::updateCommand(c.package, QStringLiteral("/t/p.log"), c.options);
        EXPECT_EQ(command.program, c.program) << c.package.toStdString();
        EXPECT_EQ(command.parameters, c.parameters) << c.package.toStdString();
    }
    // Quotes group blanks and are dropped, even inside a word, and "" stays as an empty argument,
    // while blanks at the ends add none.
    EXPECT_EQ(WinInstall::splitParameters(QStringLiteral(" /a  \"b c\" d\"e f\" \"\" ")),
              (QStringList{"/a", "b c", "de f", ""}));
}
