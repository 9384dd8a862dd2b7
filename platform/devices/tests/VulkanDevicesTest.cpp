/*
 * Checks the mapping from Vulkan device facts to Direct3D adapters, and the merging of those
 * adapters into a list of cards. Most tests start from strongDevice(), change one or a few facts
 * in a copy and look at what toAdapter() or mergeVulkan() makes of it, so they need no graphics
 * hardware. The last test instead queries the real loader and skips itself when that reports no
 * device.
 */
#include "devices/GraphicsDeviceTable.h"
#include "devices/VulkanDevices.h"

#include <gtest/gtest.h>

namespace {

// A device whose limits reach every Direct3D 11 requirement; cases lower one.
VulkanDeviceFacts strongDevice()
{
    VulkanDeviceFacts f;
    f.vendorId = 0x1002;
    f.deviceId = 0x73bf;
    // Encodes 22.3.6 with the major part from bit 22, the minor from bit 12 and the patch below;
    // the decoding test uses the same value.
    f.driverVersion = (22u << 22) | (3u << 12) | 6u;
    f.maxImageDimension2D = 16384;
    f.maxImageDimension3D = 2048;
    f.maxImageArrayLayers = 2048;
    f.maxColorAttachments = 8;
    f.maxVertexInputBindings = 32;
    f.maxClipDistances = 8;
    f.maxDrawIndexedIndexValue = 0xFFFFFFFF;
    f.maxPerStageDescriptorSampledImages = 1048576;
    f.maxPerStageDescriptorUniformBuffers = 15;
    f.maxUniformBufferRange = 65536;
    f.maxSamplerAnisotropy = 16;
    // Bits for 1 and 4 samples, and none for 8, which the quality level checks depend on.
    f.framebufferColorSampleCounts = 0x1 | 0x4;
    f.framebufferDepthSampleCounts = 0x1 | 0x4;
    f.geometryShader = f.tessellationShader = f.imageCubeArray = f.samplerAnisotropy = true;
    // Optimal tiling can be sampled, rendered to, blended and linearly filtered; linear tiling can
    // only be sampled.
    f.formats.insert("R8G8B8A8_UNORM", {0x1 | 0x80 | 0x100 | 0x1000, 0x1, false});
    f.formats.insert("D24S8", {0x200, 0, true});
    return f;
}

TEST(VulkanDevicesTest, LimitsGiveTheirDirect3DViews)
{
    struct Case {
        const char* name;
        void (*change)(VulkanDeviceFacts&);
        const char* d3d11;  // "" no view
        const char* d3d10;
    };
    // A lowered limit selects the highest level still met in full. With 8192 images the 16384 of
    // 11_0 is missed but 10_1 is met exactly; with 4096 even 10_0 is out of reach, so both newer
    // views vanish. Geometry shaders, eight targets and 64 KiB uniform buffers are needed at each
    // of the three levels, so losing one has the same effect.
    const Case cases[] = {
        {"everything", [](VulkanDeviceFacts&) {}, "11_0", "10.1"},
        {"no tessellation", [](VulkanDeviceFacts& f) { f.tessellationShader = false; }, "10_1", "10.1"},
        {"8192 images", [](VulkanDeviceFacts& f) { f.maxImageDimension2D = 8192; }, "10_1", "10.1"},
        {"512 layers", [](VulkanDeviceFacts& f) { f.maxImageArrayLayers = 512; }, "10_1", "10.1"},
        {"no cube arrays", [](VulkanDeviceFacts& f) { f.imageCubeArray = false; }, "10_0", "10.0"},
        {"no geometry shaders", [](VulkanDeviceFacts& f) { f.geometryShader = false; }, "", ""},
        {"4096 images", [](VulkanDeviceFacts& f) { f.maxImageDimension2D = 4096; }, "", ""},
        {"four targets", [](VulkanDeviceFacts& f) { f.maxColorAttachments = 4; }, "", ""},
        {"16 KiB uniform buffers", [](VulkanDeviceFacts& f) { f.maxUniformBufferRange = 16384; }, "", ""},
    };
    for (const Case& c : cases) {
        VulkanDeviceFacts f = strongDevice();
        c.change(f);
        const GraphicsAdapter a = VulkanDevices::toAdapter(f);
        EXPECT_TRUE(a.d3d9.present) << c.name;
        // An empty expected string starts with the terminating zero, which reads as "no view".
        // Direct3D 9 is expected in each case, whatever was lowered.
        EXPECT_EQ(a.d3d11.present, *c.d3d11 != 0) << c.name;
        EXPECT_EQ(a.d3d11.version, QLatin1String(c.d3d11)) << c.name;
        EXPECT_EQ(a.d3d10.present, *c.d3d10 != 0) << c.name;
        EXPECT_EQ(a.d3d10.version, QLatin1String(c.d3d10)) << c.name;
    }
    const GraphicsAdapter a = VulkanDevices::toAdapter(strongDevice());
    EXPECT_EQ(a.d3d11.types, QStringList{"HAL"});
    const GraphicsApiDevice::Format rgba = a.d3d11.formats.value("R8G8B8A8_UNORM");
    for (const char* use : {"texture2d", "texturecube", "texture3d", "rendertarget", "blendable", "sample", "dynamic"})
        EXPECT_TRUE(rgba.uses.contains(QLatin1String(use))) << use;
    // Four samples are in the device's colour sample counts and give one quality level; eight are
    // not and give 0.
    EXPECT_EQ(rgba.qualityLevels.value(4), 1);
    EXPECT_EQ(rgba.qualityLevels.value(8), 0);
    const GraphicsApiDevice::Format depth = a.d3d11.formats.value("D24S8");
    EXPECT_TRUE(depth.uses.contains(QLatin1String("depthstencil")));
    EXPECT_FALSE(depth.uses.contains(QLatin1String("texture3d")));
    EXPECT_EQ(a.d3d9.caps.value("TextureAddressCaps").toInt() & 0x20, 0) << "no mirror-once without the extension";
    // Only the flag differs from the strong device, so the type must follow from it and not from
    // the limits.
    VulkanDeviceFacts cpu = strongDevice();
    cpu.cpu = true;
    EXPECT_EQ(VulkanDevices::toAdapter(cpu).d3d9.types, QStringList{"SW"});
}

TEST(VulkanDevicesTest, DriverVersionsDecodeAsTheirVendorWritesThem)
{
    // 22, 3 and 6 become 0x16, 3 and 6 in the upper three 16-bit parts, with the last part 0.
    EXPECT_EQ(VulkanDevices::packDriverVersion(0x1002, (22u << 22) | (3u << 12) | 6u), 0x0016000300060000ull);
    // This vendor splits the number into 10, 8, 8 and 6 bits: 535 is 0x217, 104 is 0x68, then 5
    // and 3. The shifts of the case above would give other parts.
    EXPECT_EQ(VulkanDevices::packDriverVersion(0x10DE, (535u << 22) | (104u << 14) | (5u << 6) | 3u),
              0x0217006800050003ull);
}

// The first card shares vendor and device id with the strong device and takes its views; the
// second matches nothing and stays without any. The software device belongs to no card and is
// appended as a third adapter.
TEST(VulkanDevicesTest, CardsTakeTheirDevicesViewsAndKeepTheirDrivers)
{
    std::vector<GraphicsAdapter> adapters(2);
    adapters[0].drmCard = "card0";
    adapters[0].vendorId = 0x1002;
    adapters[0].deviceId = 0x73bf;
    adapters[0].driverName = "amdgpu";
    // Version 23.10.2, unlike the 22.3.6 of the Vulkan device, so an overwritten driver version
    // would show.
    adapters[0].driverVersion = 0x0017000A00020000ull;
    adapters[1].drmCard = "card1";
    adapters[1].vendorId = 0x8086;
    adapters[1].deviceId = 0x0166;
    VulkanDeviceFacts software = strongDevice();
    // Wider than 16 bits, so the merged adapter must keep the full vendor id.
    software.vendorId = 0x10005;
    software.deviceId = 0;
    software.cpu = true;
    GraphicsDeviceTable::mergeVulkan(adapters, {strongDevice(), software});
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_TRUE(adapters[0].d3d11.present);
    EXPECT_EQ(adapters[0].driverVersion, 0x0017000A00020000ull) << "the card's own driver";
    EXPECT_FALSE(adapters[1].d3d9.present) << "no device for this card";
    EXPECT_EQ(adapters[2].vendorId, 0x10005u);
    EXPECT_EQ(adapters[2].d3d11.types, QStringList{"SW"});
}

// Results depend on the machine, so only what holds for any usable device is asserted; the views
// found are printed for the log.
TEST(VulkanDevicesTest, TheMachinesDriverIsMapped)
{
    const std::vector<VulkanDeviceFacts> devices = VulkanDevices::query();
    if (devices.empty()) GTEST_SKIP() << "no Vulkan driver on this machine";
    for (const VulkanDeviceFacts& f : devices) {
        const GraphicsAdapter a = VulkanDevices::toAdapter(f);
        EXPECT_GT(f.maxImageDimension2D, 0u) << f.name.toStdString();
        EXPECT_TRUE(a.d3d9.present);
        EXPECT_FALSE(a.d3d9.formats.isEmpty());
        std::printf("%s (%s): D3D11 %s, D3D10 %s\n", qPrintable(f.name), qPrintable(f.driverName),
                    a.d3d11.present ? qPrintable(a.d3d11.version) : "-", a.d3d10.present ? qPrintable(a.d3d10.version) : "-");
    }
}

}  // namespace
