#pragma once

#include "StreamChannel.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class PipelineHost;
class Stream;

// Root of the data a stage thread receives.
struct BasicStreamThreadData {
    virtual ~BasicStreamThreadData() = default;
};

// One stage's data: its stream (owned; a stage may replace it while it runs),
// its channels (channel 0 of every stage but the first is the previous
// stage's last channel), its name and the download.
struct StreamThreadData : BasicStreamThreadData {
    std::unique_ptr<Stream> stream;
    std::shared_ptr<StreamChannel> channel[2];
    uint32_t channelCount = 0;
    std::string name;
    PipelineHost* download = nullptr;
    std::shared_ptr<PipelineSignal> signal;
    // Commands posted to this stage's thread, guarded by signal->mutex.
    std::deque<uint32_t> messages;
};
