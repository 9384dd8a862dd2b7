/*
 * Turns the stages' calls into calls on the DownloadImp, converting UTF-8 strings to its wide ones
 * and back. Several getters read the request directly, while changes to the byte counts go through
 * DownloadImp, whose setters take its count lock.
 */
#include "DownloadHost.h"

#include "DownloadImp.h"
#include "DownloadRequest.h"
#include "FetchorSettings.h"
#include "HTTPStreamImp.h"
#include "ProxyLoginSource.h"
#include "StreamWriter.h"
#include "WideText.h"

// True tells a stage to end. While the download is pending or paused this returns false after
// about 200 ms at most, so a stage has to ask again.
bool DownloadHost::wait() { return m_download.wait(); }
uint32_t DownloadHost::getState() { return static_cast<uint32_t>(m_download.getState()); }
void DownloadHost::setStatus(uint32_t status) { m_download.setStatus(status); }
bool DownloadHost::reportError(int validation) { return m_download.reportError(static_cast<unsigned long>(validation)); }
void DownloadHost::setUseSwarmlet(bool use) { m_download.setUseSwarmlet(use); }

std::string DownloadHost::initUrl() {
    // The pointer leads into the download's own buffer, which the next initUrl overwrites, so the
    // text is copied out here.
    const wchar_t* url = m_download.initUrl();
    return url ? WideText::toUtf8(url) : std::string();
}

// The cast is unchecked and relies on DownloadImp making a file stream writer; each call makes a
// new one.
StreamWriter* DownloadHost::replaceWriter() { return static_cast<StreamWriter*>(m_download.replaceWriter()); }
void DownloadHost::postToWorker(uint32_t message) { m_download.post(message); }
void DownloadHost::setBlockDownloadedSize(uint64_t bytes) { m_download.setBlockDownloadedSize(bytes); }
void DownloadHost::addTotalDownloaded(uint64_t bytes) { m_download.addTotalDownloaded(bytes); }
// A negative amount wraps to unsigned and the later addition wraps back: 100 extracted plus -30
// gives 70.
void DownloadHost::addExtracted(int64_t bytes) { m_download.addExtracted(static_cast<uint64_t>(bytes)); }

bool DownloadHost::saveCheckpoint(const std::string& stage, int id, Stream* stream, bool isReader, bool isLast) {
    // The wide name has to stay alive through the call, which gets only a pointer to it.
    const std::wstring name = WideText::fromQt(QString::fromStdString(stage));
    return m_download.saveCheckpoint(name.c_str(), id, stream, isReader, isLast);
}

bool DownloadHost::loadCheckpoint(const std::string& stage, int* id, Stream* stream) {
    const std::wstring name = WideText::fromQt(QString::fromStdString(stage));
    return m_download.loadCheckpoint(name.c_str(), id, stream);
}

int DownloadHost::stagesReady() { return m_download.stagesReady(); }
void DownloadHost::publish(int kind, uint32_t messageId) { m_download.publish(kind, messageId); }
void DownloadHost::publishText(int kind, const std::string& text) {
    m_download.publishText(kind, WideText::fromQt(QString::fromStdString(text)));
}
uint64_t DownloadHost::getContentLength() { return m_download.getRequest()->getContentLength(); }
uint64_t DownloadHost::getBlockDownloadedSize() { return m_download.getRequest()->getBlockDownloadedSize(); }
// An empty string means there is no further block.
std::string DownloadHost::nextBlock() { return m_download.nextBlockUrl(); }
bool DownloadHost::isTarLzma2() { return m_download.getRequest()->isTarLzma2(); }
bool DownloadHost::isSfxExe() { return m_download.getRequest()->isSfxExe(); }
bool DownloadHost::getUseSwarmlet() { return m_download.getRequest()->getUseSwarmlet(); }
bool DownloadHost::getPeerFallback() { return m_download.getRequest()->getPeerFallback(); }
bool DownloadHost::isLastBlockDone() { return m_download.getRequest()->isLastBlockDone(); }
int DownloadHost::getChkptId() { return m_download.getRequest()->getChkptId(); }
// The leading :: picks the free function; without it the name would find this method.
int DownloadHost::validateUrl() { return static_cast<int>(::validateUrl(m_download.getRequest())); }

HTTPStream* DownloadHost::createHttpStream(const std::string& url, uint64_t payloadEnd, uint64_t position) {
    return new HTTPStreamImp(url, payloadEnd, position, ProxyLoginSource::streamOptions());
}

bool DownloadHost::isPeerClientUrl(const std::string& url) {
    const std::string prefix = WideText::toUtf8(FetchorSettings::peerClientPrefix());
    // A URL shorter than the prefix simply compares unequal, so no length check is needed.
    return url.compare(0, prefix.size(), prefix) == 0;
}
