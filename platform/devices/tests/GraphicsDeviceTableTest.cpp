/*
 * Checks how the device table reads adapters from JSON, builds them from a sysfs tree, and packs
 * driver versions into 64 bits. Parsing and packing work on literals held in the tests, while the
 * card test first writes its own sysfs tree under the test root and then reads it back, directly
 * and through a table load.
 */
#include "devices/GraphicsDeviceTable.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Feeds parse() one malformed document per case and expects the Damaged status, an error naming
// the offending key or problem, and an adapter list left empty.
TEST(GraphicsDeviceTableTest, DamagedTablesSayWhatIsWrong)
{
    struct Case {
        const char* name;
        QByteArray json;
        // Text that must occur somewhere in the error, so the full wording may change without
        // breaking the case.
        const char* says;
    };
    const Case cases[] = {
        {"not JSON", "{\"adapters\": [", "no JSON"},
        {"an array", "[]", "no JSON object"},
        {"no adapters", "{}", "\"adapters\""},
        {"bad vendor", "{\"adapters\":[{\"vendorId\":\"0xZZ\"}]}", "vendorId"},
        {"vendor too large", "{\"adapters\":[{\"vendorId\":\"0x123456789\"}]}", "vendorId"},
        {"driver part too large", "{\"adapters\":[{\"driverVersion\":\"1.2.3.70000\"}]}", "driverVersion"},
        {"five driver parts", "{\"adapters\":[{\"driverVersion\":\"1.2.3.4.5\"}]}", "driverVersion"},
        {"bad api", "{\"adapters\":[{\"d3d11\":7}]}", "d3d11"},
        {"bad formats", "{\"adapters\":[{\"d3d9\":{\"formats\":{\"A8\":{\"uses\":\"texture2d\"}}}}]}", "d3d9"},
        {"bad multisample", "{\"adapters\":[{\"d3d10\":{\"formats\":{\"A8\":{\"multisample\":{\"x\":1}}}}}]}", "d3d10"},
    };
    // A new table per case keeps an error or adapter from an earlier case from satisfying a later
    // check.
    for (const Case& c : cases) {
        GraphicsDeviceTable table;
        EXPECT_EQ(table.parse(c.json), GraphicsDeviceTable::Status::Damaged) << c.name;
        EXPECT_TRUE(table.error().contains(QLatin1String(c.says))) << c.name << ": " << table.error().toStdString();
        EXPECT_TRUE(table.adapters().empty()) << c.name;
    }
    GraphicsDeviceTable table;
    EXPECT_EQ(table.parse(QByteArray(4 * 1024 * 1024 + 1, ' ')), GraphicsDeviceTable::Status::Damaged);
    // The same table that just failed must accept a good document. The vendor is a JSON number
    // here, 4318 being 0x10DE, and a view that lists no types gets "HAL".
    EXPECT_EQ(table.parse("{\"adapters\":[{\"vendorId\":4318,\"d3d11\":{\"featureLevel\":\"11_0\"}}]}"),
              GraphicsDeviceTable::Status::Ok);
    ASSERT_EQ(table.adapters().size(), 1u);
    EXPECT_EQ(table.adapters()[0].vendorId, 0x10DEu);
    EXPECT_EQ(table.adapters()[0].d3d11.types, QStringList{"HAL"});
}


TEST(GraphicsDeviceTableTest, DrmCardsAreAdaptersWithTheirOwnDrivers)
{
    const QString sys = TestEnv::root() + QLatin1String("/sys");
    // Mimics what sysfs offers for a card: id files ending in a newline, and a driver link whose
    // target folder carries the driver's name.
    const auto card = [&](const char* name, const char* vendor, const char* device, const char* driver) {
        const QString dir = sys + QLatin1String("/class/drm/") + QLatin1String(name) + QLatin1String("/device");
        TestEnv::writeFile(dir + QLatin1String("/vendor"), QByteArray(vendor) + "\n");
        TestEnv::writeFile(dir + QLatin1String("/device"), QByteArray(device) + "\n");
        QDir().mkpath(sys + QLatin1String("/bus/pci/drivers/") + QLatin1String(driver));
        QFile::link(sys + QLatin1String("/bus/pci/drivers/") + QLatin1String(driver), dir + QLatin1String("/driver"));
    };
    card("card10", "0x10de", "0x1c82", "nouveau");
    card("card0", "0x1002", "0x6810", "amdgpu");
    card("card1", "0x8086", "0x0166", "i915");
    QDir().mkpath(sys + QLatin1String("/class/drm/card0-DP-1"));  // a connector, no card
    TestEnv::writeFile(sys + QLatin1String("/module/amdgpu/version"), "23.10.2\n");
    EXPECT_EQ(GraphicsDeviceTable::sysRoot(), sys) << "the recorded sysfs under the root";
    const std::vector<GraphicsAdapter> cards = GraphicsDeviceTable::drmAdapters(sys);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].drmCard, QLatin1String("card0"));
    EXPECT_EQ(cards[0].vendorId, 0x1002u);
    EXPECT_EQ(cards[0].deviceId, 0x6810u);
    EXPECT_EQ(cards[0].driverName, QLatin1String("amdgpu"));
    // Sixteen bits a part, from the top: 23 is 0x17, 10 is 0x0A, 2 is 0x02, and the absent fourth
    // part is 0.
    EXPECT_EQ(cards[0].driverVersion, 0x0017000A00020000ull);
    EXPECT_EQ(cards[1].driverName, QLatin1String("i915"));
    EXPECT_EQ(cards[1].driverVersion, 0u) << "a driver without a version file";
    EXPECT_EQ(cards[2].drmCard, QLatin1String("card10")) << "cards in number order";
    EXPECT_FALSE(cards[0].d3d11.present);

    // Missing describes the table file alone; the adapters still come from the cards written
    // above.
    GraphicsDeviceTable table;
    EXPECT_EQ(table.load(TestEnv::root() + QLatin1String("/no-table.json")), GraphicsDeviceTable::Status::Missing);
    EXPECT_EQ(table.adapters().size(), 3u);
}

TEST(GraphicsDeviceTableTest, DriverVersionsPack)
{
    // Parts that are left out count as zero, so "23.10" packs like 23.10.0.0. Rejected are empty
    // text, a fifth part, an empty part, a part above 65535, and anything not purely digits.
    uint64_t v = 0;
    ASSERT_TRUE(GraphicsDeviceTable::packVersion("8.15.10.2697", v));
    EXPECT_EQ(v, 0x0008000F000A0A89ull);
    ASSERT_TRUE(GraphicsDeviceTable::packVersion("23.10", v));
    EXPECT_EQ(v, 0x0017000A00000000ull);
    for (const char* bad : {"", "1.2.3.4.5", "1..2", "65536.0.0.0", "1.2.3.x", "-1.2"})
        EXPECT_FALSE(GraphicsDeviceTable::packVersion(QString::fromLatin1(bad), v)) << bad;
}

}  // namespace
