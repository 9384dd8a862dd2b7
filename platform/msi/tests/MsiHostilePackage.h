#pragma once

// Hostile packages made for real (wixl, then msibuild for the tables wixl
// cannot write): properties that refer to themselves and a chain of
// property actions each doubling one property. Shared by the session
// layer's tests and the setup engine's.

#include "MsiTestPackage.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace MsiHostilePackage {

// The demo package plus: Property A = "[A][A]", Property X of 16 characters,
// a Feature "Loop" whose Description is "[A]z[A]", and an execute sequence
// (MlvnExecuteSequence) of `doublings` type-51 actions each setting
// X to "[X][X]", then SetB (B = "[A]z[A]") and the costing actions.
inline QString build(const QString& folder, int doublings, QString* error = nullptr)
{
    const QString msi = MsiTestPackage::buildDemo(folder, error);
    if (msi.isEmpty()) return msi;
    using MsiTestPackage::writeIdt;
    QStringList actions{QStringLiteral("Action\tType\tSource\tTarget"), QStringLiteral("s72\ti2\tS72\tS255"),
                        QStringLiteral("CustomAction\tAction"), QStringLiteral("SetB\t51\tB\t[A]z[A]")};
    QStringList sequence{QStringLiteral("Action\tCondition\tSequence"), QStringLiteral("s72\tS255\tI2"),
                         QStringLiteral("MlvnExecuteSequence\tAction"), QStringLiteral("SetB\t\t5"),
                         QStringLiteral("CostInitialize\t\t1000"), QStringLiteral("FileCost\t\t1001"),
                         QStringLiteral("CostFinalize\t\t1002")};
    for (int i = 0; i < doublings; ++i) {
        actions << QStringLiteral("Double%1\t51\tX\t[X][X]").arg(i);
        sequence << QStringLiteral("Double%1\t\t%2").arg(i).arg(10 + i);
    }
    writeIdt(folder + QLatin1String("/CustomAction.idt"), actions);
    writeIdt(folder + QLatin1String("/MlvnExecuteSequence.idt"), sequence);
    QString err;
    MsiTestPackage::tool(QStringLiteral("msibuild"),
                         {msi, QStringLiteral("-i"), folder + QLatin1String("/CustomAction.idt"), QStringLiteral("-i"),
                          folder + QLatin1String("/MlvnExecuteSequence.idt"), QStringLiteral("-q"),
                          QStringLiteral("INSERT INTO `Property` (`Property`,`Value`) VALUES ('A','[A][A]')")},
                         &err);
    if (err.isEmpty())
        MsiTestPackage::tool(QStringLiteral("msibuild"),
                             {msi, QStringLiteral("-q"),
                              QStringLiteral("INSERT INTO `Property` (`Property`,`Value`) VALUES ('X','0123456789abcdef')")},
                             &err);
    if (err.isEmpty())
        MsiTestPackage::tool(QStringLiteral("msibuild"),
                             {msi, QStringLiteral("-q"),
                              QStringLiteral("INSERT INTO `Feature` (`Feature`,`Feature_Parent`,`Title`,`Description`,"
                                             "`Display`,`Level`,`Attributes`) VALUES ('Loop','','Loop','[A]z[A]',4,1,0)")},
                             &err);
    if (!err.isEmpty()) {
        if (error) *error = err;
        return QString();
    }
    return msi;
}

// A package from wixl whose Condition table is described in _Columns (and
// holds a row) but is not listed in _Tables: the library loads it when a
// query names it, while readers that check _Tables do not see it.
inline QString buildUnlistedCondition(const QString& folder, QString* error = nullptr)
{
    const QString msi = MsiTestPackage::buildDemo(folder, error);
    if (msi.isEmpty()) return msi;
    // The demo's own Condition table goes first, then only its columns come back.
    QString err;
    auto q = [&](const QString& sql) {
        if (err.isEmpty()) MsiTestPackage::tool(QStringLiteral("msibuild"), {msi, QStringLiteral("-q"), sql}, &err);
    };
    q(QStringLiteral("DROP TABLE `Condition`"));
    q(QStringLiteral("INSERT INTO `_Columns` (`Table`,`Number`,`Name`,`Type`) VALUES ('Condition',1,'Feature_',11558)"));
    q(QStringLiteral("INSERT INTO `_Columns` (`Table`,`Number`,`Name`,`Type`) VALUES ('Condition',2,'Level',1282)"));
    q(QStringLiteral("INSERT INTO `_Columns` (`Table`,`Number`,`Name`,`Type`) VALUES ('Condition',3,'Condition',7679)"));
    q(QStringLiteral("INSERT INTO `Condition` (`Feature_`,`Level`,`Condition`) VALUES ('Main',0,'1')"));
    if (!err.isEmpty()) {
        if (error) *error = err;
        return QString();
    }
    return msi;
}

// Runs body in a child process (a gtest death test) that is killed after
// seconds; the test fails unless body returns true within that time, so a
// loop that never ends or an allocation that fails shows as a failure
// instead of hanging or aborting the whole test program.
#define MSI_EXPECT_ENDS_WITHIN(seconds, body)                                                                       \
    do {                                                                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                            \
        EXPECT_EXIT(                                                                                               \
            {                                                                                                      \
                alarm(seconds);                                                                                    \
                _exit((body) ? 0 : 1);                                                                             \
            },                                                                                                     \
            ::testing::ExitedWithCode(0), "");                                                                     \
    } while (0)

}  // namespace MsiHostilePackage
