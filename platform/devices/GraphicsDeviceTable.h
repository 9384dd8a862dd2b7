#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct VulkanDeviceFacts;

// One graphics API's view of an adapter ("d3d9", "d3d10", "d3d11" in the
// device table).
struct GraphicsApiDevice {
    bool present = false;
    // The device types that can be created: "HAL", "REF", "SW" (upper case).
    QStringList types;
    // "d3d10": "10.0" or "10.1"; "d3d11": the feature level ("10_0", "10_1",
    // "11_0", or another level, which the caller refuses).
    QString version;
    // "d3d9": the device capabilities by name, as the table gives them.
    QJsonObject caps;
    // Per format name (upper case): the uses the format supports (lower-case
    // words: rendertarget, depthstencil, texture1d, texture2d, texturecube,
    // texture3d, dynamic, blendable, sample) and the multisample quality
    // levels per sample count (count 1 has 1 level unless the table says).
    struct Format {
        QStringList uses;
        QMap<int, int> qualityLevels;
    };
    QMap<QString, Format> formats;
};

// One graphics adapter: its PCI ids, its own driver and its API views.
struct GraphicsAdapter {
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    // Parts a.b.c.d packed as a<<48 | b<<32 | c<<16 | d.
    uint64_t driverVersion = 0;
    QString driverName;
    QString drmCard;  // "card0" when the adapter stands for a DRM card
    GraphicsApiDevice d3d9, d3d10, d3d11;
};

// The machine's graphics adapters. They come from the device table, a JSON
// file (default <root>/var/lib/quillary/devices.json) of the form
//   {"adapters": [{"vendorId": "0x10de", "deviceId": "0x1c82",
//                  "driverVersion": "8.15.10.2697", "driver": "nouveau",
//                  "drm": "card0",
//                  "d3d9": {"types": ["HAL"], "caps": {...}, "formats": {...}},
//                  "d3d10": {"types": ["HAL"], "version": "10.1", "formats": {...}},
//                  "d3d11": {"types": ["HAL"], "featureLevel": "11_0", "formats": {...}}}]}
// where "formats" maps a format name to {"uses": [...], "multisample": {"4": 2}}.
// An adapter naming a DRM card takes the ids and the driver that the table
// leaves out from that card (<sysRoot>/class/drm/<card>/device: vendor,
// device, the driver link; the driver's version from
// <sysRoot>/module/<driver>/version). Without a table every DRM card is an
// adapter, and on this machine's own sysfs the devices of its Vulkan driver
// (VulkanDevices) give the cards their views or become adapters of their
// own. sysRoot is <root>/sys when that exists (a recorded machine, without
// Vulkan devices), else /sys.
class GraphicsDeviceTable {
public:
    enum class Status { Ok, Missing, Damaged };

    static QString defaultPath();
    static QString sysRoot();

    // Reads the table (at most 4 MiB; more is Damaged). Missing: no file (the
    // adapters are the DRM cards); Damaged: not JSON of the form above (no
    // adapters; error() says what is wrong).
    Status load(const QString& path = defaultPath());
    // The same over bytes already read (for tests and fuzzing).
    Status parse(const QByteArray& bytes);

    const std::vector<GraphicsAdapter>& adapters() const { return m_adapters; }
    Status status() const { return m_status; }
    const QString& error() const { return m_error; }

    // "a.b.c.d" (1 to 4 decimal parts of at most 65535) packed; false for
    // any other text.
    static bool packVersion(const QString& text, uint64_t& out);
    // The DRM cards of sysRoot in name order, as adapters.
    static std::vector<GraphicsAdapter> drmAdapters(const QString& sysRoot);
    // Gives each card the Direct3D views of the Vulkan device with its PCI
    // ids (the card keeps its driver); devices without a card (software
    // rasterisers) become adapters of their own.
    static void mergeVulkan(std::vector<GraphicsAdapter>& adapters, const std::vector<VulkanDeviceFacts>& devices);

private:
    Status fail(const QString& why);
    bool readApi(const QJsonObject& adapter, const char* key, GraphicsApiDevice& out);

    std::vector<GraphicsAdapter> m_adapters;
    Status m_status = Status::Missing;
    QString m_error;
};
