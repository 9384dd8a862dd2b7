#include "CNotificationCache.h"

namespace {
CNotificationCache* g_instance = nullptr;
}

void CNotificationCache::initialize() { instance(); }

CNotificationCache* CNotificationCache::instance() {
    if (!g_instance) g_instance = new CNotificationCache();
    return g_instance;
}

void CNotificationCache::uninitialize() {
    delete g_instance;
    g_instance = nullptr;
}

CNotificationCache::~CNotificationCache() = default;

void CNotificationCache::add(const std::string& text) {
    if (text.size() > MaxBytes) {
        ++m_dropped;
        return;
    }
    while (!m_texts.empty() && (m_texts.size() + 1 > MaxTexts || m_bytes + text.size() > MaxBytes)) {
        m_bytes -= m_texts.front().size();
        m_texts.pop_front();
        ++m_dropped;
    }
    m_texts.push_back(text);
    m_bytes += text.size();
}

void CNotificationCache::getAll(std::list<std::string>& out) const { out.insert(out.end(), m_texts.begin(), m_texts.end()); }

void CNotificationCache::getAll(std::vector<std::string>& out) const {
    out.insert(out.end(), m_texts.begin(), m_texts.end());
}

void CNotificationCache::clear() {
    m_texts.clear();
    m_bytes = 0;
}
