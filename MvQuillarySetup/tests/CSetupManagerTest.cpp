#include "MessageSink.h"
#include "StateTestSupport.h"

#include "manager/CSetupManager.h"

#include <gtest/gtest.h>

namespace {

using S = Setup::tagINSTALLSTATE;

std::string joined(const std::vector<CProduct*>& list)
{
    std::string out;
    for (const CProduct* p : list) {
        if (!out.empty()) out += ';';
        out += QString::fromStdWString(p->GetName()).toStdString();
        if (p->IsDerived()) out += '*';
    }
    return out;
}

// A product section over one of the fixture's packages.
QString section(const QString& name, const QString& package, const QString& extra = QString())
{
    return QStringLiteral("[%1]\r\nPRODUCT_NAME=%1\r\nEXE_PATH=%2\r\nACTION=INSTALL\r\n%3")
        .arg(name, fixtureFolder() + QLatin1Char('/') + package, extra);
}

struct PlanRow {
    const char* name;
    QString ini;
    bool created;
    std::string list;       // the installation list (derived products marked "*")
    std::string failedAt;   // the product lastError() names when the list cannot be made
};

// Loads setup INI text into a fresh folder, plans and compares.
void plan(const PlanRow& row, int index)
{
    SCOPED_TRACE(row.name);
    MessageSink sink;
    clearInstalled();
    const QString folder = TestEnv::root() + QStringLiteral("/manager-plan-%1").arg(index);
    QDir().mkpath(folder);
    ASSERT_TRUE(TestEnv::writeFile(folder + QLatin1String("/setup.ini"), row.ini.toUtf8()));
    BoundReader reader(folder);
    ASSERT_TRUE(reader.ok());
    CSetupContext context;
    context.setupFolder = context.sourceFolder = ws(folder + QLatin1Char('/'));
    context.localFolder = ws(folder + QLatin1String("/local/"));
    CSetupManager manager(&context, reader.reader());
    CDependencyManager deps(&manager);
    manager.SelectSetupMode(1);
    EXPECT_EQ(manager.CreateProductList(), row.created);
    if (!row.created) {
        EXPECT_EQ(QString::fromStdWString(manager.lastError()).toStdString(), row.failedAt);
        return;
    }
    EXPECT_EQ(joined(*manager.CreateInstallationList()), row.list);
    // Planning twice gives the same list (derived products made afresh).
    EXPECT_EQ(joined(*manager.CreateInstallationList()), row.list);
}

}  // namespace

// Setup INIs over packages that wixl builds, to installation lists:
// prerequisites and shared requisites before their product, language packs
// and postrequisites after it, every product once; a requisite of the other
// platform is left out; a product that names itself and requisites that
// need each other are refused.
TEST(CSetupManagerTest, SetupInisGiveTheirInstallationLists)
{
    ASSERT_FALSE(fixtureFolder().isEmpty());
    const QString x86 = QStringLiteral("[SETUP]\r\nPLATFORM=x86\r\n");
    const QString pre = QStringLiteral("prereq/prereq.msi"), shared = QStringLiteral("shared/shared.msi");
    const std::vector<PlanRow> rows = {
        {"requisites of each kind", x86 + "EXE_SEQUENCE=APP\r\n"
             + section("APP", pre, "PREREQUISITE=PRE\r\nSHAREDREQUISITE=SH\r\nPOSTREQUISITE=POST\r\n")
             + section("PRE", pre) + section("SH", shared) + section("POST", pre),
         true, "PRE;SH;APP;POST", ""},
        {"a prerequisite's own prerequisite first", x86 + "EXE_SEQUENCE=APP\r\n"
             + section("APP", pre, "PREREQUISITE=P1\r\n") + section("P1", pre, "PREREQUISITE=P0\r\n")
             + section("P0", shared),
         true, "P0;P1;APP", ""},
        {"a prerequisite of two products once", x86 + "EXE_SEQUENCE=A;B\r\n"
             + section("A", pre, "PREREQUISITE=P\r\n") + section("B", pre, "PREREQUISITE=P\r\n") + section("P", shared),
         true, "P;A;B", ""},
        {"a shared postrequisite behind the last product", x86 + "EXE_SEQUENCE=A;B\r\n"
             + section("A", pre, "POSTREQUISITE=Z\r\n") + section("B", pre, "POSTREQUISITE=Z\r\n") + section("Z", shared),
         true, "A;B;Z", ""},
        {"a product listed twice taken once", x86 + "EXE_SEQUENCE=A;B;A\r\n" + section("A", pre) + section("B", shared),
         true, "A;B", ""},
        {"a requisite listed twice taken once", x86 + "EXE_SEQUENCE=A\r\n"
             + section("A", pre, "PREREQUISITE=P;P\r\nPOSTREQUISITE=Z;Z\r\n") + section("P", shared) + section("Z", shared),
         true, "P;A;Z", ""},
        {"a requisite that is a product of the sequence", x86 + "EXE_SEQUENCE=A;B\r\n"
             + section("A", pre, "PREREQUISITE=B\r\n") + section("B", shared),
         true, "B;A", ""},
        {"a product not to install left out", x86 + "EXE_SEQUENCE=A;B\r\n"
             + section("A", pre).replace("ACTION=INSTALL", "ACTION=NO") + section("B", shared),
         true, "B", ""},
        {"INSTALL_SEQUENCE chooses and orders", x86 + "EXE_SEQUENCE=A;B;C\r\nINSTALL_SEQUENCE=C;A\r\n"
             + section("A", pre) + section("B", pre) + section("C", shared),
         true, "C;A", ""},
        {"a requisite of the other platform left out", x86 + "EXE_SEQUENCE=A\r\n"
             + section("A", pre, "PREREQUISITE=P64;P\r\n") + section("P64", "p64/product64.msi", "PLATFORM=x64\r\n")
             + section("P", shared),
         true, "P;A", ""},
        {"a product of the other platform left out", x86 + "EXE_SEQUENCE=A;P64\r\n" + section("A", pre)
             + section("P64", "p64/product64.msi", "PLATFORM=x64\r\n"),
         true, "A", ""},
        {"a product naming itself", x86 + "EXE_SEQUENCE=A\r\n" + section("A", pre, "PREREQUISITE=A\r\n"), false, "", "A"},
        {"a shared requisite naming itself", x86 + "EXE_SEQUENCE=A\r\n" + section("A", pre, "SHAREDREQUISITE=S\r\n")
             + section("S", shared, "SHAREDREQUISITE=S\r\n"),
         false, "", "S"},
        {"prerequisites needing each other", x86 + "EXE_SEQUENCE=A\r\n" + section("A", pre, "PREREQUISITE=B\r\n")
             + section("B", pre, "PREREQUISITE=C\r\n") + section("C", shared, "PREREQUISITE=B\r\n"),
         false, "", "B"},
        {"a product and its prerequisite needing each other", x86 + "EXE_SEQUENCE=A\r\n"
             + section("A", pre, "PREREQUISITE=B\r\n") + section("B", shared, "PREREQUISITE=A\r\n"),
         false, "", "A"},
        {"a requisite without a section", x86 + "EXE_SEQUENCE=A\r\n" + section("A", pre, "PREREQUISITE=NOSUCH\r\n"),
         false, "", "NOSUCH"},
        {"a package that cannot be opened", x86 + "EXE_SEQUENCE=A\r\n" + section("A", "missing/none.msi"), false, "", "A"},
        {"no product of the sequence", x86 + "EXE_SEQUENCE=\r\n" + section("A", pre), false, "", ""},
    };
    for (size_t i = 0; i < rows.size(); ++i) plan(rows[i], int(i));
}

// The fixture setup: the main product with its prerequisite and shared
// requisite before it and a language-pack product behind it for each of its
// languages; lookups by name ignore case, by product code find the package's
// product.
TEST(CSetupManagerTest, TheFixtureSetupPlansWithItsLanguagePacks)
{
    const QString folder = fixtureFolder();
    ASSERT_FALSE(folder.isEmpty());
    MessageSink sink;
    clearInstalled();
    const QString copy = TestEnv::root() + QLatin1String("/manager-fixture");
    QDir().mkpath(copy);
    QFile ini(folder + QLatin1String("/setup.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(ini.readAll());
    text.replace(QLatin1String("[SETUP]\n"), QLatin1String("[SETUP]\nPLATFORM=x86\nEXE_SEQUENCE=MAIN\n"));
    text.replace(QLatin1String("[MAIN]\n"), QLatin1String("[MAIN]\nACTION=INSTALL\n"));
    text.replace(QLatin1String("[PREREQ]\n"), QLatin1String("[PREREQ]\nACTION=INSTALL\n"));
    text.replace(QLatin1String("[SHARED]\n"), QLatin1String("[SHARED]\nACTION=INSTALL\n"));
    ASSERT_TRUE(TestEnv::writeFile(copy + QLatin1String("/setup.ini"), text.toUtf8()));
    BoundReader reader(copy);
    ASSERT_TRUE(reader.ok());
    CSetupContext context;
    context.setupFolder = ws(copy + QLatin1Char('/'));
    context.sourceFolder = ws(folder + QLatin1Char('/'));  // the packages
    context.localFolder = ws(copy + QLatin1String("/local/"));
    QDir().mkpath(copy + QLatin1String("/local"));
    CSetupManager manager(&context, reader.reader());
    CDependencyManager deps(&manager);
    manager.SelectSetupMode(1);
    ASSERT_TRUE(manager.CreateProductList()) << QString::fromStdWString(manager.lastError()).toStdString();
    const std::vector<CProduct*>& list = *manager.CreateInstallationList();
    const std::string names = joined(list);
    EXPECT_EQ(names, "PREREQ;SHARED;MAIN;MAIN_en-us*");
    CProduct* main = manager.FindProduct(L"main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(manager.FindProduct(main->GetProductCode()), main);
    EXPECT_NE(manager.FindPrerequisite(L"Prereq"), nullptr);
    EXPECT_NE(manager.FindSharedRequisite(L"SHARED"), nullptr);
    EXPECT_EQ(manager.FindRequisite(L"SHARED"), manager.FindSharedRequisite(L"SHARED"));
    EXPECT_EQ(manager.FindInstallation(L"MAIN"), main);
    size_t derived = 0;
    for (CProduct* p : list) derived += p->IsDerived() ? 1 : 0;
    EXPECT_EQ(derived, main->HasLanguagePack() ? main->GetLanguages().size() : 0u) << names;
    CProduct* again = nullptr;
    ASSERT_TRUE(manager.FindOrCreateRequisite(L"PREREQ", 0, again));
    EXPECT_EQ(again, manager.FindPrerequisite(L"PREREQ"));
}
