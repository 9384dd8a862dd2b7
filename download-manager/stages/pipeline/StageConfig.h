#pragma once

#include <cstdint>
#include <string>

// How the worker configures one stage.
struct StageConfig {
    static constexpr uint32_t kChannelSize = 0x400000;

    uint32_t channelCount = 1;  // 2 for the "Lzma" stage
    uint32_t channelSize[2] = {kChannelSize, kChannelSize};
    std::string name;           // "Http", "Lzma", "xTar" or "File"; also the checkpoint file suffix
    int32_t waitTimeout = -1;   // not read by the stages
};
