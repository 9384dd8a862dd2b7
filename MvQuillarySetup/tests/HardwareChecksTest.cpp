#include "hardware-checks/DeviceCaps.h"
#include "hardware-checks/HwSharedState.h"
#include "hardware-checks/RequirementChecker.h"
#include "hardware-checks/SystemInfo.h"
#include "prereq/WindowsVersion.h"

#include "TestEnv.h"
#include "devices/GraphicsDeviceTable.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Tessor::HWComp;

namespace {

const QStringList kFloatFormats = {"R32_FLOAT", "R32G32_FLOAT", "R32G32B32A32_FLOAT",
                                   "R16_FLOAT", "R16G16_FLOAT", "R16G16B16A16_FLOAT"};

QJsonObject formats(const QStringList& names, const QStringList& uses, const QJsonObject& multisample = {})
{
    QJsonObject out;
    for (const QString& n : names) {
        QJsonObject f{{"uses", QJsonArray::fromStringList(uses)}};
        if (!multisample.isEmpty()) f.insert("multisample", multisample);
        out.insert(n, f);
    }
    return out;
}

QJsonObject merged(QJsonObject a, const QJsonObject& b)
{
    for (auto it = b.begin(); it != b.end(); ++it) a.insert(it.key(), it.value());
    return a;
}

// Float formats usable everywhere, so the tiers rate on the other fields.
QJsonObject floatFormats(bool dxgi)
{
    return formats(kFloatFormats, dxgi ? QStringList{"texture1d", "texture2d", "texturecube", "texture3d", "rendertarget"}
                                       : QStringList{"texture2d", "texturecube", "texture3d", "rendertarget"});
}

// Direct3D 9 capabilities of a shader-model-3 card; npot lifts it to 31.
QJsonObject d3d9Caps(bool nonPowerOfTwo, uint32_t addressCaps = 0x3F, uint32_t filterCaps = 0x07373700)
{
    return {{"VertexShaderVersion", "3.0"},
            {"PixelShaderVersion", "3.0"},
            {"MaxVertexIndex", 1048575},
            {"MaxPrimitiveCount", 1048575},
            {"MaxStreams", 16},
            {"FVFCaps", 8},
            {"MaxUserClipPlanes", 6},
            {"NumSimultaneousRTs", 4},
            {"MaxAnisotropy", 16},
            {"MaxTextureRepeat", 8192},
            {"MaxTextureWidth", 4096},
            {"MaxVolumeExtent", 256},
            {"TextureCaps", nonPowerOfTwo ? 0 : 0x2},
            {"TextureAddressCaps", double(addressCaps)},
            {"TextureFilterCaps", double(filterCaps)},
            {"MaxVertexShaderConst", 256},
            {"MaxVertexShader30InstructionSlots", 512},
            {"MaxPixelShader30InstructionSlots", 4096},
            {"OcclusionQuery", true}};
}

QJsonObject adapter(const QString& vendor, const QString& device, const QString& driver)
{
    return {{"vendorId", vendor}, {"deviceId", device}, {"driverVersion", driver}};
}

QJsonObject withD3D9(QJsonObject a, const QJsonObject& caps, const QJsonObject& extraFormats = {})
{
    a.insert("d3d9", QJsonObject{{"types", QJsonArray{"HAL"}}, {"caps", caps},
                                 {"formats", merged(floatFormats(false), extraFormats)}});
    return a;
}

QJsonObject withDxgi(QJsonObject a, const char* api, const char* version, const QJsonObject& extraFormats = {})
{
    const bool dx11 = QLatin1String(api) == QLatin1String("d3d11");
    a.insert(QLatin1String(api), QJsonObject{{"types", QJsonArray{"HAL", "SW"}},
                                            {dx11 ? "featureLevel" : "version", version},
                                            {"formats", merged(floatFormats(true), extraFormats)}});
    return a;
}

// A card with all three APIs: D3D11 at 11_0, D3D10.1, D3D9 level 31.
QJsonObject fullCard(const QString& driver = "8.15.10.2697")
{
    const QJsonObject rgba = formats({"R8G8B8A8_UNORM"}, {"rendertarget", "blendable", "texture1d", "texture2d", "sample"},
                                     QJsonObject{{"4", 2}});
    QJsonObject a = adapter("0x10de", "0x1c82", driver);
    a = withD3D9(a, d3d9Caps(true), formats({"B8G8R8A8"}, {"rendertarget", "texture2d"}));
    a = withDxgi(a, "d3d10", "10.1", rgba);
    return withDxgi(a, "d3d11", "11_0", rgba);
}

class HardwareChecksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = TestEnv::root() + QLatin1String("/hw/");
        QDir().mkpath(m_dir);
        // No DRM cards of the machine leak in.
        QDir().mkpath(TestEnv::root() + QLatin1String("/sys/class/drm"));
        HwSharedState::setTablePathForTests(m_dir + QLatin1String("devices.json"));
        HwSharedState::instance().release();
    }
    void TearDown() override { HwSharedState::setTablePathForTests({}); }

    void devices(const QJsonArray& adapters)
    {
        ASSERT_TRUE(TestEnv::writeFile(m_dir + QLatin1String("devices.json"),
                                       QJsonDocument(QJsonObject{{"adapters", adapters}}).toJson()));
    }
    int32_t check(const QString& rules)
    {
        const QString path = m_dir + QLatin1String("rules.xml");
        EXPECT_TRUE(TestEnv::writeFile(path, rules.toUtf8()));
        return checkHardwareRequirements(path.toStdWString().c_str());
    }
    QString m_dir;
};

QString requirement(const QString& body) { return "<?xml version=\"1.0\"?><Requirement>" + body + "</Requirement>"; }

QString deviceInfo(const char* api, const char* fl, const QString& inner = {}, const char* type = "HAL")
{
    return QStringLiteral("<DeviceInfo name=\"%1\" type=\"%2\" FL=\"%3\">%4</DeviceInfo>")
        .arg(QLatin1String(api), QLatin1String(type), QLatin1String(fl), inner);
}

QString blacklist(const char* vendor, const char* devices, const char* version, const char* api, const char* os = "8000")
{
    return QStringLiteral("<Blacklisted><Vendor id=\"%1\"><DeviceGroup id=\"%2\"><Driver version=\"%3\" OSID=\"%4\" "
                          "API=\"%5\"/></DeviceGroup></Vendor></Blacklisted>")
        .arg(QLatin1String(vendor), QLatin1String(devices), QLatin1String(version), QLatin1String(os), QLatin1String(api));
}

uint32_t code(int32_t c) { return uint32_t(c); }

TEST_F(HardwareChecksTest, RuleFilesAndDeviceTablesGiveEveryCode)
{
    struct Case {
        const char* name;
        QJsonArray table;
        QString rules;
        uint32_t expected;
    };
    const QJsonArray full{fullCard()};
    const QString fmt = "<FormatInfo format=\"%1\" sample_count=\"%2\" sample_level=\"%3\"><%4>true</%4></FormatInfo>";
    const QString tex = "<TextureInfo type=\"general\"><AddressMode>%1</AddressMode><FilterMode>%2</FilterMode></TextureInfo>";
    const QJsonArray noMirrorOnce{withD3D9(adapter("0x1002", "0x6810", "1.0.0.0"), d3d9Caps(false, 0x0F))};
    const QJsonArray noAnisotropy{withD3D9(adapter("0x1002", "0x6810", "1.0.0.0"), d3d9Caps(false, 0x3F, 0x03030300))};
    const QJsonArray dx10only{withDxgi(adapter("0x8086", "0x0166", "9.17.10.2867"), "d3d10", "10.0")};
    const Case cases[] = {
        {"a D3D11 entry that passes", full, requirement(deviceInfo("D3D11", "5_0")), 0},
        {"an empty FL", full, requirement(deviceInfo("d3d11", "")), 0},
        {"D3D9 at its level 3_1", full, requirement(deviceInfo("D3D9", "3_1")), 0},
        {"a multisampled format within its levels", full,
         requirement(deviceInfo("D3D11", "5_0", fmt.arg("r8g8b8a8_unorm", "4", "1", "AsSwapChain"))), 0},
        {"no DeviceInfo", full, requirement(""), 0x8FFF0002},
        {"only OGL and unknown APIs", full, requirement(deviceInfo("OGL", "") + deviceInfo("Metal", "")), 0x8FFF0002},
        {"no device of that type", dx10only, requirement(deviceInfo("D3D10", "4_0", {}, "REF")), 0x8FFF0002},
        {"an API the card lacks", dx10only, requirement(deviceInfo("D3D11", "4_0")), 0x8FFF0002},
        {"blacklisted at every level", full,
         requirement(deviceInfo("D3D9", "") + "<Blacklisted><Vendor id=\"10de\"><DeviceGroup id=\"1c82\">"
                                              "<Driver version=\"*\" OSID=\"8000\" API=\"D3D11\"/>"
                                              "<Driver version=\"*\" OSID=\"8000\" API=\"D3D10\"/>"
                                              "<Driver version=\"*\" OSID=\"8000\" API=\"D3D9\"/>"
                                              "</DeviceGroup></Vendor></Blacklisted>"),
         0x8FFF0003},
        {"level below FL", dx10only, requirement(deviceInfo("D3D10", "4_1")), 0x8FFF0004},
        {"depth-bias clamping on D3D9", full,
         requirement(deviceInfo("D3D9", "3_0", "<DepthBiasClamp>TRUE</DepthBiasClamp>")), 0x8FFF0005},
        {"texture arrays on D3D9", full, requirement(deviceInfo("D3D9", "3_0", "<TextureArray>true</TextureArray>")),
         0x8FFF0006},
        {"mirror-once missing", noMirrorOnce, requirement(deviceInfo("D3D9", "", tex.arg("Wrap MirrorOnce", ""))),
         0x8FFF0007},
        {"anisotropic filtering missing", noAnisotropy,
         requirement(deviceInfo("D3D9", "", tex.arg("Wrap", "Anisotropic"))), 0x8FFF0008},
        {"a format use missing", full, requirement(deviceInfo("D3D11", "5_0", fmt.arg("R8G8B8A8_UNORM", "1", "0", "As3DTex"))),
         0x8FFF0009},
        {"more quality levels than the format has", full,
         requirement(deviceInfo("D3D11", "5_0", fmt.arg("R8G8B8A8_UNORM", "4", "2", "AsSwapChain"))), 0x8FFF0009},
        {"blendable B8G8R8A8 is D3D9's", full,
         requirement(deviceInfo("D3D9", "", fmt.arg("B8G8R8A8", "1", "0", "Blendable"))), 0},
        {"blendable R8G8B8A8 is not D3D9's", full,
         requirement(deviceInfo("D3D9", "", fmt.arg("R8G8B8A8_UNORM", "1", "0", "Blendable"))), 0x8FFF0009},
        // Worst over the levels: blacklisted for D3D11, then level failures.
        {"blacklisted D3D11, D3D10 passes", full,
         requirement(deviceInfo("D3D10", "4_5") + blacklist("0x10DE", "1c80, 1c82 1c84", "*", "D3D11")), 0},
        {"blacklisted D3D11, the others below FL", full,
         requirement(deviceInfo("D3D10", "5_0") + deviceInfo("D3D9", "4_0") + blacklist("10de", "1c82", "*", "D3D11")),
         0x8FFF0004},
        {"first D3D10 entry fails its formats, the second passes", full,
         requirement(deviceInfo("D3D10", "4_0", fmt.arg("X5_SNORM", "1", "0", "AsNormalTex")) + deviceInfo("D3D10", "4_0")),
         0},
        {"format failure beats blacklisting", full,
         requirement(deviceInfo("D3D10", "4_0", fmt.arg("X5_SNORM", "1", "0", "AsNormalTex")) +
                     blacklist("10de", "1c82", "*", "D3D11")),
         0x8FFF0009},
        {"another OS is not blacklisted", full,
         requirement(deviceInfo("D3D11", "5_0") + blacklist("10de", "1c82", "*", "D3D11", "2000")), 0},
        {"an exact driver version", full,
         requirement(deviceInfo("D3D11", "5_0") + blacklist("10de", "1c82", "8.15.10.2697", "D3D11") +
                     deviceInfo("D3D9", "5_0")),
         0x8FFF0004},
        {"a range around the driver", full,
         requirement(deviceInfo("D3D11", "5_0") + blacklist("10de", "1c82", "8.15.[10.2000,10.2697]", "D3D11")), 0x8FFF0003},
        {"a range below the driver", full,
         requirement(deviceInfo("D3D11", "5_0") + blacklist("10de", "1c82", "[8.15.10.1,8.15.10.2696]", "D3D11")), 0},
        {"an unlisted API text counts as D3D9", full,
         requirement(deviceInfo("D3D9", "2_0") + blacklist("10de", "1c82", "*", "Vulkan")), 0x8FFF0003},
        {"a damaged device table", QJsonArray{QJsonValue("not an adapter")}, requirement(deviceInfo("D3D11", "")),
         0x8FFF0002},
        {"not XML", full, "<Requirement><DeviceInfo name=", 0x8FFF0001},
        {"a DeviceInfo without FL", full, requirement("<DeviceInfo name=\"D3D11\" type=\"HAL\"/>"), 0x8FFF0001},
        {"a FormatInfo without sample_level", full,
         requirement(deviceInfo("D3D11", "", "<FormatInfo format=\"A8\" sample_count=\"1\"/>")), 0x8FFF0001},
        {"a sample count above 255", full,
         requirement(deviceInfo("D3D11", "", fmt.arg("A8", "256", "0", "AsNormalTex"))), 0x8FFF0001},
        {"a Driver without OSID", full,
         requirement(deviceInfo("D3D11", "") +
                     "<Blacklisted><Vendor id=\"10de\"><DeviceGroup id=\"1c82\"><Driver version=\"*\" API=\"D3D11\"/>"
                     "</DeviceGroup></Vendor></Blacklisted>"),
         0x8FFF0001},
        {"a Vendor without id", full,
         requirement(deviceInfo("D3D11", "") + "<Blacklisted><Vendor/></Blacklisted>"), 0x8FFF0001},
        {"elements nested too deep", full, requirement(QString("<a>").repeated(80) + QString("</a>").repeated(80)),
         0x8FFF0001},
        {"nested too deep behind attribute values", full,
         requirement(QString("<a b=\"/>\" c='>'>").repeated(80) + QString("</a>").repeated(80)), 0x8FFF0001},
        {"many empty siblings are no nesting", full,
         requirement(deviceInfo("D3D11", "") + QString("<x y=\"1\" />").repeated(200)), 0},
        {"nesting within the bound", full,
         requirement(deviceInfo("D3D11", "", QString("<a b=\"<\">").repeated(50) + QString("</a>").repeated(50))), 0},
    };
    for (const Case& c : cases) {
        devices(c.table);
        EXPECT_EQ(code(check(c.rules)), c.expected) << c.name;
        EXPECT_FALSE(HwSharedState::instance().held()) << c.name << ": every run releases the shared state";
    }
    EXPECT_EQ(code(checkHardwareRequirements(nullptr)), 0x8FFF0001u);
    EXPECT_EQ(code(checkHardwareRequirements((m_dir + "missing.xml").toStdWString().c_str())), 0x8FFF0001u);
}

TEST_F(HardwareChecksTest, AddressModesReachTheD3D9CapabilityTheyName)
{
    // Clamp alone (0x4), Mirror alone (0x2), Border alone (0x8).
    struct Case {
        uint32_t caps;
        const char* mode;
        bool met;
    };
    const Case cases[] = {{0x4, "Clamp", true},   {0x4, "Wrap", false},  {0x2, "Mirror", true},
                          {0x2, "Clamp", false},  {0x8, "Border", true}, {0x1, "Wrap", true},
                          {0x20, "MirrorOnce", false} /* needs Mirror too */, {0x22, "MirrorOnce", true}};
    for (const Case& c : cases) {
        devices({withD3D9(adapter("0x1002", "0x6810", "1.0.0.0"), d3d9Caps(false, c.caps))});
        const QString rules = requirement(deviceInfo(
            "D3D9", "", QStringLiteral("<TextureInfo type=\"cube\"><AddressMode>%1</AddressMode></TextureInfo>").arg(c.mode)));
        EXPECT_EQ(code(check(rules)), c.met ? 0u : 0x8FFF0007u) << c.mode << " with caps " << c.caps;
    }
}

TEST_F(HardwareChecksTest, LevelsFollowTheTierTable)
{
    struct LevelCase {
        int level;
        int tier;
    };
    for (const LevelCase& c : {LevelCase{20, 1}, {21, 2}, {30, 3}, {31, 4}, {40, 5}, {41, 6}, {45, 7}, {50, 8}}) {
        EXPECT_EQ(levelToTier(c.level), c.tier);
        EXPECT_EQ(tierToLevel(c.tier), c.level);
    }
    EXPECT_EQ(levelToTier(35), 0);
    EXPECT_EQ(tierToLevel(0), 5);
    EXPECT_EQ(tierToLevel(9), 5);
    // Spot values of the table.
    EXPECT_FLOAT_EQ(capabilityTier(6).shaders[1].version, 4.01f);
    EXPECT_EQ(capabilityTier(4).shaders[3].instructionSlots, 4096);
    EXPECT_TRUE(capabilityTier(2).limitation);
    EXPECT_EQ(capabilityTier(8).texture2D.maxDepth, 2048);
    EXPECT_TRUE(capabilityTier(3).floatFormats[5][3]);
    EXPECT_FALSE(capabilityTier(3).floatFormats[3][0]);
    EXPECT_EQ(capabilityTier(0).maxStreams, 0);

    // Devices rate through the tiers.
    struct DeviceCase {
        const char* name;
        QJsonObject card;
        int api;
        int level;
    };
    const QJsonObject base = adapter("0x10de", "0x1c82", "1.0.0.0");
    const DeviceCase devicesCases[] = {
        {"D3D9 without npot", withD3D9(base, d3d9Caps(false)), 0, 30},
        {"D3D9 with npot", withD3D9(base, d3d9Caps(true)), 0, 31},
        {"D3D9 without float render targets", withD3D9(base, d3d9Caps(true)), 0, 31},
        {"D3D10.0", withDxgi(base, "d3d10", "10.0"), 1, 40},
        {"D3D10.1", withDxgi(base, "d3d10", "10.1"), 1, 45},
        {"D3D11 at 10_0", withDxgi(base, "d3d11", "10_0"), 2, 40},
        {"D3D11 at 11_0", withDxgi(base, "d3d11", "11_0"), 2, 50},
    };
    for (const DeviceCase& c : devicesCases) {
        devices({c.card});
        HwSharedState::instance().release();
        SystemInfoDx9 dx9;
        SystemInfoDx10 dx10;
        SystemInfoDx11 dx11;
        ASystemInfo* system = c.api == 0 ? static_cast<ASystemInfo*>(&dx9)
                              : c.api == 1 ? static_cast<ASystemInfo*>(&dx10)
                                           : &dx11;
        ADeviceInfo& device = system->adapter(0).device(1);
        ASSERT_TRUE(device.isReady()) << c.name;
        EXPECT_EQ(device.level(), c.level) << c.name;
        EXPECT_TRUE(device.supportsLevel(0) && device.supportsLevel(5)) << c.name;
    }
    // A D3D9 card whose float formats are only textures misses tier 3.
    QJsonObject card = base;
    card.insert("d3d9", QJsonObject{{"caps", d3d9Caps(true)}, {"formats", formats(kFloatFormats, {"texture2d"})}});
    devices({card});
    HwSharedState::instance().release();
    SystemInfoDx9 dx9;
    EXPECT_EQ(dx9.adapter(0).device(1).level(), 21);
    // A D3D11 feature level outside 10_0 .. 11_0 is no device.
    devices({withDxgi(base, "d3d11", "9_3")});
    HwSharedState::instance().release();
    SystemInfoDx11 dx11;
    EXPECT_FALSE(dx11.adapter(0).device(1).isReady());
    HwSharedState::instance().release();
}

TEST_F(HardwareChecksTest, DriverVersionsPackAndEachAdapterHasItsOwn)
{
    uint64_t packed = 0;
    ASSERT_TRUE(GraphicsDeviceTable::packVersion("8.15.10.2697", packed));
    EXPECT_EQ(packed, 0x0008000F000A0A89ull);
    EXPECT_EQ(packDriverVersion(8, 15, 10, 2697), 0x0008000F000A0A89ull);
    EXPECT_TRUE(driverVersionEquals("8.15.10.2697", packed));
    EXPECT_FALSE(driverVersionEquals("8.15.10.2698", packed));
    // Both spellings of a range give the same bounds.
    for (const char* range : {"[8.15.10.2697,8.15.10.2697]", "8.15.10.[2697,2697]", "8.15.[10.2000,11.0]",
                              "[8.0.0.0,9.0.0.0]"})
        EXPECT_TRUE(driverVersionInRange(range, packed)) << range;
    for (const char* range : {"[8.15.10.2698,9.0.0.0]", "8.15.[9.0,10.2696]", "[1.0.0.0,2.0.0.0]"})
        EXPECT_FALSE(driverVersionInRange(range, packed)) << range;
    EXPECT_TRUE(idInHexList("1c80, 1c82,0x1C84", 0x1c84));
    // The list is whole again for the next API level.
    RequirementChecker checker;
    ASSERT_TRUE(checker.loadRulesFromText(requirement(blacklist("10de", "1c80, 1c82 1c84", "*", "D3D10")).toStdString()));
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(checker.isBlacklisted(0x10de, 0x1c84, 1, 0x8000, 1)) << round;
        EXPECT_TRUE(checker.isBlacklisted(0x10de, 0x1c80, 1, 0x8000, 1)) << round;
        EXPECT_FALSE(checker.isBlacklisted(0x10de, 0x1c84, 1, 0x8000, 2)) << round;
    }
    EXPECT_FALSE(idInHexList("1c80, 1c82", 0x1c83));

    devices({adapter("0x10de", "0x1c82", "8.15.10.2697"), adapter("0x8086", "0x0166", "9.17.10.2867")});
    SystemInfoDx10 dx10;
    EXPECT_EQ(dx10.adapterCount(), 2u);
    EXPECT_EQ(dx10.adapter(0).driverVersion, packed);
    const AAdapterInfo& second = dx10.adapter(1);
    EXPECT_EQ(second.vendorId, 0x8086u);
    EXPECT_EQ(second.driverVersion, packDriverVersion(9, 17, 10, 2867)) << "not the first adapter's driver";
    HwSharedState::instance().release();
}

TEST_F(HardwareChecksTest, OsIdentifiersFollowTheRelease)
{
    struct Case {
        uint32_t platform, major, minor, productType;
        bool is64, r2;
        uint32_t id;
    };
    const Case cases[] = {
        {0, 3, 1, 1, false, false, 0x80},        {1, 4, 0, 1, false, false, 0x4},
        {1, 4, 10, 1, false, false, 0x8},        {1, 4, 90, 1, false, false, 0x40},
        {1, 4, 20, 1, false, false, 0x80000000}, {2, 4, 0, 1, false, false, 0x10},
        {2, 5, 0, 1, false, false, 0x2},         {2, 5, 1, 1, false, false, 0x1},
        {2, 5, 2, 3, false, false, 0x20},        {2, 5, 2, 1, true, false, 0x200},
        {2, 5, 2, 3, true, true, 0x400},         {2, 6, 0, 1, false, false, 0x100},
        {2, 6, 0, 1, true, false, 0x800},        {2, 6, 1, 1, false, false, 0x1000},
        {2, 6, 1, 1, true, false, 0x2000},       {2, 6, 2, 1, false, false, 0x4000},
        {2, 6, 2, 1, true, false, 0x8000},       {2, 6, 3, 1, true, false, 0x80000000},
        {2, 10, 0, 1, true, false, 0x80000000},  {3, 6, 1, 1, true, false, 0x80000000},
    };
    for (const Case& c : cases) {
        WindowsVersionInfo v;
        v.platformId = c.platform;
        v.major = c.major;
        v.minor = c.minor;
        v.productType = c.productType;
        EXPECT_EQ(ASystemInfo::osIdentifier(v, c.is64, c.r2), c.id) << c.major << "." << c.minor;
    }
}

TEST_F(HardwareChecksTest, DrmCardsGiveAdaptersWithTheirOwnDrivers)
{
    const QString sys = TestEnv::root() + QLatin1String("/sys");
    const auto card = [&](const char* name, const char* vendor, const char* device, const char* driver) {
        const QString dir = sys + QLatin1String("/class/drm/") + QLatin1String(name) + QLatin1String("/device");
        TestEnv::writeFile(dir + QLatin1String("/vendor"), QByteArray(vendor) + "\n");
        TestEnv::writeFile(dir + QLatin1String("/device"), QByteArray(device) + "\n");
        QDir().mkpath(sys + QLatin1String("/bus/pci/drivers/") + QLatin1String(driver));
        QFile::link(sys + QLatin1String("/bus/pci/drivers/") + QLatin1String(driver), dir + QLatin1String("/driver"));
    };
    card("card0", "0x1002", "0x6810", "amdgpu");
    card("card1", "0x8086", "0x0166", "i915");
    QDir().mkpath(sys + QLatin1String("/class/drm/card0-DP-1"));
    TestEnv::writeFile(sys + QLatin1String("/module/amdgpu/version"), "23.10.2\n");
    // No device table: the cards are the adapters, without API views, yet
    // with their drivers, which a blacklist names.
    QFile::remove(m_dir + QLatin1String("devices.json"));
    EXPECT_EQ(code(check(requirement(deviceInfo("D3D11", "") +
                                     "<Blacklisted><Vendor id=\"1002\"><DeviceGroup id=\"6810\">"
                                     "<Driver version=\"23.10.2.0\" OSID=\"8000\" API=\"D3D11\"/>"
                                     "<Driver version=\"*\" OSID=\"8000\" API=\"D3D10\"/>"
                                     "<Driver version=\"*\" OSID=\"8000\" API=\"D3D9\"/>"
                                     "</DeviceGroup></Vendor></Blacklisted>"))),
              0x8FFF0003u);
    // A table entry naming a card takes what it leaves out from the card.
    devices({QJsonObject{{"drm", "card1"}, {"driverVersion", "31.0.101.4502"}}});
    HwSharedState::instance().release();
    SystemInfoDx11 dx11;
    const AAdapterInfo& a = dx11.adapter(0);
    EXPECT_EQ(a.vendorId, 0x8086u);
    EXPECT_EQ(a.deviceId, 0x0166u);
    EXPECT_EQ(a.driverVersion, packDriverVersion(31, 0, 101, 4502));
    HwSharedState::instance().release();
}

TEST_F(HardwareChecksTest, TheMachinesVulkanDriverMeetsRulesAsASoftwareDevice)
{
    // This machine itself: its sysfs and its Vulkan driver, no device table.
    QDir(TestEnv::root() + QLatin1String("/sys")).removeRecursively();
    QFile::remove(m_dir + QLatin1String("devices.json"));
    HwSharedState::instance().release();
    const GraphicsAdapter* first = HwSharedState::instance().adapter(0);
    if (!first || !first->d3d11.present || !first->d3d11.types.contains(QLatin1String("SW"))) {
        HwSharedState::instance().release();
        GTEST_SKIP() << "the first adapter of this machine is no software Vulkan device";
    }
    SystemInfoDx11 dx11;
    ADeviceInfo& device = dx11.adapter(0).device(3);
    ASSERT_TRUE(device.isReady());
    EXPECT_EQ(device.level(), first->d3d11.version == QLatin1String("11_0") ? 50 : 45);
    HwSharedState::instance().release();
    const QString fmt = "<FormatInfo format=\"R8G8B8A8_UNORM\" sample_count=\"1\" sample_level=\"0\">"
                        "<AsSwapChain>true</AsSwapChain><AsNormalTex>true</AsNormalTex></FormatInfo>";
    EXPECT_EQ(code(check(requirement(deviceInfo("D3D11", "4_0", fmt, "SW")))), 0u);
    EXPECT_EQ(code(check(requirement(deviceInfo("D3D11", "4_0", fmt, "HAL")))), 0x8FFF0002u) << "no hardware device";
}

}  // namespace
