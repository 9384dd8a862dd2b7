/*
 * Loads the stored requests once, in the constructor, and then hands them out one by one until
 * next() returns null.
 */
#include "DownloadRequestIterator.h"

#include "DownloadRequestLog.h"

DownloadRequestIterator::DownloadRequestIterator(DownloadRequestLog* log) {
    if (log) log->loadAll(m_requests);
    m_position = m_requests.begin();
}

DownloadRequestIterator::~DownloadRequestIterator() = default;

bool DownloadRequestIterator::hasNext() { return m_position != m_requests.end(); }

DownloadRequest* DownloadRequestIterator::next() {
    if (m_position == m_requests.end()) return nullptr;
    return *m_position++;
}
