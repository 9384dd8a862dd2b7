#include "devices/VulkanDevices.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <QJsonObject>

#include <dlfcn.h>

namespace VulkanDevices {

namespace {

struct FormatName {
    const char* name;
    VkFormat format;
    bool depth;
};

// The rule files' formats that Vulkan has.
const FormatName kFormats[] = {
    {"D24S8", VK_FORMAT_D24_UNORM_S8_UINT, true},
    {"D24X8", VK_FORMAT_X8_D24_UNORM_PACK32, true},
    {"D32_FLOAT", VK_FORMAT_D32_SFLOAT, true},
    {"X1_UNORM", VK_FORMAT_BC1_RGBA_UNORM_BLOCK, false},
    {"X1_UNORM_SRGB", VK_FORMAT_BC1_RGBA_SRGB_BLOCK, false},
    {"X2_UNORM", VK_FORMAT_BC2_UNORM_BLOCK, false},
    {"X2_UNORM_SRGB", VK_FORMAT_BC2_SRGB_BLOCK, false},
    {"X2_UNORM_PREALPHA", VK_FORMAT_BC2_UNORM_BLOCK, false},
    {"X3_UNORM", VK_FORMAT_BC3_UNORM_BLOCK, false},
    {"X3_UNORM_SRGB", VK_FORMAT_BC3_SRGB_BLOCK, false},
    {"X3_UNORM_PREALPHA", VK_FORMAT_BC3_UNORM_BLOCK, false},
    {"X4_UNORM", VK_FORMAT_BC4_UNORM_BLOCK, false},
    {"X4_SNORM", VK_FORMAT_BC4_SNORM_BLOCK, false},
    {"X5_UNORM", VK_FORMAT_BC5_UNORM_BLOCK, false},
    {"X5_SNORM", VK_FORMAT_BC5_SNORM_BLOCK, false},
    {"R9G9B9E5_FLOAT", VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, false},
    {"R8_UNORM", VK_FORMAT_R8_UNORM, false},
    {"R8_SNORM", VK_FORMAT_R8_SNORM, false},
    {"R8_UINT", VK_FORMAT_R8_UINT, false},
    {"R8_SINT", VK_FORMAT_R8_SINT, false},
    {"L8", VK_FORMAT_R8_UNORM, false},
    {"R16_FLOAT", VK_FORMAT_R16_SFLOAT, false},
    {"R16_UNORM", VK_FORMAT_R16_UNORM, false},
    {"R16_SNORM", VK_FORMAT_R16_SNORM, false},
    {"R16_UINT", VK_FORMAT_R16_UINT, false},
    {"R16_SINT", VK_FORMAT_R16_SINT, false},
    {"L16", VK_FORMAT_R16_UNORM, false},
    {"R8G8_UNORM", VK_FORMAT_R8G8_UNORM, false},
    {"R8G8_SNORM", VK_FORMAT_R8G8_SNORM, false},
    {"R8G8_UINT", VK_FORMAT_R8G8_UINT, false},
    {"R8G8_SINT", VK_FORMAT_R8G8_SINT, false},
    {"B5G5R5A1", VK_FORMAT_B5G5R5A1_UNORM_PACK16, false},
    {"B5G6R5", VK_FORMAT_B5G6R5_UNORM_PACK16, false},
    {"R32_FLOAT", VK_FORMAT_R32_SFLOAT, false},
    {"R32_UINT", VK_FORMAT_R32_UINT, false},
    {"R32_SINT", VK_FORMAT_R32_SINT, false},
    {"R16G16_FLOAT", VK_FORMAT_R16G16_SFLOAT, false},
    {"R16G16_UNORM", VK_FORMAT_R16G16_UNORM, false},
    {"R16G16_SNORM", VK_FORMAT_R16G16_SNORM, false},
    {"R16G16_UINT", VK_FORMAT_R16G16_UINT, false},
    {"R16G16_SINT", VK_FORMAT_R16G16_SINT, false},
    {"R8G8B8A8_UNORM", VK_FORMAT_R8G8B8A8_UNORM, false},
    {"R8G8B8A8_SNORM", VK_FORMAT_R8G8B8A8_SNORM, false},
    {"R8G8B8A8_UINT", VK_FORMAT_R8G8B8A8_UINT, false},
    {"R8G8B8A8_SINT", VK_FORMAT_R8G8B8A8_SINT, false},
    {"R10G10B10A2_UNORM", VK_FORMAT_A2B10G10R10_UNORM_PACK32, false},
    {"R10G10B10A2_UINT", VK_FORMAT_A2B10G10R10_UINT_PACK32, false},
    {"B8G8R8A8", VK_FORMAT_B8G8R8A8_UNORM, false},
    {"B8G8R8X8", VK_FORMAT_B8G8R8A8_UNORM, false},
    {"R8G8B8X8", VK_FORMAT_R8G8B8A8_UNORM, false},
    {"A8B8G8R8", VK_FORMAT_A8B8G8R8_UNORM_PACK32, false},
    {"R32G32_FLOAT", VK_FORMAT_R32G32_SFLOAT, false},
    {"R32G32_UINT", VK_FORMAT_R32G32_UINT, false},
    {"R32G32_SINT", VK_FORMAT_R32G32_SINT, false},
    {"R16G16B16A16_FLOAT", VK_FORMAT_R16G16B16A16_SFLOAT, false},
    {"R16G16B16A16_UNORM", VK_FORMAT_R16G16B16A16_UNORM, false},
    {"R16G16B16A16_SNORM", VK_FORMAT_R16G16B16A16_SNORM, false},
    {"R16G16B16A16_UINT", VK_FORMAT_R16G16B16A16_UINT, false},
    {"R16G16B16A16_SINT", VK_FORMAT_R16G16B16A16_SINT, false},
    {"R32G32B32_FLOAT", VK_FORMAT_R32G32B32_SFLOAT, false},
    {"R32G32B32_UINT", VK_FORMAT_R32G32B32_UINT, false},
    {"R32G32B32_SINT", VK_FORMAT_R32G32B32_SINT, false},
    {"R32G32B32A32_FLOAT", VK_FORMAT_R32G32B32A32_SFLOAT, false},
    {"R32G32B32A32_UINT", VK_FORMAT_R32G32B32A32_UINT, false},
    {"R32G32B32A32_SINT", VK_FORMAT_R32G32B32A32_SINT, false},
};

constexpr uint32_t kMaxDevices = 16;

// The loader, loaded once and kept for the process.
struct Loader {
    void* library = nullptr;
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    Loader()
    {
        library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library)
            getInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    }
};

QStringList usesOf(const VulkanDeviceFacts::FormatFeatures& f)
{
    QStringList uses;
    if (f.optimal & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) {
        uses << QStringLiteral("texture1d") << QStringLiteral("texture2d") << QStringLiteral("texturecube");
        if (!f.depth) uses << QStringLiteral("texture3d");
    }
    if (f.optimal & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) uses << QStringLiteral("rendertarget");
    if (f.optimal & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) uses << QStringLiteral("blendable");
    if (f.optimal & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) uses << QStringLiteral("depthstencil");
    if (f.optimal & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) uses << QStringLiteral("sample");
    if (f.linear & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) uses << QStringLiteral("dynamic");
    return uses;
}

bool meets10(const VulkanDeviceFacts& f)
{
    return f.maxImageDimension2D >= 8192 && f.maxImageArrayLayers >= 512 && f.maxImageDimension3D >= 2048 &&
           f.geometryShader && f.maxColorAttachments >= 8 && f.maxPerStageDescriptorSampledImages >= 128 &&
           f.maxPerStageDescriptorUniformBuffers >= 14 && f.maxUniformBufferRange >= 65536;
}

bool meets101(const VulkanDeviceFacts& f) { return meets10(f) && f.imageCubeArray; }

bool meets11(const VulkanDeviceFacts& f)
{
    return meets101(f) && f.maxImageDimension2D >= 16384 && f.maxImageArrayLayers >= 2048 && f.tessellationShader;
}

QJsonObject d3d9Caps(const VulkanDeviceFacts& f)
{
    const auto cap = [](uint32_t v, uint32_t limit) { return double(std::min(v, limit)); };
    // Wrap, mirror, clamp, border; mirror-once with mirror-clamp-to-edge.
    const uint32_t address = 0x1 | 0x2 | 0x4 | 0x8 | (f.mirrorClampToEdge ? 0x20 : 0);
    // Point and linear min, mag and mip filters; anisotropic min and mag.
    uint32_t filter = 0x100 | 0x200 | 0x10000 | 0x20000 | 0x1000000 | 0x2000000;
    if (f.samplerAnisotropy) filter |= 0x400 | 0x4000000;
    return {{"VertexShaderVersion", "3.0"},
            {"PixelShaderVersion", "3.0"},
            {"MaxVertexIndex", cap(f.maxDrawIndexedIndexValue, 16777215)},
            {"MaxPrimitiveCount", 16777215},
            {"MaxStreams", cap(f.maxVertexInputBindings, 16)},
            {"FVFCaps", 8},
            {"MaxUserClipPlanes", cap(f.maxClipDistances, 6)},
            {"NumSimultaneousRTs", cap(f.maxColorAttachments, 4)},
            {"MaxAnisotropy", f.samplerAnisotropy ? std::min(double(f.maxSamplerAnisotropy), 16.0) : 1.0},
            {"MaxTextureRepeat", cap(f.maxImageDimension2D, 8192)},
            {"MaxTextureWidth", cap(f.maxImageDimension2D, 16384)},
            {"MaxVolumeExtent", cap(f.maxImageDimension3D, 2048)},
            {"TextureCaps", 0},
            {"TextureAddressCaps", double(address)},
            {"TextureFilterCaps", double(filter)},
            {"MaxVertexShaderConst", 256},
            {"MaxVertexShader30InstructionSlots", 32768},
            {"MaxPixelShader30InstructionSlots", 32768},
            {"PrimitiveMiscCaps", 0x40000},
            {"OcclusionQuery", true}};
}

}  // namespace

QStringList formatNames()
{
    QStringList names;
    for (const FormatName& f : kFormats) names << QLatin1String(f.name);
    return names;
}

uint64_t packDriverVersion(uint32_t vendorId, uint32_t v)
{
    uint32_t a, b, c, d = 0;
    if (vendorId == 0x10DE) {  // 10.8.8.6 bits
        a = v >> 22;
        b = (v >> 14) & 0xFF;
        c = (v >> 6) & 0xFF;
        d = v & 0x3F;
    } else {  // the Vulkan version encoding: 10.10.12 bits
        a = v >> 22;
        b = (v >> 12) & 0x3FF;
        c = v & 0xFFF;
    }
    return (uint64_t(a & 0xFFFF) << 48) | (uint64_t(b) << 32) | (uint64_t(c) << 16) | d;
}

GraphicsAdapter toAdapter(const VulkanDeviceFacts& f)
{
    GraphicsAdapter a;
    a.vendorId = f.vendorId;
    a.deviceId = f.deviceId;
    a.driverVersion = packDriverVersion(f.vendorId, f.driverVersion);
    a.driverName = f.driverName;
    const QStringList types{f.cpu ? QStringLiteral("SW") : QStringLiteral("HAL")};
    QMap<QString, GraphicsApiDevice::Format> formats;
    for (auto it = f.formats.begin(); it != f.formats.end(); ++it) {
        GraphicsApiDevice::Format format;
        format.uses = usesOf(it.value());
        format.qualityLevels.insert(1, 1);
        const uint32_t counts = it->depth ? f.framebufferDepthSampleCounts : f.framebufferColorSampleCounts;
        if (format.uses.contains(QLatin1String("rendertarget")) || format.uses.contains(QLatin1String("depthstencil")))
            for (int bit = 1; bit < 7; ++bit)
                if (counts & (1u << bit)) format.qualityLevels.insert(1 << bit, 1);
        formats.insert(it.key(), format);
    }
    const auto view = [&](const QString& version) {
        GraphicsApiDevice v;
        v.present = true;
        v.types = types;
        v.version = version;
        v.formats = formats;
        return v;
    };
    a.d3d9 = view({});
    a.d3d9.caps = d3d9Caps(f);
    if (meets10(f)) a.d3d10 = view(meets101(f) ? QStringLiteral("10.1") : QStringLiteral("10.0"));
    if (meets11(f)) a.d3d11 = view(QStringLiteral("11_0"));
    else if (meets101(f)) a.d3d11 = view(QStringLiteral("10_1"));
    else if (meets10(f)) a.d3d11 = view(QStringLiteral("10_0"));
    return a;
}

std::vector<VulkanDeviceFacts> query()
{
    static const Loader loader;
    std::vector<VulkanDeviceFacts> out;
    if (!loader.getInstanceProcAddr) return out;
    const auto gipa = loader.getInstanceProcAddr;
    auto createInstance = reinterpret_cast<PFN_vkCreateInstance>(gipa(nullptr, "vkCreateInstance"));
    if (!createInstance) return out;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "quillary-devices";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (createInstance(&info, nullptr, &instance) != VK_SUCCESS || !instance) return out;

    auto destroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(gipa(instance, "vkDestroyInstance"));
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(gipa(instance, "vkEnumeratePhysicalDevices"));
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(gipa(instance, "vkGetPhysicalDeviceProperties"));
    auto properties2 =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(gipa(instance, "vkGetPhysicalDeviceProperties2"));
    auto features = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures>(gipa(instance, "vkGetPhysicalDeviceFeatures"));
    auto formatProperties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties>(gipa(instance, "vkGetPhysicalDeviceFormatProperties"));
    auto extensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        gipa(instance, "vkEnumerateDeviceExtensionProperties"));
    if (enumerate && properties && features && formatProperties) {
        uint32_t count = 0;
        enumerate(instance, &count, nullptr);
        count = std::min(count, kMaxDevices);
        std::vector<VkPhysicalDevice> devices(count);
        if (count && enumerate(instance, &count, devices.data()) >= 0) {
            for (uint32_t i = 0; i < count && i < devices.size(); ++i) {
                VkPhysicalDeviceProperties p{};
                properties(devices[i], &p);
                VkPhysicalDeviceFeatures feat{};
                features(devices[i], &feat);
                VulkanDeviceFacts f;
                f.vendorId = p.vendorID;
                f.deviceId = p.deviceID;
                f.driverVersion = p.driverVersion;
                f.cpu = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
                f.name = QString::fromUtf8(p.deviceName, int(qstrnlen(p.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE)));
                const VkPhysicalDeviceLimits& l = p.limits;
                f.maxImageDimension2D = l.maxImageDimension2D;
                f.maxImageDimension3D = l.maxImageDimension3D;
                f.maxImageArrayLayers = l.maxImageArrayLayers;
                f.maxColorAttachments = l.maxColorAttachments;
                f.maxVertexInputBindings = l.maxVertexInputBindings;
                f.maxClipDistances = l.maxClipDistances;
                f.maxDrawIndexedIndexValue = l.maxDrawIndexedIndexValue;
                f.maxPerStageDescriptorSampledImages = l.maxPerStageDescriptorSampledImages;
                f.maxPerStageDescriptorUniformBuffers = l.maxPerStageDescriptorUniformBuffers;
                f.maxUniformBufferRange = l.maxUniformBufferRange;
                f.maxSamplerAnisotropy = l.maxSamplerAnisotropy;
                f.framebufferColorSampleCounts = l.framebufferColorSampleCounts;
                f.framebufferDepthSampleCounts = l.framebufferDepthSampleCounts;
                f.geometryShader = feat.geometryShader;
                f.tessellationShader = feat.tessellationShader;
                f.imageCubeArray = feat.imageCubeArray;
                f.samplerAnisotropy = feat.samplerAnisotropy;
                if (properties2 && VK_API_VERSION_MINOR(p.apiVersion) >= 2) {
                    VkPhysicalDeviceDriverProperties driver{};
                    driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
                    VkPhysicalDeviceProperties2 p2{};
                    p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
                    p2.pNext = &driver;
                    properties2(devices[i], &p2);
                    f.driverName = QString::fromUtf8(driver.driverName, int(qstrnlen(driver.driverName, VK_MAX_DRIVER_NAME_SIZE)));
                }
                if (extensions) {
                    uint32_t n = 0;
                    extensions(devices[i], nullptr, &n, nullptr);
                    std::vector<VkExtensionProperties> list(std::min<uint32_t>(n, 1024));
                    n = uint32_t(list.size());
                    if (n && extensions(devices[i], nullptr, &n, list.data()) >= 0)
                        for (uint32_t e = 0; e < n; ++e)
                            if (qstrcmp(list[e].extensionName, VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME) == 0)
                                f.mirrorClampToEdge = true;
                }
                for (const FormatName& fn : kFormats) {
                    VkFormatProperties fp{};
                    formatProperties(devices[i], fn.format, &fp);
                    f.formats.insert(QLatin1String(fn.name), {fp.optimalTilingFeatures, fp.linearTilingFeatures, fn.depth});
                }
                out.push_back(f);
            }
        }
    }
    if (destroyInstance) destroyInstance(instance, nullptr);
    return out;
}

}  // namespace VulkanDevices
