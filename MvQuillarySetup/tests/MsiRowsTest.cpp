#include "msidb/ComponentData.h"
#include "msidb/ConditionData.h"
#include "msidb/DirectoryData.h"
#include "msidb/FeatureComponentsData.h"
#include "msidb/FeatureData.h"
#include "msidb/FileData.h"
#include "msidb/MediaData.h"
#include "msidb/MsiDbUtil.h"
#include "msidb/MsiRowView.h"
#include "msidb/ReserveCostData.h"
#include "msidb/ShortcutData.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiHandleTable.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSql.h"
#include "msi/MsiView.h"
#include "msi/MsiFormat.h"
#include "msi/tests/MsiHostilePackage.h"
#include "msi/tests/MsiTestPackage.h"

#include "SuiteConfig.h"

#include "TestEnv.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

QString q(const std::wstring& s) { return QString::fromStdWString(s); }
QString n(int64_t v) { return QString::number(v); }

class MsiRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        m_msi = MsiTestPackage::buildDemo(TestEnv::root() + QLatin1String("/pkg"), &error);
        ASSERT_FALSE(m_msi.isEmpty()) << error.toStdString();
        m_open = MsiHandleTable::instance().openCount();
        ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::ReadOnly, m_db), MsiResult::Success);
    }
    void TearDown() override
    {
        MsiRecord::closeHandle(m_db);
        EXPECT_EQ(MsiHandleTable::instance().openCount(), m_open) << "handles leaked";
    }

    // Every row of table read through a record of type T, as texts.
    template <typename T>
    QList<QStringList> readAll(const std::wstring& table, unsigned mask, QStringList (*fields)(const T&))
    {
        QList<QStringList> rows;
        MsiRowView view(m_db, L"SELECT * FROM `" + table + L"`", mask);
        for (;;) {
            T record;
            if (!view.Fetch(record)) break;
            rows << fields(record);
        }
        EXPECT_EQ(view.lastResult(), MsiResult::NoMoreItems) << "a row could not be read";
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    QList<QStringList> exported(const QString& table, const QString& msi = QString())
    {
        QList<QStringList> rows = MsiTestPackage::exportedRows(msi.isEmpty() ? m_msi : msi, table);
        for (auto& r : rows)  // msiinfo writes a null integer as an empty field
            for (auto& f : r) f.replace(QLatin1String("\\r\\n"), QLatin1String("\r\n"));
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    QString m_msi;
    MsiHandle m_db = 0;
    int m_open = 0;
};

TEST_F(MsiRowsTest, ReadersReturnTheRowsTheToolExports)
{
    EXPECT_EQ(readAll<ComponentData>(L"Component", 63, [](const ComponentData& r) {
                  return QStringList{q(r.Component), q(r.ComponentId), q(r.Directory_), n(r.Attributes), q(r.Condition), q(r.KeyPath)};
              }),
              exported(QStringLiteral("Component")));
    EXPECT_EQ(readAll<DirectoryData>(L"Directory", 7, [](const DirectoryData& r) {
                  return QStringList{q(r.Directory), q(r.Directory_Parent), q(r.DefaultDir)};
              }),
              exported(QStringLiteral("Directory")));
    EXPECT_EQ(readAll<FeatureComponentsData>(L"FeatureComponents", 3, [](const FeatureComponentsData& r) {
                  return QStringList{q(r.Feature_), q(r.Component_)};
              }),
              exported(QStringLiteral("FeatureComponents")));
    EXPECT_EQ(readAll<FileData>(L"File", 255, [](const FileData& r) {
                  return QStringList{q(r.File), q(r.Component_), q(r.FileName), n(r.FileSize), q(r.Version), q(r.Language),
                                     n(r.Attributes), n(r.Sequence)};
              }),
              exported(QStringLiteral("File")));
    EXPECT_EQ(readAll<ConditionData>(L"Condition", 7, [](const ConditionData& r) {
                  return QStringList{q(r.Feature_), n(r.Level), q(r.Condition)};
              }),
              exported(QStringLiteral("Condition")));
    EXPECT_EQ(readAll<ReserveCostData>(L"ReserveCost", 31, [](const ReserveCostData& r) {
                  return QStringList{q(r.ReserveKey), q(r.Component_), q(r.ReserveFolder), n(r.ReserveLocal), n(r.ReserveSource)};
              }),
              exported(QStringLiteral("ReserveCost")));
    // Media: the cabinet column is counted but not kept.
    QList<QStringList> media = exported(QStringLiteral("Media"));
    for (auto& r : media) r.removeAt(3);
    EXPECT_EQ(readAll<MediaData>(L"Media", 63, [](const MediaData& r) {
                  return QStringList{n(r.DiskId), n(r.LastSequence), q(r.DiskPrompt), q(r.VolumeLabel), q(r.Source)};
              }),
              media);
}

TEST_F(MsiRowsTest, ShortcutsReadAndWrite)
{
    QList<QStringList> expected = exported(QStringLiteral("Shortcut"));
    for (auto& r : expected) {
        r = r.mid(0, 12);  // the columns the record keeps
        r[6].replace(QLatin1String("[ProductName]"), QLatin1String("Demo Product"));
    }
    ASSERT_EQ(expected.size(), 1);
    EXPECT_EQ(readAll<ShortcutData>(L"Shortcut", 4095, [](const ShortcutData& r) {
                  auto nullable = [](int32_t v) { return v == MsiNullInteger ? QString() : QString::number(v); };
                  return QStringList{q(r.Shortcut), q(r.Directory_), q(r.Name), q(r.Component_), q(r.Target),
                                     q(r.Arguments), q(r.Description), nullable(r.Hotkey), q(r.Icon_),
                                     nullable(r.IconIndex), nullable(r.ShowCmd), q(r.WkDir)};
              }),
              expected);

    const QString copy = TestEnv::root() + QLatin1String("/shortcut.msi");
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::Transact, db, copy), MsiResult::Success);
    ShortcutData shortcut;
    shortcut.action = IMsiWriter::Update;
    shortcut.Shortcut = L"ReadmeShortcut";
    shortcut.Name = L"It's new";
    shortcut.Arguments = L"/y 'quoted'";
    EXPECT_TRUE(shortcut.Execute(db));
    EXPECT_EQ(shortcut.Name, L"It's new|It's new") << "the short and long form";
    ASSERT_EQ(MsiDatabase::commit(db), MsiResult::Success);
    MsiRecord::closeHandle(db);
    const QStringList diff = MsiTestPackage::diffLines(m_msi, copy);
    ASSERT_EQ(diff.size(), 2);
    EXPECT_TRUE(diff[1].startsWith(QStringLiteral("+ReadmeShortcut\tProgramMenuFolder\tIt's new|It's new\tMainComp\t")));
    EXPECT_TRUE(diff[1].contains(QStringLiteral("\t/y 'quoted'\t")));
}

// New rows are written with their integers bound (nulls as nulls) and read
// back as they were written.
TEST_F(MsiRowsTest, ShortcutInsertsRoundTrip)
{
    const QString copy = TestEnv::root() + QLatin1String("/shortcut-insert.msi");
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::Transact, db, copy), MsiResult::Success);
    ShortcutData fresh;  // integers never set: nulls
    fresh.action = IMsiWriter::Insert;
    fresh.Shortcut = L"NewShortcut";
    fresh.Directory_ = L"ProgramMenuFolder";
    fresh.Name = L"New one";
    fresh.Component_ = L"MainComp";
    fresh.Target = L"[#ReadmeFile]";
    fresh.Arguments = L"/z 'q'";
    fresh.WkDir = L"INSTALLDIR";
    EXPECT_TRUE(fresh.Execute(db)) << QString::fromStdWString(fresh.lastSql).toStdString();
    ShortcutData keys = fresh;
    keys.Shortcut = L"WithKeys";
    keys.Hotkey = 577;
    keys.IconIndex = -3;
    keys.ShowCmd = 7;
    keys.Name = L"Keys";
    EXPECT_TRUE(keys.Execute(db));
    ASSERT_EQ(MsiDatabase::commit(db), MsiResult::Success);
    MsiRecord::closeHandle(db);

    ASSERT_EQ(MsiDatabase::open(copy, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    auto readBack = [db](const wchar_t* key) {
        MsiRowView view(db, std::wstring(L"SELECT * FROM `Shortcut` WHERE `Shortcut`='") + key + L"'", 4095);
        ShortcutData row;
        EXPECT_TRUE(view.Fetch(row)) << QString::fromWCharArray(key).toStdString();
        return row;
    };
    const ShortcutData a = readBack(L"NewShortcut");
    EXPECT_EQ(a.Name, L"New one|New one");
    EXPECT_EQ(a.Target, L"[#ReadmeFile]");
    EXPECT_EQ(a.Arguments, L"/z 'q'");
    EXPECT_EQ(a.WkDir, L"INSTALLDIR");
    EXPECT_EQ(a.Hotkey, MsiNullInteger);
    EXPECT_EQ(a.IconIndex, MsiNullInteger);
    EXPECT_EQ(a.ShowCmd, MsiNullInteger);
    const ShortcutData b = readBack(L"WithKeys");
    EXPECT_EQ(b.Hotkey, 577);
    EXPECT_EQ(b.IconIndex, -3);
    EXPECT_EQ(b.ShowCmd, 7);
    MsiRecord::closeHandle(db);
    QStringList exportedRow;
    for (const QStringList& r : MsiTestPackage::exportedRows(copy, QStringLiteral("Shortcut")))
        if (r.value(0) == QLatin1String("NewShortcut")) exportedRow = r.mid(0, 12);
    EXPECT_EQ(exportedRow, (QStringList{QStringLiteral("NewShortcut"), QStringLiteral("ProgramMenuFolder"),
                                        QStringLiteral("New one|New one"), QStringLiteral("MainComp"),
                                        QStringLiteral("[#ReadmeFile]"), QStringLiteral("/z 'q'"), QString(), QString(),
                                        QString(), QString(), QString(), QStringLiteral("INSTALLDIR")}));
}

TEST_F(MsiRowsTest, FeatureDescriptionsExpandPropertyReferences)
{
    QList<QStringList> expected = exported(QStringLiteral("Feature"));
    for (auto& r : expected) {
        r[3].replace(QLatin1String("[APPS_FOLDER]"), QLatin1String("C:\\Apps\\"));
        r[3].replace(QLatin1String("[ProductName]"), QLatin1String("Demo Product"));
    }
    EXPECT_EQ(readAll<FeatureData>(L"Feature", 255, [](const FeatureData& r) {
                  return QStringList{q(r.Feature), q(r.Feature_Parent), q(r.Title), q(r.Description), n(r.Display),
                                     n(r.Level), q(r.Directory_), n(r.Attributes)};
              }),
              expected);
    std::wstring text = L"open [ only";
    ExpandPropertyReferences(m_db, text);
    EXPECT_EQ(text, L"open [ only");
    text = L"[QUOTED] and [QUOTED] and [NOT_THERE].";
    ExpandPropertyReferences(m_db, text);
    EXPECT_EQ(text, L"it's here and it's here and .");
}

// A description whose property refers to itself reads with the value once;
// one whose expansion passes "Setup/MaxFormattedLength" fails its read.
TEST(MsiRowsHostileTest, SelfReferringDescriptionsEndWithinTheLimit)
{
    QString error;
    const QString msi = MsiHostilePackage::build(TestEnv::root() + QLatin1String("/hostile"), 1, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(msi, MsiDatabase::OpenMode::ReadOnly, db), MsiResult::Success);
    auto read = [db](FeatureData& row) {
        MsiRowView view(db, L"SELECT `Feature`,`Description` FROM `Feature` WHERE `Feature`='Loop'", 9);
        return view.Fetch(row);
    };
    auto readsOnce = [&] {
        FeatureData row;
        return read(row) && row.Description == L"[A][A]z[A][A]";
    };
    MSI_EXPECT_ENDS_WITHIN(30, readsOnce());

    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Setup]\nMaxFormattedLength=12\n"));
    FeatureData row;
    EXPECT_FALSE(read(row));
    EXPECT_EQ(MsiFormat::limit(), 12);  // the installer layer follows the setting
    std::wstring text = L"[A]z[A]";
    EXPECT_FALSE(ExpandPropertyReferences(db, text));
    EXPECT_EQ(text, L"[A]z[A]");
    ASSERT_TRUE(TestEnv::writeFile(SuiteConfig::filePath(), "[Setup]\nMaxFormattedLength=13\n"));
    EXPECT_TRUE(ExpandPropertyReferences(db, text));
    EXPECT_EQ(text, L"[A][A]z[A][A]");
    QFile::remove(SuiteConfig::filePath());
    EXPECT_EQ(FormattedLengthLimit(), MsiFormat::defaultLimit);
    MsiRecord::closeHandle(db);
}

// A feature read (description expanded) and written back keeps the stored
// description with its references; a description the caller changed is
// written as given.
TEST_F(MsiRowsTest, FeatureUpdatesKeepTheStoredDescription)
{
    const QString copy = TestEnv::root() + QLatin1String("/feature-update.msi");
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::Transact, db, copy), MsiResult::Success);
    auto readRow = [&](const wchar_t* name, FeatureData& row) {
        MsiRowView view(db, std::wstring(L"SELECT * FROM `Feature` WHERE `Feature`='") + name + L"'", 255);
        return view.Fetch(row);
    };
    FeatureData main, extras;
    ASSERT_TRUE(readRow(L"Main", main));
    ASSERT_TRUE(readRow(L"Extras", extras));
    EXPECT_EQ(main.Description, L"Install to C:\\Apps\\ now");
    main.action = extras.action = IMsiWriter::Update;
    main.Level = 7;
    EXPECT_TRUE(main.Execute(db));
    extras.Description = L"Changed for [ProductName]";
    EXPECT_TRUE(extras.Execute(db));
    ASSERT_EQ(MsiDatabase::commit(db), MsiResult::Success);
    MsiRecord::closeHandle(db);
    QMap<QString, QStringList> rows;
    for (const QStringList& r : MsiTestPackage::exportedRows(copy, QStringLiteral("Feature"))) rows.insert(r.value(0), r);
    EXPECT_EQ(rows.value(QStringLiteral("Main")).value(3), QStringLiteral("Install to [APPS_FOLDER] now"));
    EXPECT_EQ(rows.value(QStringLiteral("Main")).value(5), QStringLiteral("7"));
    EXPECT_EQ(rows.value(QStringLiteral("Extras")).value(3), QStringLiteral("Changed for [ProductName]"));
}

TEST_F(MsiRowsTest, MasksPickFieldsInColumnOrder)
{
    // Label and source alone come from fields 1 and 2.
    MsiRowView labels(m_db, L"SELECT `VolumeLabel`,`Source` FROM `Media`", 48);
    MediaData media;
    ASSERT_TRUE(labels.Fetch(media));
    EXPECT_EQ(media.VolumeLabel, L"DISK1");
    EXPECT_EQ(media.Source, L"src");
    // A selected column that holds a null where a value is required fails the row.
    MsiRowView sizes(m_db, L"SELECT `File`,`Language` FROM `File`", 1 | 8);
    FileData file;
    EXPECT_FALSE(sizes.Fetch(file));
    EXPECT_EQ(sizes.lastResult(), MsiResult::InvalidData) << "fetched, but not readable";
    // Negative reserve costs stay negative.
    MsiRowView costs(m_db, L"SELECT `ReserveLocal`,`ReserveSource` FROM `ReserveCost` WHERE `ReserveKey`=?", 8 | 16,
                     {QStringLiteral("Shrink")});
    ReserveCostData cost;
    ASSERT_TRUE(costs.Fetch(cost));
    EXPECT_EQ(cost.ReserveLocal, -2048);
    EXPECT_EQ(cost.ReserveSource, -1);
    // An empty Condition keeps the field's earlier value.
    MsiRowView conditions(m_db, L"SELECT `Feature_`,`Level`,`Condition` FROM `Condition` WHERE `Feature_`='Main'", 7);
    ConditionData condition;
    condition.Condition = L"kept";
    ASSERT_TRUE(conditions.Fetch(condition));
    EXPECT_EQ(condition.Condition, L"kept");
    // A bad statement ends the cursor with its error.
    MsiRowView bad(m_db, L"SELECT `Nope` FROM `File`", 1);
    EXPECT_FALSE(bad.Fetch(file));
    EXPECT_EQ(bad.lastResult(), MsiResult::BadQuerySyntax);
}

TEST_F(MsiRowsTest, StatementsBindEveryValue)
{
    MediaData media;
    media.action = IMsiWriter::Update;
    media.DiskId = 2;
    media.LastSequence = 40;
    EXPECT_EQ(media.GetSql(), L"UPDATE `Media` SET `LastSequence`=?,`DiskPrompt`=?,`VolumeLabel`=?,`Source`=? WHERE `DiskId`=?");
    MsiHandle params = 0;
    ASSERT_TRUE(media.GetParamRecord(&params));
    EXPECT_EQ(MsiRecord::getInteger(params, 1), 40);
    EXPECT_EQ(MsiRecord::getInteger(params, 5), 2);
    MsiRecord::closeHandle(params);
    FeatureComponentsData link;
    link.action = IMsiWriter::Update;
    EXPECT_EQ(link.GetSql(), L"");
    EXPECT_FALSE(link.Execute(m_db));
    FileData file;
    file.action = 7;
    EXPECT_FALSE(file.Execute(m_db));
}

TEST_F(MsiRowsTest, WritesOnACopyChangeOnlyTheRowsAsked)
{
    const QString copy = TestEnv::root() + QLatin1String("/copy.msi");
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::Transact, db, copy), MsiResult::Success);
    ComponentData component;
    component.action = IMsiWriter::Insert;
    component.Component = L"Quote'Comp";
    component.ComponentId = L"{33333333-4444-5555-6666-777777777777}";
    component.Directory_ = L"INSTALLDIR";
    component.Attributes = 4;
    component.Condition = L"NAME = 'x' OR 1=1";
    EXPECT_TRUE(component.Execute(db)) << q(component.lastSql).toStdString();
    DirectoryData directory;
    directory.action = IMsiWriter::Update;
    directory.Directory = L"INSTALLDIR";
    directory.Directory_Parent = L"ProgramFilesFolder";
    directory.DefaultDir = L"Demo2|Demo 2";
    EXPECT_TRUE(directory.Execute(db));
    FeatureComponentsData link;
    link.action = IMsiWriter::Delete;
    link.Feature_ = L"Extras";
    link.Component_ = L"ExtraComp";
    EXPECT_TRUE(link.Execute(db));
    EXPECT_TRUE(SetDatabaseProperty(db, L"QUOTED", L"now 'changed'"));
    EXPECT_TRUE(SetDatabaseProperty(db, L"NEW_PROP", L"v"));
    EXPECT_EQ(InsertRegistryRow(db, {L"reg2", L"2", L"Software\\Melverin\\It's", L"Name", L"Val", L"MainComp"}), 0u);
    EXPECT_EQ(InsertRegistryRow(db, {L"reg3", L"x", L"k", L"n", L"v", L"MainComp"}), MsiResult::InvalidParameter);
    EXPECT_EQ(InsertFeatureComponentsRow(db, {L"only one"}), MsiResult::InvalidParameter);
    ASSERT_EQ(MsiDatabase::commit(db), MsiResult::Success);
    MsiRecord::closeHandle(db);

    const MsiTestPackage::ProcessResultLines diff = MsiTestPackage::diffLines(m_msi, copy);
    QStringList expected = {
        QStringLiteral("+Quote'Comp\t{33333333-4444-5555-6666-777777777777}\tINSTALLDIR\t4\tNAME = 'x' OR 1=1\t"),
        QStringLiteral("-INSTALLDIR\tProgramFilesFolder\tDemo"),
        QStringLiteral("+INSTALLDIR\tProgramFilesFolder\tDemo2|Demo 2"),
        QStringLiteral("-Extras\tExtraComp"),
        QStringLiteral("-QUOTED\tit's here"),
        QStringLiteral("+QUOTED\tnow 'changed'"),
        QStringLiteral("+NEW_PROP\tv"),
        QStringLiteral("+reg2\t2\tSoftware\\Melverin\\It's\tName\tVal\tMainComp"),
    };
    QStringList got = diff;
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

TEST_F(MsiRowsTest, TheEnginesOwnCostTableIsReadByFeature)
{
    QString sql;
    QList<QVariant> params;
    ASSERT_TRUE(MsiSql::select(m_db, QStringLiteral("MlvnPreCalcFileCost"), {QStringLiteral("Directory"), QStringLiteral("Size")},
                               {{QStringLiteral("Feature"), QStringLiteral("Main")}}, sql, params));
    QList<QStringList> rows;
    MsiHandle view = 0;
    ASSERT_EQ(MsiView::open(m_db, sql, view), MsiResult::Success);
    const MsiHandle p = MsiSql::paramRecord(params);
    ASSERT_EQ(MsiView::execute(view, p), MsiResult::Success);
    MsiHandle rec = 0;
    while (MsiView::fetch(view, rec) == MsiResult::Success) {
        std::wstring directory, size;
        EXPECT_TRUE(ReadStringField(rec, 1, directory));
        EXPECT_TRUE(ReadStringField(rec, 2, size));
        rows << QStringList{q(directory), q(size)};
        MsiRecord::closeHandle(rec);
    }
    MsiRecord::closeHandle(p);
    MsiView::close(view);
    QList<QStringList> expected;
    for (const QStringList& r : exported(QStringLiteral("MlvnPreCalcFileCost")))
        if (r[0] == QLatin1String("Main")) expected << QStringList{r[1], r[2]};
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(rows.size(), 2);
}

TEST_F(MsiRowsTest, PropertyAndPackageHelpers)
{
    EXPECT_EQ(GetDatabaseProperty(m_db, L"ProductName"), L"Demo Product");
    EXPECT_EQ(GetDatabaseProperty(m_db, L"NOPE"), L"");
    EXPECT_EQ(GetDatabaseProperty(m_db, L"x' OR `Property`<>'"), L"");
    std::wstring value;
    EXPECT_FALSE(GetTableValue(m_db, L"Property`; --", L"ProductName", value));
    EXPECT_FALSE(GetTableValue(m_db, L"File", L"ProductName", value)) << "File has no Property/Value columns";
    wchar_t small[5];
    EXPECT_FALSE(GetDatabasePropertyBuffer(m_db, L"ProductName", small, 5));
    wchar_t big[64];
    EXPECT_TRUE(GetDatabasePropertyBuffer(m_db, L"ProductName", big, 64));
    EXPECT_EQ(std::wstring(big), L"Demo Product");
    EXPECT_EQ(GetPackageProperty(m_msi.toStdWString(), L"Manufacturer"), L"Melverin");
    EXPECT_EQ(GetPackageProperty(L"/nonexistent.msi", L"Manufacturer"), L"");
    EXPECT_TRUE(HasGlobalContentPath(m_msi.toStdWString()));
    EXPECT_TRUE(HasGlobalInstallDir(m_msi.toStdWString()));
    std::wstring key, component;
    ASSERT_TRUE(GetUninstallRegistryKey(m_db, key, component));
    EXPECT_EQ(key, L"Software\\Melverin\\Demo");
    EXPECT_EQ(component, L"MainComp");
    std::wstring key2, component2;
    ASSERT_TRUE(ReadUninstallStringRow(m_db, key2, component2));
    EXPECT_EQ(key2 + L"|" + component2, key + L"|" + component);
    std::wstring targets;
    EXPECT_TRUE(GetPatchTargets(m_msi.toStdWString(), targets));
    EXPECT_EQ(targets, L"Intel;1033");
    EXPECT_FALSE(GetPatchTargets(L"/nonexistent.msp", targets));
}

TEST_F(MsiRowsTest, PropertyReplacementKeepsTheOldValueWhenTheWriteFails)
{
    // A read-only database refuses the write: the property keeps its value.
    EXPECT_FALSE(SetDatabaseProperty(m_db, L"QUOTED", L"new"));
    EXPECT_EQ(GetDatabaseProperty(m_db, L"QUOTED"), L"it's here");
    EXPECT_FALSE(SetDatabaseProperty(m_db, L"", L"x"));
    // A value the database cannot take fails the write before anything changed.
    const QString copy = TestEnv::root() + QLatin1String("/copy.msi");
    MsiHandle db = 0;
    ASSERT_EQ(MsiDatabase::open(m_msi, MsiDatabase::OpenMode::Transact, db, copy), MsiResult::Success);
    EXPECT_FALSE(SetDatabaseProperty(db, L"QUOTED", std::wstring(L"cut\0here", 8)));
    EXPECT_EQ(GetDatabaseProperty(db, L"QUOTED"), L"it's here");
    MsiRecord::closeHandle(db);
}

}  // namespace
