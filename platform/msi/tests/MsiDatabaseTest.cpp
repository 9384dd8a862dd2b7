/*
 * Exercises the database layer on a small demo package: opening and refusing files, building and
 * running SQL, records, table export and import, summary information, and readings shared between
 * openers. Data is reached through handles, from a database to a view to one record for each row,
 * and the fixture's rows helper walks that path for the tests. Changes are made on a copy or a new
 * file, and after the commit they are read back with outside tools, so the layer does not vouch
 * for itself. The fixture compares the number of open handles before and after each test, which
 * means that a test must close whatever it opens.
 */
#include "msi/MsiDatabase.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiPackageProbe.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiSharedDatabases.h"
#include "msi/MsiSql.h"
#include "msi/MsiSummaryInfo.h"
#include "msi/tests/MsiHostilePackage.h"
#include "msi/MsiView.h"
#include "msi/tests/MsiTestPackage.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the demo package for each test and checks that the test gave back its handles.
class MsiDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        m_msi = MsiTestPackage::buildDemo(TestEnv::root() + QLatin1String("/pkg"), &error);
        ASSERT_FALSE(m_msi.isEmpty()) << error.toStdString();
        // Counted last, so handles that building the package might leave open are not blamed on
        // the test.
        m_openBefore = MsiHandleTable::instance().openCount();
    }
    // Compares with the earlier count instead of zero, because the handle table is shared by the
    // whole process. A test that stops at a failed ASSERT skips its closing calls and may report
    // leaked handles as well; look at the first failure then.
    void TearDown() override { EXPECT_EQ(MsiHandleTable::instance().openCount(), m_openBefore) << "handles leaked"; }

    // Rows of a SELECT as texts, through the layer.
    QList<QStringList> rows(MsiHandle db, const QString& sql, const QList<QVariant>& params = {})
    {
        // Problems on the way are recorded but do not end the helper, so it still returns the rows
        // it got. It does not own db; the caller closes that.
        QList<QStringList> out;
        MsiHandle view = 0;
        EXPECT_EQ(MsiView::open(db, sql, view), MsiResult::Success) << sql.toStdString();
        // This can be 0, which is why it is checked before it is closed below.
        const MsiHandle p = MsiSql::paramRecord(params);
        EXPECT_EQ(MsiView::execute(view, p), MsiResult::Success);
        MsiHandle rec = 0;
        // The loop ends at the first result that is not Success, so the end of the rows and a read
        // error look the same here; a shortened list shows up in the caller's comparison.
        while (MsiView::fetch(view, rec) == MsiResult::Success) {
            QStringList fields;
            // Fields are counted from 1, and the last one is fieldCount itself.
            for (unsigned i = 1; i <= MsiRecord::fieldCount(rec); ++i) {
                QString text;
                MsiRecord::getString(rec, i, text);
                fields << text;
            }
            out << fields;
            // Each fetch hands out a new record handle, so it is closed inside the loop; one left
            // open for each row would fail the check in TearDown.
            MsiRecord::closeHandle(rec);
        }
        if (p) MsiRecord::closeHandle(p);
        MsiView::close(view);
        return out;
    }

    QString m_msi;
    int m_openBefore = 0;
};

TEST_F(MsiDatabaseTest, MissingAndDamagedFilesFailToOpen)
{
    // Starts with a value that is not 0, so the check below proves that a failed open clears the
    // handle rather than leaving it untouched.
    MsiHandle db = 123;
    EXPECT_EQ(MsiDatabase::open(TestEnv::root() + QLatin1String("/none.msi"), MsiDatabase::OpenMode::ReadOnly, db),
              MsiResult::OpenFailed);
    EXPECT_EQ(db, 0u);
    const QString junk = TestEnv::root() + QLatin1String("/junk.msi");
    TestEnv::writeFile(junk, QByteArray("this is not a compound file at all"));
    EXPECT_EQ(MsiDatabase::open(junk, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::OpenFailed);
    // A real package cut in half.
    const QString cut = TestEnv::root() + QLatin1String("/cut.msi");
    const QByteArray whole = TestEnv::readFile(m_msi);
    TestEnv::writeFile(cut, whole.left(whole.size() / 2));
    // Both outcomes are accepted, since half a file may or may not keep enough structure to open.
    // If it does, the rows are read for the sake of the reading and their content is not compared.
    if (MsiDatabase::open(cut, MsiDatabase::OpenMode::ReadOnly, db) == MsiResult::Success) {
        // The header may survive; reading must still not crash.
        rows(db, QStringLiteral("SELECT `Property`,`Value` FROM `Property`"));
        MsiRecord::closeHandle(db);
    }
    // An empty path is a wrong argument, reported differently from a file that cannot be opened.
    EXPECT_EQ(MsiDatabase::open(QString(), MsiDatabase::OpenMode::ReadOnly, db), MsiResult::InvalidParameter);
    // A file that makes the database library itself crash is refused: one
    // that crashes it on opening, and one whose table, named in _Columns but
    // not in _Tables, crashes it once a query names that table.
    ASSERT_FALSE(MsiPackageProbe::probeProgram().isEmpty()) << "the probe is built beside the programs";
    for (const char* name : {"libmsi-open-null-read.msi", "libmsi-unlisted-table-crash.msi"}) {
        const QString crasher = TestEnv::sourceDir() + QLatin1String("/fuzz/msi_rows/regressions/") + QLatin1String(name);
        // A missing file would also give OpenFailed, and the checks below would then pass without
        // testing anything.
        ASSERT_TRUE(QFile::exists(crasher)) << name;
        EXPECT_EQ(MsiDatabase::open(crasher, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::OpenFailed) << name;
        // The mode for changes is tested too, so that opening with an output path is no way around
        // the refusal.
        EXPECT_EQ(MsiDatabase::open(crasher, MsiDatabase::OpenMode::Transact, db, TestEnv::root() + QLatin1String("/out.msi")),
                  MsiResult::OpenFailed)
            << name;
    }
    // The counterpart to the refusals: the probe does accept a sound package, so it is not simply
    // turning everything down.
    EXPECT_TRUE(MsiPackageProbe::isReadable(m_msi));
}

// Packages handed to the probe ahead are read one after the other: one that
// crashes the probe is refused, and the packages queued behind it are read
// by a new probe process, each as readable as it is.
TEST_F(MsiDatabaseTest, APackageThatCrashesTheProbeLeavesThoseQueuedBehindItReadable)
{
    ASSERT_FALSE(MsiPackageProbe::probeProgram().isEmpty()) << "the probe is built beside the programs";
    const QString regressions = TestEnv::sourceDir() + QLatin1String("/fuzz/msi_rows/regressions/");
    const QStringList crashers = {regressions + QLatin1String("libmsi-open-null-read.msi"),
                                  regressions + QLatin1String("libmsi-unlisted-table-crash.msi")};
    // The loop mixes the two kinds: good 0, first crasher, good 1, second crasher, good 2, good 3.
    // Each crasher thus has good packages waiting behind it, and the last two follow two crashes.
    QStringList good, queue;
    for (int i = 0; i < 4; ++i) {
        good << TestEnv::root() + QStringLiteral("/queued-%1.msi").arg(i);
        // QFile::copy does not overwrite, so a copy left by an earlier run has to go first.
        QFile::remove(good.back());
        ASSERT_TRUE(QFile::copy(m_msi, good.back()));
        queue << good.back();
        if (i < crashers.size()) queue << crashers[i];
    }
    MsiPackageProbe::prefetch(queue);
    // Asked after the whole queue was handed over, so the answers must belong to the right package
    // even though the probe was replaced in between.
    for (const QString& crasher : crashers) EXPECT_FALSE(MsiPackageProbe::isReadable(crasher)) << crasher.toStdString();
    for (const QString& package : good) {
        EXPECT_TRUE(MsiPackageProbe::isReadable(package)) << package.toStdString();
        // The summary is asked for as well, and it must hold something: a crash earlier in the
        // queue may cost a good package neither its verdict nor its data.
        QHash<unsigned, QVariant> summary;
        EXPECT_TRUE(MsiPackageProbe::readSummary(package, summary)) << package.toStdString();
        EXPECT_FALSE(summary.isEmpty()) << package.toStdString();
    }
}

// Without a probe that runs, no package is opened: a missing probe, one that
// is not a program and one that cannot start all fail the open (and the
// summary), so a damaged package can never reach the library unread.
TEST_F(MsiDatabaseTest, PackagesAreRefusedWhenTheProbeCannotRun)
{
    // The variable belongs to the whole process, so its value is kept and put back at the end. A
    // null array means that it was not set, which is different from set but empty.
    const QByteArray saved = qgetenv("QUILLARY_MSI_PROBE");
    const QString notProgram = TestEnv::root() + QLatin1String("/probe.txt");
    TestEnv::writeFile(notProgram, "not a program");
    const QString badFormat = TestEnv::root() + QLatin1String("/probe-bad");
    // The literal is split because the E of ELF is a hex digit and would otherwise be read as part
    // of the \x7f escape. The length is 12: one byte for the escape and 11 for the text after it.
    TestEnv::writeFile(badFormat, QByteArray("\x7f" "ELF garbage", 12));
    // Made executable, so that starting it fails on its content and not on its permissions.
    QFile::setPermissions(badFormat, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // This one does start, but ends with status 1 without having read anything; a probe that runs
    // and fails must count as a refusal too.
    const QString failing = TestEnv::root() + QLatin1String("/probe-fails");
    TestEnv::writeFile(failing, "#!/bin/sh\nexit 1\n");
    QFile::setPermissions(failing, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const QString& probe : {TestEnv::root() + QLatin1String("/no-such-probe"), notProgram, badFormat, failing}) {
        qputenv("QUILLARY_MSI_PROBE", probe.toLocal8Bit());
        EXPECT_FALSE(MsiPackageProbe::isReadable(m_msi)) << probe.toStdString();
        MsiHandle db = 0;
        EXPECT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::OpenFailed) << probe.toStdString();
        MsiHandle summary = 0;
        // The summary can be opened from a path without a database, so it is a second way to the
        // file and has to be closed off as well. The exact error is left open here.
        EXPECT_NE(MsiSummaryInfo::open(0, m_msi, summary), MsiResult::Success) << probe.toStdString();
    }
    if (saved.isNull()) qunsetenv("QUILLARY_MSI_PROBE");
    else qputenv("QUILLARY_MSI_PROBE", saved);
    // The same package was refused four times above. Being readable again shows that a refusal
    // caused by a broken probe is not remembered against the package.
    EXPECT_TRUE(MsiPackageProbe::isReadable(m_msi));
}

// A table described in _Columns but missing from _Tables (here: Condition,
// which the library would load by name) refuses the whole package, so no
// reader can see it one way and another reader the other way.
TEST_F(MsiDatabaseTest, AnUnlistedTableRefusesThePackage)
{
    QString error;
    const QString msi = MsiHostilePackage::buildUnlistedCondition(TestEnv::root() + QLatin1String("/unlisted"), &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    // This check and the next establish the contradiction the test needs: the listing does not
    // name the table, yet loading it by name returns a row. If either failed, the refusal below
    // would prove something else.
    ASSERT_FALSE(QString::fromUtf8(MsiTestPackage::tool(QStringLiteral("msiinfo"), {QStringLiteral("tables"), msi}))
                     .split(QLatin1Char('\n'))
                     .contains(QStringLiteral("Condition")))
        << "the table is not listed";
    ASSERT_TRUE(QString::fromUtf8(MsiTestPackage::exportTable(msi, QStringLiteral("Condition"))).contains(QStringLiteral("Main\t0\t1")))
        << "but the library loads it by name";
    EXPECT_FALSE(MsiPackageProbe::isReadable(msi));
    MsiHandle db = 0;
    EXPECT_EQ(MsiDatabase::open(msi, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::OpenFailed);
    EXPECT_EQ(MsiDatabase::open(msi, MsiDatabase::OpenMode::Transact, db, TestEnv::root() + QLatin1String("/u.msi")),
              MsiResult::OpenFailed);
    EXPECT_TRUE(MsiPackageProbe::isReadable(m_msi)) << "every table of a sound package is listed";
}

TEST_F(MsiDatabaseTest, HandleNameOpensTheSameDatabase)
{
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    // The name is a hash sign and the handle number, so handle 7 is named #7, and open accepts it
    // in place of a path.
    const QString name = MsiDatabase::handleName(db);
    EXPECT_EQ(name, QStringLiteral("#%1").arg(db));
    MsiHandle second = 0;
    ASSERT_EQ(MsiDatabase::open(name, MsiDatabase::OpenMode::ReadOnly, second), MsiResult::Success);
    // Opening by name gives a handle of its own, and each of the two has to be closed.
    EXPECT_NE(second, db);
    // The database stays open while any handle to it does.
    MsiRecord::closeHandle(db);
    EXPECT_FALSE(MsiDatabase::isDatabase(db));
    // Read through the second handle after the first was closed, which shows that the database
    // outlives the handle it was opened with.
    EXPECT_EQ(rows(second, QStringLiteral("SELECT `Value` FROM `Property` WHERE `Property`=?"), {QStringLiteral("Manufacturer")}),
              (QList<QStringList>{{QStringLiteral("Melverin")}}));
    MsiRecord::closeHandle(second);
    // Stale and wrong-kind handles.
    MsiHandle again = 0;
    // Both handles are closed by now, so the number in the name no longer leads to a database.
    EXPECT_EQ(MsiDatabase::open(name, MsiDatabase::OpenMode::ReadOnly, again), MsiResult::InvalidHandle);
    // What follows the hash sign is no number here, and the result is that of a file that cannot
    // be opened, not that of a bad handle.
    EXPECT_EQ(MsiDatabase::open(QStringLiteral("#abc"), MsiDatabase::OpenMode::ReadOnly, again), MsiResult::OpenFailed);
    const MsiHandle rec = MsiRecord::create(1);
    // The record handle is valid but of the wrong kind. Handles share one numbering scheme, so
    // open has to check what a number stands for and not just that it is in use.
    EXPECT_EQ(MsiDatabase::open(MsiDatabase::handleName(rec), MsiDatabase::OpenMode::ReadOnly, again),
              MsiResult::InvalidHandle);
    MsiHandle view = 0;
    EXPECT_EQ(MsiView::open(rec, QStringLiteral("SELECT * FROM `Property`"), view), MsiResult::InvalidHandle);
    MsiRecord::closeHandle(rec);
    // Closing twice is reported as an error and is not silently accepted.
    EXPECT_EQ(MsiRecord::closeHandle(rec), MsiResult::InvalidHandle);
}

TEST_F(MsiDatabaseTest, ExportMatchesTheCommandLineTool)
{
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    // The whole export text is compared with that of the outside tool, so a difference in the
    // header lines, the column types or the order of the rows counts as well.
    for (const char* table : {"Feature", "Component", "Media", "Condition", "ReserveCost", "Property"})
        EXPECT_EQ(MsiDatabase::exportTable(db, QLatin1String(table)), MsiTestPackage::exportTable(m_msi, QLatin1String(table)))
            << table;
    EXPECT_TRUE(MsiDatabase::exportTable(db, QStringLiteral("NoSuchTable")).isEmpty());
    EXPECT_EQ(MsiDatabase::columnNames(db, QStringLiteral("Condition")),
              (QStringList{QStringLiteral("Feature_"), QStringLiteral("Level"), QStringLiteral("Condition")}));
    MsiRecord::closeHandle(db);
}

TEST_F(MsiDatabaseTest, NamesAreCheckedBeforeAStatementIsBuilt)
{
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    QString sql;
    QList<QVariant> params;
    // The value x does not appear in the statement: a question mark takes its place and the value
    // travels in params.
    EXPECT_TRUE(MsiSql::select(db, QStringLiteral("Property"), {QStringLiteral("Value")},
                               {{QStringLiteral("Property"), QStringLiteral("x")}}, sql, params));
    EXPECT_EQ(sql, QStringLiteral("SELECT `Value` FROM `Property` WHERE `Property`=?"));
    struct Case { const char* table; const char* column; };
    // Table and column names cannot be bound like values, so they have to be checked. Refused here
    // are an unknown column, an unknown table, a backtick that would end the quoted name in either
    // position, an empty name, and one that starts with a digit.
    for (const Case& c : {Case{"Property", "Nope"}, Case{"NoTable", "Value"}, Case{"Property`; DROP", "Value"},
                          Case{"Property", "Value` FROM `File"}, Case{"", "Value"}, Case{"Property", "1x"}}) {
        EXPECT_FALSE(MsiSql::select(db, QLatin1String(c.table), {QLatin1String(c.column)}, {}, sql, params))
            << c.table << " " << c.column;
        // On the first round sql still holds the statement built above, so this shows that a
        // refusal clears it and leaves no old statement to be run by mistake.
        EXPECT_TRUE(sql.isEmpty());
    }
    EXPECT_FALSE(MsiSql::update(db, QStringLiteral("Property"), {{QStringLiteral("Value"), 1}}, {}, sql, params))
        << "an update without a WHERE would touch every row";
    MsiRecord::closeHandle(db);
}

TEST_F(MsiDatabaseTest, QuotedValuesAreBoundAndWritesGoToTheCopyOnly)
{
    const QByteArray before = MsiTestPackage::exportTable(m_msi, QStringLiteral("Property"));
    const QString copy = TestEnv::root() + QLatin1String("/copy.msi");
    MsiHandle db = 0;
    // With Transact and an output path, changes are collected on the open database and commit
    // writes them to the copy; the source file is compared afterwards.
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::Transact, db, copy), MsiResult::Success);
    QString sql;
    QList<QVariant> params;
    // Pasted into a statement, this text would close its quotes and turn the condition into one
    // that matches other rows.
    const QString tricky = QStringLiteral("x' OR `Property`<>'");
    ASSERT_TRUE(MsiSql::insert(db, QStringLiteral("Property"),
                               {{QStringLiteral("Property"), QStringLiteral("NEW_ONE")}, {QStringLiteral("Value"), tricky}},
                               sql, params));
    EXPECT_EQ(MsiSql::run(db, sql, params), MsiResult::Success);
    // A quote in a WHERE value matches only the row that holds it.
    EXPECT_EQ(rows(db, QStringLiteral("SELECT `Property` FROM `Property` WHERE `Value`=?"), {tricky}),
              (QList<QStringList>{{QStringLiteral("NEW_ONE")}}));
    // Pasted in, this value would make the condition true for each row and empty the table. Bound,
    // it matches no row, the statement still succeeds, and the comparison at the end finds the
    // table complete.
    ASSERT_TRUE(MsiSql::remove(db, QStringLiteral("Property"), {{QStringLiteral("Property"), QStringLiteral("x' OR 1=1 OR 'a'='a")}},
                               sql, params));
    EXPECT_EQ(MsiSql::run(db, sql, params), MsiResult::Success);
    ASSERT_EQ(MsiDatabase::commit(db), MsiResult::Success);
    MsiRecord::closeHandle(db);

    EXPECT_EQ(MsiTestPackage::exportTable(m_msi, QStringLiteral("Property")), before) << "the original changed";
    QList<QStringList> beforeRows = MsiTestPackage::exportedRows(m_msi, QStringLiteral("Property"));
    QList<QStringList> afterRows = MsiTestPackage::exportedRows(copy, QStringLiteral("Property"));
    // What the copy should hold is the original rows plus the one inserted.
    beforeRows << QStringList{QStringLiteral("NEW_ONE"), tricky};
    // Both lists are sorted because the place where the new row is stored is not part of what is
    // tested.
    std::sort(beforeRows.begin(), beforeRows.end());
    std::sort(afterRows.begin(), afterRows.end());
    EXPECT_EQ(afterRows, beforeRows);
}

TEST_F(MsiDatabaseTest, ReadOnlyDatabasesRefuseCommit)
{
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    EXPECT_EQ(MsiDatabase::commit(db), MsiResult::FunctionFailed);
    MsiHandle view = 0;
    // Bad syntax and an unknown column are both found when the view is opened, before anything is
    // executed. The failed opens leave no view to close, which the handle count in TearDown
    // confirms.
    EXPECT_EQ(MsiView::open(db, QStringLiteral("SELECT FROM WHERE"), view), MsiResult::BadQuerySyntax);
    EXPECT_EQ(MsiView::open(db, QStringLiteral("SELECT `Nope` FROM `Property`"), view), MsiResult::BadQuerySyntax);
    // Fetching from a statement that is not a SELECT fails cleanly.
    ASSERT_EQ(MsiView::open(db, QStringLiteral("DELETE FROM `Property` WHERE `Property`='none'"), view), MsiResult::Success);
    MsiHandle rec = 0;
    EXPECT_EQ(MsiView::fetch(view, rec), MsiResult::FunctionFailed);
    MsiView::close(view);
    MsiRecord::closeHandle(db);
}

TEST_F(MsiDatabaseTest, RecordsHoldTextsIntegersAndNulls)
{
    // Field 3 is never set, so that it can serve as the null field below.
    const MsiHandle rec = MsiRecord::create(3);
    ASSERT_NE(rec, 0u);
    EXPECT_EQ(MsiRecord::setString(rec, 1, QStringLiteral("héllo")), MsiResult::Success);
    EXPECT_EQ(MsiRecord::setInteger(rec, 2, -5), MsiResult::Success);
    QString text;
    EXPECT_EQ(MsiRecord::getString(rec, 1, text), MsiResult::Success);
    EXPECT_EQ(text, QStringLiteral("héllo"));
    // The size counts characters: héllo is 5, although it takes 6 bytes in UTF-8.
    EXPECT_EQ(MsiRecord::dataSize(rec, 1), 5u);
    const MsiHandle digits = MsiRecord::create(1);
    MsiRecord::setString(digits, 1, QStringLiteral("0123"));
    EXPECT_EQ(MsiRecord::getString(digits, 1, text), MsiResult::Success);
    EXPECT_EQ(text, QStringLiteral("0123")) << "a text of digits stays a text";
    MsiRecord::closeHandle(digits);
    EXPECT_EQ(MsiRecord::getInteger(rec, 2), -5);
    EXPECT_TRUE(MsiRecord::isNull(rec, 3));
    // A null read as an integer gives a marker value and no error, so callers have to compare with
    // MsiNullInteger before they use the number.
    EXPECT_EQ(MsiRecord::getInteger(rec, 3), MsiNullInteger);
    // The record has fields 1 to 3. Reading one past the end and writing to field 0 are both
    // refused.
    EXPECT_EQ(MsiRecord::getString(rec, 4, text), MsiResult::InvalidField);
    EXPECT_EQ(MsiRecord::setString(rec, 0, text), MsiResult::InvalidField);
    // A text that contains a NUL character is refused as a whole instead of being cut off at that
    // character.
    EXPECT_EQ(MsiRecord::setString(rec, 1, QString(QChar(0))), MsiResult::InvalidParameter);
    MsiRecord::closeHandle(rec);
}

TEST_F(MsiDatabaseTest, NewDatabasesTakeTablesOfTheirOwn)
{
    const QString path = TestEnv::root() + QLatin1String("/new.msi");
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(path, MsiDatabase::OpenMode::Create, db), MsiResult::Success);
    // The table is made with plain SQL and no parameters; the insert builder below needs it to
    // exist, because it checks names against the database.
    ASSERT_EQ(MsiSql::run(db, QStringLiteral("CREATE TABLE `MlvnCost` (`Key` CHAR(72) NOT NULL, `Bytes` LONG PRIMARY KEY `Key`)"), {}),
              MsiResult::Success);
    QString sql;
    QList<QVariant> params;
    // A quote in the key and a negative number show that both a text and an integer survive
    // binding, storing and reading back.
    ASSERT_TRUE(MsiSql::insert(db, QStringLiteral("MlvnCost"), {{QStringLiteral("Key"), QStringLiteral("a'b")}, {QStringLiteral("Bytes"), -7}},
                               sql, params));
    EXPECT_EQ(MsiSql::run(db, sql, params), MsiResult::Success);
    // Comes before the file is read from outside, since the changes reach it through the commit.
    ASSERT_EQ(MsiDatabase::commit(db), MsiResult::Success);
    MsiRecord::closeHandle(db);
    EXPECT_EQ(MsiTestPackage::exportedRows(path, QStringLiteral("MlvnCost")),
              (QList<QStringList>{{QStringLiteral("a'b"), QStringLiteral("-7")}}));
}

TEST_F(MsiDatabaseTest, TablesAreImportedFromTheirExportForm)
{
    const QString copy = TestEnv::root() + QLatin1String("/import.msi");
    const QString idt = TestEnv::root() + QLatin1String("/MlvnNotes.idt");
    // The export form starts with three header lines: the column names, their types, and the table
    // name followed by its key column. Rows come after that. A small s marks a text that may not
    // be null and a capital S one that may, with the greatest length behind it.
    ASSERT_TRUE(MsiTestPackage::writeIdt(idt, {QStringLiteral("Key\tNote"), QStringLiteral("s32\tS255"),
                                               QStringLiteral("MlvnNotes\tKey"), QStringLiteral("one\tit's a note")}));
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::Transact, db, copy), MsiResult::Success);
    EXPECT_EQ(MsiDatabase::importTable(db, idt), MsiResult::Success);
    // The two missing files are reported differently, FunctionFailed for an import and OpenFailed
    // for a transform. Neither failure undoes the import before them, which the commit still
    // writes.
    EXPECT_EQ(MsiDatabase::importTable(db, TestEnv::root() + QLatin1String("/none.idt")), MsiResult::FunctionFailed);
    EXPECT_EQ(MsiDatabase::applyTransform(db, TestEnv::root() + QLatin1String("/none.mst")), MsiResult::OpenFailed);
    ASSERT_EQ(MsiDatabase::commit(db), MsiResult::Success);
    MsiRecord::closeHandle(db);
    EXPECT_EQ(MsiTestPackage::exportedRows(copy, QStringLiteral("MlvnNotes")),
              (QList<QStringList>{{QStringLiteral("one"), QStringLiteral("it's a note")}}));
    MsiHandle ro = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::ReadOnly, ro), MsiResult::Success);
    // The same table file was imported without trouble above, so the refusal comes from the
    // read-only mode.
    EXPECT_EQ(MsiDatabase::importTable(ro, idt), MsiResult::FunctionFailed);
    MsiRecord::closeHandle(ro);
}

TEST_F(MsiDatabaseTest, HandlesAreSafeAcrossThreads)
{
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    std::vector<std::thread> threads;
    // Counts the rounds that read at least one row. 4 threads with 25 rounds each must give 100,
    // so a failed open, which skips its round, also shows in the total.
    std::atomic<int> rowsRead{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                MsiHandle mine = 0;
                // The threads share the handle only by its name and each round works on a handle
                // of its own. The first handle must stay open until the threads are joined, or the
                // name would stop working.
                if (MsiDatabase::open(MsiDatabase::handleName(db), MsiDatabase::OpenMode::ReadOnly, mine) != MsiResult::Success) continue;
                rowsRead += rows(mine, QStringLiteral("SELECT `Property` FROM `Property`")).size() > 0 ? 1 : 0;
                MsiRecord::closeHandle(mine);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(rowsRead.load(), 100);
    MsiRecord::closeHandle(db);
}

TEST_F(MsiDatabaseTest, SummaryInformationIsRead)
{
    MsiHandle si = 0;
    // With 0 for the database the summary is read straight from the file at the path.
    ASSERT_EQ(MsiSummaryInfo::open(0, m_msi, si), MsiResult::Success);
    QString value;
    EXPECT_EQ(MsiSummaryInfo::getString(si, MsiSummaryInfo::Template, value), MsiResult::Success);
    EXPECT_EQ(value, QStringLiteral("Intel;1033"));
    EXPECT_EQ(MsiSummaryInfo::getString(si, MsiSummaryInfo::Comments, value), MsiResult::Success);
    EXPECT_EQ(value, QStringLiteral("demo package"));
    int32_t number = 0;
    EXPECT_EQ(MsiSummaryInfo::getInteger(si, MsiSummaryInfo::PageCount, number), MsiResult::Success);
    // The page count is stored as an integer. Asking for it as text fails and is not converted, so
    // callers must know the type of the property.
    EXPECT_EQ(MsiSummaryInfo::getString(si, MsiSummaryInfo::PageCount, value), MsiResult::UnknownProperty);
    MsiRecord::closeHandle(si);
    EXPECT_EQ(MsiSummaryInfo::open(0, TestEnv::root() + QLatin1String("/none.msi"), si), MsiResult::OpenFailed);
}

}  // namespace

// A read-only reading offered for sharing is found for that very file,
// unchanged, under the name asked for; never for another or a changed file,
// nor once withdrawn; a database that can be changed is never offered.
TEST_F(MsiDatabaseTest, ASharedReadingIsFoundOnlyForItsUnchangedFileAndNamesThePathAskedFor)
{
    // Describes a file by its stat data and not by its path, so two names of one file give the
    // same identity.
    const auto identity = [](const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return FileIdentity::of(info);
    };
    // The same file under another name (linked first: a link changes the
    // file's change time).
    const QString other = TestEnv::root() + QLatin1String("/pkg-other/same.msi");
    QDir().mkpath(QFileInfo(other).absolutePath());
    // A hard link cannot be made over an existing name, so a leftover from an earlier run is
    // removed first.
    QFile::remove(other);
    ASSERT_EQ(::link(QFile::encodeName(m_msi).constData(), QFile::encodeName(other).constData()), 0);
    MsiHandle db = 0, writable = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    MsiSharedDatabases::offer(db, identity(m_msi));

    // The identity selects the reading and the second argument is the path it is to go by. The
    // result is a separate handle that the caller closes.
    const MsiHandle found = MsiSharedDatabases::find(identity(other), other);
    ASSERT_NE(found, 0u);
    EXPECT_EQ(rows(found, QStringLiteral("SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'")),
              rows(db, QStringLiteral("SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'")));
    MsiHandle session = 0;
    ASSERT_EQ(MsiSession::openPackage(MsiDatabase::handleName(found), session), MsiResult::Success);
    // The session takes its source folder from the path given to find, so it is the folder of the
    // link and not that of the file the database was first opened from.
    EXPECT_EQ(MsiSession::property(session, QStringLiteral("SourceDir")), QFileInfo(other).absolutePath() + QLatin1Char('/'));
    MsiSession::close(session);
    MsiRecord::closeHandle(found);

    // Another file, or this one changed: none.
    EXPECT_EQ(MsiSharedDatabases::find(identity(TestEnv::root()), other), 0u);
    // Moves the modification time by one second and leaves the other data equal, which stands for
    // an edited file without touching the real one.
    FileIdentity changed = identity(m_msi);
    changed.modified.tv_sec += 1;
    EXPECT_EQ(MsiSharedDatabases::find(changed, other), 0u);
    // Withdrawn: none.
    MsiSharedDatabases::withdraw(db);
    // The database is still open at this point, so it is the withdrawal and not the closing that
    // makes it unavailable.
    EXPECT_EQ(MsiSharedDatabases::find(identity(m_msi), m_msi), 0u);
    MsiRecord::closeHandle(db);

    // A database opened to be changed is not offered.
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::Transact, writable), MsiResult::Success);
    // The size is taken just before the offer, so the check does not depend on what else may be
    // shared at that moment.
    const int before = MsiSharedDatabases::size();
    MsiSharedDatabases::offer(writable, identity(m_msi));
    EXPECT_EQ(MsiSharedDatabases::size(), before);
    EXPECT_EQ(MsiSharedDatabases::find(identity(m_msi), m_msi), 0u);
    // Closed without a commit, since the test needed the mode and not a change.
    MsiRecord::closeHandle(writable);
}
