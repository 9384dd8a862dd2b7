#include "StageTarget.h"

#include "PipelineHost.h"
#include "StageStatus.h"
#include "Stream.h"

#include <thread>

StageTarget::StageTarget(StageTarget* previous) : m_previous(previous) {
    m_data.signal = previous ? previous->m_data.signal : std::make_shared<PipelineSignal>();
}

StageTarget::~StageTarget() = default;

bool StageTarget::init(Stream* stream, const StageConfig* config) {
    m_data.stream.reset(stream);
    if (!config || config->channelCount < 1 || config->channelCount > 2) return false;
    m_data.name = config->name;
    m_data.channelCount = config->channelCount;
    for (uint32_t i = 0; i < config->channelCount; ++i) {
        if (m_previous && i == 0) {
            StreamThreadData* prev = m_previous->getThreadData();
            m_data.channel[0] = prev->channel[prev->channelCount - 1];
            if (!m_data.channel[0]) return false;
        } else {
            m_data.channel[i] = std::make_shared<StreamChannel>();
            m_data.channel[i]->size = config->channelSize[i];
            m_ownsChannel[i] = true;
        }
    }
    return true;
}

bool StageTarget::allocateBuffers() {
    for (uint32_t i = 0; i < m_data.channelCount; ++i)
        if (m_ownsChannel[i] && !m_data.channel[i]->allocate()) return false;
    return true;
}

bool StageTarget::restore(Stream*) { return true; }

void StageTarget::postMessage(uint32_t message) {
    {
        std::lock_guard<std::mutex> lock(m_data.signal->mutex);
        m_data.messages.push_back(message);
    }
    m_data.signal->wake.notify_all();
}

bool StageTargetImp::restore(Stream* stream) {
    PipelineHost* host = m_data.download;
    m_readiness = NotKnown;
    if (host->getChkptId() > 0) {
        int id = 0;
        m_readiness = host->loadCheckpoint(m_data.name, &id, stream) ? Restored : RestoreFailed;
    } else {
        m_readiness = Restored;
    }
    while (host->stagesReady() == 0) {
        std::this_thread::yield();
        const uint32_t state = host->getState();
        if (state == StageStatus::Exiting || state == StageStatus::Aborting) return false;
    }
    return host->stagesReady() != 2 && m_readiness == Restored;
}
