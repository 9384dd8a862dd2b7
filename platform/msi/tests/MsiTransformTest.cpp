/*
 * Checks that transforms made from two installer packages carry all their differences, and that
 * malformed ones are refused. The fixture builds a real demo package for each test, and changes go
 * into copies of it. The main test edits a copy, generates a transform from the pair, writes its
 * summary information, applies it to a fresh copy and compares the outcome using the msidiff and
 * msiinfo tools. Edits must be committed and their handle closed before those tools read the file.
 * The damaged cases are instead assembled in memory as small compound files, each put to disk and
 * applied to the demo package.
 */
#include "msi/CompoundFile.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiPropertySet.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSql.h"
#include "msi/MsiStreamName.h"
#include "msi/MsiTableRows.h"
#include "msi/MsiTransform.h"
#include "msi/tests/MsiTestPackage.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Holds the demo package in m_base, which no test writes to: whatever needs a writable package
// takes copyOf() first. Handles are closed by hand, so an ASSERT that ends a test early can also
// show up as a leak in TearDown.
class MsiTransformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before anything that can fail, because gtest runs TearDown even after a fatal
        // failure in SetUp. Comparing with this count, not with zero, keeps handles left open by
        // earlier tests from being blamed on this one.
        m_openBefore = MsiHandleTable::instance().openCount();
        m_dir = TestEnv::root() + QLatin1String("/transform");
        QString error;
        m_base = MsiTestPackage::buildDemo(m_dir + QLatin1String("/base"), &error);
        ASSERT_FALSE(m_base.isEmpty()) << error.toStdString();
    }
    void TearDown() override { EXPECT_EQ(MsiHandleTable::instance().openCount(), m_openBefore) << "handles leaked"; }

    QString copyOf(const QString& from, const QString& name)
    {
        const QString to = m_dir + QLatin1Char('/') + name;
        // QFile::copy does not overwrite, so a file left under this name by an earlier run would
        // make it fail.
        QFile::remove(to);
        EXPECT_TRUE(QFile::copy(from, to));
        // The copy takes over the permissions of its source; the owner needs write access for
        // msibuild and for opening in Transact mode.
        QFile(to).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return to;
    }
    // Every table of the package as msiinfo exports it.
    QMap<QString, QByteArray> allTables(const QString& msi)
    {
        // Keyed by table name, so two packages compare equal whatever order msiinfo lists their
        // tables in. Tables whose names start with an underscore take no part in the comparison.
        QMap<QString, QByteArray> out;
        for (const QString& t : QString::fromUtf8(MsiTestPackage::tool(QStringLiteral("msiinfo"), {QStringLiteral("tables"), msi})).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!t.startsWith(QLatin1Char('_'))) out.insert(t, MsiTestPackage::exportTable(msi, t));
        return out;
    }
    int m_openBefore = 0;
    QString m_dir, m_base;
};

// A transform made between a package and a changed copy turns the package
// into the copy when this layer applies it: values changed, added with
// characters the export format cannot show, set to null, negative
// integers, rows deleted and added, a table added with every column kind,
// one dropped. Applying it again changes nothing more.
TEST_F(MsiTransformTest, AGeneratedTransformTurnsThePackageIntoTheChangedOne)
{
    const QString changed = copyOf(m_base, QStringLiteral("changed.msi"));
    // Row "two" leaves the nullable Count and Note empty and gives Size -2147483647, the lowest
    // number a four-byte column can hold, since the next lower bit pattern stands for null.
    MsiTestPackage::writeIdt(m_dir + QLatin1String("/Extra.idt"),
                             {QStringLiteral("Name\tCount\tSize\tNote"), QStringLiteral("s20\tI2\ti4\tL0"), QStringLiteral("Extra\tName"),
                              QStringLiteral("one\t-3\t100000\tfirst"), QStringLiteral("two\t\t-2147483647\t")});
    QString error;
    MsiTestPackage::tool(QStringLiteral("msibuild"),
                         {changed, QStringLiteral("-i"), m_dir + QLatin1String("/Extra.idt"), QStringLiteral("-q"),
                          QStringLiteral("UPDATE `Property` SET `Value`='Changed Corp' WHERE `Property`='Manufacturer'"), QStringLiteral("-q"),
                          QStringLiteral("DELETE FROM `ReserveCost` WHERE `ReserveKey`='Shrink'"), QStringLiteral("-q"),
                          QStringLiteral("UPDATE `ReserveCost` SET `ReserveLocal`=-7 WHERE `ReserveKey`='Cache'"), QStringLiteral("-q"),
                          QStringLiteral("DROP TABLE `MlvnPreCalcFileCost`")},
                         &error);
    // tool() sets the error only on failure, so an empty text means that all the statements went
    // through.
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    {
        MsiHandle db = 0;
        ASSERT_EQ(MsiDatabase::open(changed, MsiDatabase::OpenMode::Transact, db), MsiResult::Success);
        // Passed as a parameter through the database layer because the value holds a tab and a
        // line break, which separate fields and rows in an .idt file.
        EXPECT_EQ(MsiSql::run(db, QStringLiteral("INSERT INTO `Property` (`Property`,`Value`) VALUES (?,?)"),
                              {QStringLiteral("NEWPROP"), QStringLiteral("\u00fcn\u00efc\u00f8d\u00e9\ttab\r\nline")}),
                  MsiResult::Success);
        // buildDemo() leaves the condition of Main empty, so this covers a change from null to a
        // text.
        EXPECT_EQ(MsiSql::run(db, QStringLiteral("UPDATE `Condition` SET `Condition`=? WHERE `Feature_`='Main'"), {QStringLiteral("Installed")}),
                  MsiResult::Success);
        EXPECT_EQ(MsiDatabase::commit(db), MsiResult::Success);
        MsiRecord::closeHandle(db);
    }
    // Guards the checks below: if the edits had changed nothing, an empty difference after
    // applying would prove nothing.
    ASSERT_FALSE(MsiTestPackage::diffLines(m_base, changed).isEmpty());

    const QString mst = m_dir + QLatin1String("/changes.mst");
    MsiHandle reference = 0, db = 0;
    ASSERT_EQ(MsiDatabase::open(m_base, MsiDatabase::OpenMode::ReadOnly, reference), MsiResult::Success);
    ASSERT_EQ(MsiDatabase::open(changed, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    // The changed database comes first and the reference second; swapped, the transform would lead
    // from the changed package back to the base.
    ASSERT_EQ(MsiTransform::generate(db, reference, mst, &error), MsiResult::Success) << error.toStdString();
    ASSERT_EQ(MsiTransform::createSummaryInfo(db, reference, mst, 63, 0, &error), MsiResult::Success) << error.toStdString();
    MsiRecord::closeHandle(db);
    MsiRecord::closeHandle(reference);
    // The names looked for begin with a dot, so without QDir::Hidden the list would be empty even
    // if such a file had stayed.
    EXPECT_TRUE(QDir(m_dir).entryList({QStringLiteral(".changes.mst.*")}, QDir::Hidden | QDir::Files).isEmpty()) << "no temporary file stays";

    const QString applied = copyOf(m_base, QStringLiteral("applied.msi"));
    // The second round opens what the first committed, so the transform meets rows already added
    // or deleted, a table already created and one already dropped, and must still succeed.
    for (int round = 0; round < 2; ++round) {
        MsiHandle target = 0;
        ASSERT_EQ(MsiDatabase::open(applied, MsiDatabase::OpenMode::Transact, target), MsiResult::Success);
        ASSERT_EQ(MsiTransform::apply(target, mst, &error), MsiResult::Success) << error.toStdString();
        ASSERT_EQ(MsiDatabase::commit(target), MsiResult::Success);
        MsiRecord::closeHandle(target);
        EXPECT_EQ(MsiTestPackage::diffLines(applied, changed), QStringList()) << "round " << round;
        EXPECT_EQ(allTables(applied), allTables(changed)) << "round " << round;
    }
    // The value the export cannot show, read through the database itself.
    MsiHandle check = 0;
    ASSERT_EQ(MsiDatabase::open(applied, MsiDatabase::OpenMode::ReadOnly, check), MsiResult::Success);
    MsiTableRows props;
    ASSERT_TRUE(MsiTableRows::read(check, QStringLiteral("Property"), props, true));
    MsiRecord::closeHandle(check);
    QString value;
    for (const auto& row : props.rows)
        if (row[0].text == QLatin1String("NEWPROP")) value = row[1].text;
    EXPECT_EQ(value, QStringLiteral("\u00fcn\u00efc\u00f8d\u00e9\ttab\r\nline"));
    // The transform applies through the database layer too.
    const QString viaDatabase = copyOf(m_base, QStringLiteral("via-database.msi"));
    ASSERT_EQ(MsiDatabase::open(viaDatabase, MsiDatabase::OpenMode::Transact, check), MsiResult::Success);
    // Takes the same file through the entry point of MsiDatabase on a fresh copy, which must end
    // up equal to the changed package as well.
    EXPECT_EQ(MsiDatabase::applyTransform(check, mst), MsiResult::Success);
    EXPECT_EQ(MsiDatabase::commit(check), MsiResult::Success);
    MsiRecord::closeHandle(check);
    EXPECT_EQ(MsiTestPackage::diffLines(viaDatabase, changed), QStringList());

    // Its summary information names both packages.
    CompoundFile::Storage storage;
    ASSERT_TRUE(CompoundFile::read(TestEnv::readFile(mst), storage, &error)) << error.toStdString();
    EXPECT_EQ(storage.clsid, MsiTransform::transformClass());
    const CompoundFile::Stream* summary = storage.stream(MsiPropertySet::streamName);
    ASSERT_NE(summary, nullptr);
    QMap<unsigned, QVariant> properties;
    ASSERT_TRUE(MsiPropertySet::read(summary->data, properties));
    // Cuts the template out of the msiinfo listing: the text after "Template: " up to the end of
    // that line. The edits leave the template alone, so properties 7 and 8 must both equal that of
    // the base.
    const QString templ = QString::fromUtf8(MsiTestPackage::tool(QStringLiteral("msiinfo"), {QStringLiteral("suminfo"), m_base}))
                              .section(QStringLiteral("Template: "), 1)
                              .section(QLatin1Char('\n'), 0, 0)
                              .trimmed();
    EXPECT_EQ(properties.value(7).toString(), templ);
    EXPECT_EQ(properties.value(8).toString(), templ);
    // Expected is product code and version twice, once for each package, then the upgrade code.
    // The two halves are the same because the edits touch neither code nor version. The upgrade
    // code is cut from the exported Property table, between its tab and the carriage return.
    EXPECT_EQ(properties.value(9).toString(), QStringLiteral("{6A1D2B3C-4D5E-4F60-8172-93A4B5C6D7E8}1.2.3.4;{6A1D2B3C-4D5E-4F60-8172-93A4B5C6D7E8}1.2.3.4;")
                                                  + QString::fromUtf8(MsiTestPackage::exportTable(m_base, QStringLiteral("Property")))
                                                        .section(QStringLiteral("UpgradeCode\t"), 1)
                                                        .section(QLatin1Char('\r'), 0, 0));
    // The 63 handed to createSummaryInfo() above comes back here.
    EXPECT_EQ(properties.value(16).toInt(), 63);
    EXPECT_EQ(properties.value(2).toString(), QStringLiteral("Transform"));
}

// Two equal databases give "no difference" (232) and no file.
TEST_F(MsiTransformTest, EqualDatabasesGiveNoDataAndNoFile)
{
    const QString same = copyOf(m_base, QStringLiteral("same.msi"));
    MsiHandle a = 0, b = 0;
    ASSERT_EQ(MsiDatabase::open(m_base, MsiDatabase::OpenMode::ReadOnly, a), MsiResult::Success);
    ASSERT_EQ(MsiDatabase::open(same, MsiDatabase::OpenMode::ReadOnly, b), MsiResult::Success);
    const QString mst = m_dir + QLatin1String("/none.mst");
    EXPECT_EQ(MsiTransform::generate(b, a, mst), MsiTransform::NoData);
    EXPECT_FALSE(QFileInfo::exists(mst));
    MsiRecord::closeHandle(a);
    MsiRecord::closeHandle(b);
}

// Damaged transforms are refused with an error and leave no crash: cut
// short, string ids past the pool, rows naming more columns than the
// table has, a table the database lacks, and bytes that are no compound file.
TEST_F(MsiTransformTest, DamagedTransformsAreRefused)
{
    // Builds a minimal transform whose pool holds the single string "A", so 1 is the highest
    // string id a row may use. The lengths are given explicitly because the literals contain zero
    // bytes, at which a plain C string would end.
    auto transform = [](const QByteArray& table, const QString& tableName = QStringLiteral("Property")) {
        CompoundFile::Storage root;
        root.clsid = MsiTransform::transformClass();
        QByteArray pool;
        pool.append("\xE4\x04\x00\x00", 4);  // code page 1252
        pool.append("\x01\x00\x01\x00", 4);  // "A"
        root.streams.push_back({MsiStreamName::encode(u"_StringPool", true), pool});
        root.streams.push_back({MsiStreamName::encode(u"_StringData", true), QByteArray("A")});
        root.streams.push_back({MsiStreamName::encode(tableName.toStdU16String(), true), table});
        return CompoundFile::write(root);
    };
    // A second stream of the table's name (which of the two a reader takes
    // would depend on its walk of the directory).
    auto twice = [&](const QByteArray& table) {
        CompoundFile::Storage root;
        QString error;
        if (!CompoundFile::read(transform(table), root, &error)) return QByteArray();
        root.streams.push_back({MsiStreamName::encode(u"Property", true), QByteArray()});
        return CompoundFile::write(root);
    };
    // The first stream's 64-bit size (its directory entry is the second of
    // the first sector after the header) made the lowest negative one, whose
    // count of 64-byte sectors cut to 32 bits is 1.
    auto negativeSize = [](QByteArray file) {
        // The size field starts at 4096 + 128 + 120 = 4344 and is little-endian, so the 0x80 goes
        // into its last byte, 4351, and the other seven become zero.
        for (int i = 0; i < 8; ++i) file[4096 + 128 + 0x78 + i] = char(i == 7 ? 0x80 : 0);
        return file;
    };
    struct Case {
        const char* name;
        QByteArray file;
        uint32_t result;
    };
    // The valid row is the control: it shows that the hand-made file itself is accepted, so each
    // refusal comes from the one thing altered. The id case turns the fifth byte from 1 to 9, the
    // column case the second from 2 to 7. FunctionFailed is expected where the container reads
    // well but its table does not fit, OpenFailed where the container itself is refused. Cutting
    // at 5000 bytes keeps the 4096-byte header sector and ends inside the next one.
    const Case cases[] = {
        {"a valid row", transform(QByteArray("\x01\x02\x01\x00\x01\x00", 6)), MsiResult::Success},
        {"cut short", transform(QByteArray("\x01\x02\x01\x00", 4)), MsiResult::FunctionFailed},
        {"an id past the pool", transform(QByteArray("\x01\x02\x01\x00\x09\x00", 6)), MsiResult::FunctionFailed},
        {"too many columns", transform(QByteArray("\x01\x07\x01\x00\x01\x00", 6)), MsiResult::FunctionFailed},
        {"an unknown table", transform(QByteArray("\x01\x02\x01\x00\x01\x00", 6), QStringLiteral("NoSuchTable")), MsiResult::FunctionFailed},
        {"no compound file", QByteArray(1000, 'x'), MsiResult::OpenFailed},
        {"a cut compound file", transform(QByteArray("\x01\x02\x01\x00\x01\x00", 6)).left(5000), MsiResult::OpenFailed},
        {"two tables of one name", twice(QByteArray("\x01\x02\x01\x00\x01\x00", 6)), MsiResult::OpenFailed},
        {"a stream of a negative size", negativeSize(transform(QByteArray("\x01\x02\x01\x00\x01\x00", 6))), MsiResult::OpenFailed},
    };
    for (const Case& c : cases) {
        const QString path = m_dir + QLatin1String("/damaged.mst");
        ASSERT_TRUE(TestEnv::writeFile(path, c.file));
        MsiHandle db = 0;
        // Opened anew for each case and never committed, so the row applied by the valid case does
        // not carry over into the next ones.
        ASSERT_EQ(MsiDatabase::open(m_base, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
        // Declared inside the loop, so a message from an earlier case cannot satisfy the check for
        // an error text below.
        QString error;
        // EXPECT, not ASSERT, so that a wrong result still reaches closeHandle() and the remaining
        // cases run.
        EXPECT_EQ(MsiTransform::apply(db, path, &error), c.result) << c.name << ": " << error.toStdString();
        if (c.result != MsiResult::Success) {
            EXPECT_FALSE(error.isEmpty()) << c.name;
        }
        MsiRecord::closeHandle(db);
    }
}

}  // namespace
