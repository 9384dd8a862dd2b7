/*
 * Follows the link from an upgrade code to the products installed under it, from install to
 * removal. Two packages that differ in product code and name go in through MsiInstaller, then
 * MsiProductStore is asked for them as a list and index by index, and a session on the second
 * product for the same code. The steps build on one another: the lookups need both products
 * installed, and the removals at the end empty the list again.
 */
#include "msi/MsiInstaller.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiSession.h"
#include "msi/tests/MsiInstallPackage.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

// Installs record the package's upgrade code; the store finds the products
// of one upgrade code in any case, enumerates them from index 0 until 259,
// and forgets a removed one.
TEST(MsiRelatedProductsTest, InstalledProductsAreFoundByTheirUpgradeCode)
{
    const QString upgrade = QStringLiteral("{0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}");  // every test package's
    const QString first = QStringLiteral("{E0000001-0000-4000-8000-000000000001}");
    const QString second = QStringLiteral("{E0000001-0000-4000-8000-000000000002}");
    QString error;
    for (const auto& [code, name] : {std::pair{first, QStringLiteral("relone")}, std::pair{second, QStringLiteral("reltwo")}}) {
        const QString msi = MsiInstallPackage::build(TestEnv::root() + QLatin1String("/related-") + name,
                                                     MsiInstallPackage::Product{code, name, QStringLiteral("Related")}, &error);
        ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
        // Nothing may be related before the first install; on the second pass the first product is
        // already there, so the right-hand side lets the check pass.
        EXPECT_TRUE(MsiProductStore::relatedProducts(upgrade).isEmpty() || code == second);
        ASSERT_EQ(MsiInstaller::installPackage(msi, {}, &error), MsiResult::Success) << error.toStdString();
    }
    QString value;
    ASSERT_EQ(MsiProductStore::getProductInfo(first, QStringLiteral("UpgradeCode"), value), MsiResult::Success);
    EXPECT_EQ(value, upgrade);
    EXPECT_EQ(MsiProductStore::relatedProducts(upgrade), (QStringList{first, second}));
    // A leading space and lower-case letters in the code asked for must not change the answer.
    EXPECT_EQ(MsiProductStore::relatedProducts(QLatin1String(" ") + upgrade.toLower()), (QStringList{first, second}));
    EXPECT_TRUE(MsiProductStore::relatedProducts(QString()).isEmpty());
    EXPECT_TRUE(MsiProductStore::relatedProducts(QStringLiteral("{00000000-0000-0000-0000-000000000000}")).isEmpty());
    QStringList enumerated;
    QString code;
    // Index 0 gives the first product, 1 the second, and 2 ends the loop; the bound of 10 stops it
    // should the end never be reported.
    for (int i = 0; MsiProductStore::enumRelatedProducts(upgrade, i, code) == MsiResult::Success && i < 10; ++i) enumerated << code;
    EXPECT_EQ(enumerated, (QStringList{first, second}));
    EXPECT_EQ(MsiProductStore::enumRelatedProducts(upgrade, 2, code), MsiResult::NoMoreItems);
    // Past the end the out string is empty, so a caller can't take a leftover code for one more
    // product.
    EXPECT_TRUE(code.isEmpty());
    EXPECT_EQ(MsiProductStore::enumRelatedProducts(upgrade, -1, code), MsiResult::InvalidParameter);

    // The session on the installed product reads it too.
    MsiHandle session = 0;
    ASSERT_EQ(MsiSession::openProduct(second, session), MsiResult::Success);
    MsiSession::getProperty(session, QStringLiteral("UpgradeCode"), value);
    EXPECT_EQ(value, upgrade);
    MsiSession::close(session);

    ASSERT_EQ(MsiInstaller::removeProduct(first, &error), MsiResult::Success) << error.toStdString();
    EXPECT_EQ(MsiProductStore::relatedProducts(upgrade), QStringList{second});
    ASSERT_EQ(MsiInstaller::removeProduct(second, &error), MsiResult::Success) << error.toStdString();
    EXPECT_TRUE(MsiProductStore::relatedProducts(upgrade).isEmpty());
}

}  // namespace
