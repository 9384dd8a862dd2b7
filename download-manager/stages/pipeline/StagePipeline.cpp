#include "StagePipeline.h"

#include "PipelineHost.h"
#include "StageStatus.h"
#include "Stream.h"

StagePipeline::StagePipeline(PipelineHost& host) : m_host(host) {}

StagePipeline::~StagePipeline() {
    if (!m_threads.empty()) {
        postToAll(StageStatus::MsgStop);
        join();
    }
    // Later stages first: each refers to the one before it.
    while (!m_targets.empty()) m_targets.pop_back();
}

StageConfig StagePipeline::config(const char* name, uint32_t channels, uint32_t channelSize) {
    StageConfig c;
    c.channelSize[0] = c.channelSize[1] = channelSize;
    c.channelCount = channels;
    c.name = name;
    return c;
}

StageTarget* StagePipeline::addStage(Stream* stream, const StageConfig& config, StageTarget::ThreadProc proc) {
    auto target = std::make_unique<StageTargetImp>(m_targets.empty() ? nullptr : m_targets.back().get());
    if (!target->init(stream, &config)) return nullptr;
    m_targets.push_back(std::move(target));
    m_procs.push_back(proc);
    return m_targets.back().get();
}

bool StagePipeline::allocateBuffers() {
    for (auto& t : m_targets)
        if (!t->allocateBuffers()) return false;
    return true;
}

bool StagePipeline::start() {
    m_exitCodes.assign(m_targets.size(), 0);
    for (size_t i = 0; i < m_targets.size(); ++i) {
        m_targets[i]->getThreadData()->download = &m_host;
        StageTarget* t = m_targets[i].get();
        StageTarget::ThreadProc proc = m_procs[i];
        uint32_t* code = &m_exitCodes[i];
        m_threads.emplace_back([t, proc, code] { *code = proc(t); });
    }
    return true;
}

void StagePipeline::postToAll(uint32_t message) {
    for (auto& t : m_targets) t->postMessage(message);
}

std::vector<uint32_t> StagePipeline::join() {
    for (std::thread& t : m_threads)
        if (t.joinable()) t.join();
    m_threads.clear();
    return m_exitCodes;
}

int StagePipeline::stagesReady() const {
    int result = 1;
    for (const auto& t : m_targets) {
        if (t->readiness() == StageTarget::RestoreFailed) return 2;
        if (t->readiness() == StageTarget::NotKnown) result = 0;
    }
    return result;
}
