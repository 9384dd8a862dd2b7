#pragma once

#include "devices/GraphicsDeviceTable.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <vector>

// What the device mapping reads of one Vulkan physical device.
struct VulkanDeviceFacts {
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    uint32_t driverVersion = 0;  // as the driver encodes it
    bool cpu = false;            // a software rasteriser (VK_PHYSICAL_DEVICE_TYPE_CPU)
    QString name;
    QString driverName;  // VkPhysicalDeviceDriverProperties, when the device has them
    uint32_t maxImageDimension2D = 0;
    uint32_t maxImageDimension3D = 0;
    uint32_t maxImageArrayLayers = 0;
    uint32_t maxColorAttachments = 0;
    uint32_t maxVertexInputBindings = 0;
    uint32_t maxClipDistances = 0;
    uint32_t maxDrawIndexedIndexValue = 0;
    uint32_t maxPerStageDescriptorSampledImages = 0;
    uint32_t maxPerStageDescriptorUniformBuffers = 0;
    uint32_t maxUniformBufferRange = 0;
    float maxSamplerAnisotropy = 0;
    uint32_t framebufferColorSampleCounts = 0;  // VkSampleCountFlags
    uint32_t framebufferDepthSampleCounts = 0;
    bool geometryShader = false;
    bool tessellationShader = false;
    bool imageCubeArray = false;
    bool samplerAnisotropy = false;
    bool mirrorClampToEdge = false;
    // Per format name of the rule files: the optimal- and linear-tiling
    // feature bits (VkFormatFeatureFlags).
    struct FormatFeatures {
        uint32_t optimal = 0;
        uint32_t linear = 0;
        bool depth = false;
    };
    QMap<QString, FormatFeatures> formats;
};

// The real graphics devices of a Vulkan driver, mapped to the Direct3D views
// of the device table. The loader (libvulkan.so.1) is loaded at run time;
// without it, or without a driver, there are no devices.
namespace VulkanDevices {

// Every physical device the loader reports (at most 16).
std::vector<VulkanDeviceFacts> query();
// The adapter a device stands for: its PCI ids and driver (the version
// decoded as the vendor encodes it), the device type "SW" for a software
// rasteriser else "HAL", and the views its limits carry: Direct3D 11 at
// feature level 11_0 (2D images of 16384, 2048 layers, 3D images of 2048,
// geometry and tessellation shaders, 8 colour attachments, 128 sampled
// images and 14 uniform buffers of 64 KiB a stage), 10_1 (8192, 512 layers,
// cube arrays, geometry shaders, the same descriptors) or 10_0 (without cube
// arrays); Direct3D 10 as 10.1 or 10.0 by the same limits; Direct3D 9 for
// every device, with capabilities from its limits. Formats take their uses
// from the feature bits.
GraphicsAdapter toAdapter(const VulkanDeviceFacts& facts);
// The driver version's parts a.b.c.d as a driver of vendorId encodes them.
uint64_t packDriverVersion(uint32_t vendorId, uint32_t version);
// The rule files' format names that a Vulkan format stands for.
QStringList formatNames();

}  // namespace VulkanDevices
