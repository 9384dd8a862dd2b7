#include "PeerSession.h"

#include "EventPublisher.h"
#include "FetchorTypes.h"
#include "SwarmletSession.h"

namespace {
constexpr const char* kApplication = "MVFETCHOR";
}  // namespace

PeerSession::Opened PeerSession::open(const std::string& url, const std::string& query, uint32_t* status) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    closeLocked();
    m_session = SwarmletSession::createSwarmletSession(kApplication, url.c_str(), query.empty() ? nullptr : query.c_str());
    if (!m_session || m_session->getError() != 0) {
        closeLocked();
        return Opened::failed;
    }
    int reserved = 0;
    if (m_session->start(&reserved) != -1) {
        for (int i = 0; i < kMaxWaitingCalls && m_session->getState() == SwarmletSession::kWaiting; ++i)
            if (m_session->pauseResume() == -1) break;
        return Opened::started;
    }
    const int e = m_session->getError();
    EventPublisher* events = EventPublisher::getInstance();
    Opened result = Opened::retry;
    switch (e) {
    case 5: events->publish(DownloadEvent::withValue(m_source, DownloadEventKind::message, FetchorMessage::networkError)); break;
    case 6:
    case 12:
        events->publish(DownloadEvent::withValue(m_source, DownloadEventKind::message, FetchorMessage::outOfDiskSpace));
        result = Opened::failed;
        break;
    case 10:
        if (status) *status = FetchorStatus::proxyAuthentication;
        events->publish(DownloadEvent::withValue(m_source, DownloadEventKind::message, FetchorMessage::proxyAuthentication));
        break;
    case 13: break;
    default: {
        const std::wstring text = L"DownloadImp::initUrl: createSwarmletSession failed. net session error: " + std::to_wstring(e);
        events->publish(DownloadEvent::withText(m_source, DownloadEventKind::information, text.c_str()));
        events->publish(DownloadEvent::withValue(m_source, DownloadEventKind::error, static_cast<uint32_t>(e)));
        result = Opened::failed;
    }
    }
    closeLocked();
    return result;
}

bool PeerSession::exists() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_session != nullptr;
}

void PeerSession::close() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    closeLocked();
}

void PeerSession::closeLocked() {
    if (!m_session) return;
    m_session->close();
    SwarmletSession::destroy(m_session);
    m_session = nullptr;
}

bool PeerSession::closeForStop() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return !m_session || m_session->close() == 0;
}

bool PeerSession::resume() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    int reserved = 0;
    return !m_session || m_session->start(&reserved) == 0;
}

void PeerSession::pauseResume() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_session) m_session->pauseResume();
}

void PeerSession::release(const std::vector<std::string>& urls) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_session) return;
    if (urls.empty()) m_session->release(nullptr);
    for (const std::string& url : urls) m_session->release(url.c_str());
}

int PeerSession::error() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_session ? m_session->getError() : 0;
}
