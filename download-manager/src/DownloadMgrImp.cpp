/*
 * Keeps the list of downloads and decides when they may run. createDownload prepares a request's
 * folders, lists the download and records it in the request log, from which restoreAll makes the
 * downloads again. Commands enter through control, which checks them against the download's state;
 * a start or resume goes on through startDownload (disk space) and, without a running worker,
 * launch (checkpoint, URL, free slot). Events come back to notify, which frees the slot in
 * m_active, starts pending downloads after a completion and aborts after an error. These paths
 * nest on one thread, so m_lock has to be recursive.
 */
#include "DownloadMgrImp.h"

#include "disk/DiskSpace.h"
#include "DownloadImp.h"
#include "DownloadRequest.h"
#include "DownloadRequestIterator.h"
#include "DownloadRequestLog.h"
#include "DownloadRequestLogImp.h"
#include "EventPublisher.h"
#include "roots/KnownFolders.h"
#include "MvFetchor.h"
#include "WideText.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr size_t kMaxFolder = 246;

// Creates path with its missing parents; a folder that already exists counts as success. An empty
// path, or one longer than kMaxFolder characters, is refused before the disk is touched.
bool makeFolder(const std::wstring& path) {
    if (path.empty() || path.size() > kMaxFolder) {
        errno = ENAMETOOLONG;
        return false;
    }
    return QDir().mkpath(WideText::toQt(path));
}

void publishText(Download* source, int kind, const std::wstring& text) {
    EventPublisher::getInstance()->publish(DownloadEvent::withText(source, kind, text.c_str()));
}

}  // namespace

DownloadMgrImp::DownloadMgrImp() { EventPublisher::getInstance()->subscribe(this); }

DownloadMgrImp::~DownloadMgrImp() {
    // Unsubscribing comes first, so that the state changes caused by the stops below do not make
    // notify start or abort downloads while the list is torn down.
    EventPublisher::getInstance()->unsubscribe(this);
    // A download that completed stays completed with its files in place; the
    // others are stopped and discarded as before.
    for (Download* d : m_downloads) {
        const DownloadState s = d->getState();
        if (s != DownloadState::completed) d->stop(true);
    }
    // Every stop is requested before the first join, so the workers can wind down side by side.
    // Destruction waits for the joins because a worker uses its download until it ends.
    for (Download* d : m_downloads) static_cast<DownloadImp*>(d)->joinWorker();
    for (Download* d : m_downloads) MvFetchor::destroy(d);
}

bool DownloadMgrImp::listed(Download* download) const {
    for (Download* d : m_downloads)
        if (d == download) return true;
    return false;
}

// The event carries no source, so notify ignores it when it reaches this manager again.
void DownloadMgrImp::publishActive() {
    publishText(nullptr, DownloadEventKind::information, L"Active download counts = " + std::to_wstring(m_active.size()));
}

// A value above kMaxLimit is ignored and the former limit stays. Lowering the limit stops nothing
// that is active; it only holds back later starts.
void DownloadMgrImp::setMaxDownloads(int n) {
    if (n <= kMaxLimit) m_maxDownloads = n;
}

bool DownloadMgrImp::isNewerVersion(const std::wstring& version) {
    size_t i = 0;
    while (i < version.size() && !iswdigit(version[i])) ++i;
    const QStringList parts = WideText::toQt(version.substr(i)).split(QLatin1Char('.'));
    const int base[4] = {1, 2, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const int v = k < parts.size() ? parts[k].toInt() : 0;
        if (v != base[k]) return v > base[k];
    }
    return false;
}

// Returns 0 when the request may run, otherwise the reason of the first check that fails. It must
// run before the request is listed, or the request would find its own URL.
unsigned long DownloadMgrImp::checkRequest(DownloadRequest* request) {
    if (isUrlListed(request->getUrl())) return ValidationResult::alreadyListed;
    if (isNewerVersion(WideText::of(request->getVersion()))) return ValidationResult::unsupportedVersion;
    return validateUrl(request);
}

bool DownloadMgrImp::isUrlListed(const wchar_t* url) {
    std::wstring head = WideText::of(url);
    const size_t q = head.find(L'?');
    // The '?' stays in the compared head and the query after it is dropped, so "pkg?id=1" matches
    // a listed "PKG?id=2".
    if (q != std::wstring::npos) head.resize(q + 1);
    for (Download* d : m_downloads)
        if (WideText::startsWithNoCase(WideText::of(d->getRequest()->getUrl()), head)) return true;
    return false;
}

// Returns null on failure, and the request then still belongs to the caller. A request the log
// already holds keeps its destination, since that is the work folder chosen when it was first
// created.
Download* DownloadMgrImp::createDownload(DownloadRequest* request) {
    if (!request) return nullptr;
    DownloadRequestLog* log = DownloadRequestLog::getInstance();
    if (!m_hold && !log->contains(request->getUrl())) {
        const std::wstring chk = WideText::of(request->getChkptDir());
        const std::wstring dest = WideText::of(request->getDestDir());
        if (!makeFolder(chk) || !makeFolder(dest)) return nullptr;
        // The download works in a fresh subfolder and moves its result up
        // into the destination when it completes.
        QTemporaryDir work(WideText::toQt(dest) + QStringLiteral("/MV_XXXXXX"));
        if (!work.isValid()) return nullptr;
        // QTemporaryDir serves to find an unused name: its automatic removal is switched off and
        // the empty folder is deleted again, so just the path goes into the request.
        work.setAutoRemove(false);
        const QString path = work.path();
        QDir().rmdir(path);
        request->setDestDir(WideText::fromQt(path).c_str());
    }
    Download* download = MvFetchor::createDownload(request, this);
    if (!download) return nullptr;
    const DownloadState s = download->getState();
    if (!download->hasPipeline() &&
        (s == DownloadState::pending || s == DownloadState::init || s == DownloadState::play || s == DownloadState::paused)) {
        // While m_hold is set, a download whose pipeline could not be built is listed all the
        // same; launch tries to build it again.
        if (!download->initPipeline() && !m_hold) {
            // The caller keeps its request when no download is made of it.
            static_cast<DownloadImp*>(download)->releaseRequest();
            MvFetchor::destroy(download);
            return nullptr;
        }
    }
    m_downloads.push_back(download);
    log->add(request);
    return download;
}

// Settles states that cannot outlast the former process before making each download: play becomes
// init or aborted, and aborting becomes aborted. Returns true when at least one download was made;
// a request that yields none is destroyed here.
bool DownloadMgrImp::restoreAll() {
    DownloadRequestIterator it(DownloadRequestLog::getInstance());
    bool made = false;
    while (it.hasNext()) {
        DownloadRequest* r = it.next();
        if (!r) break;
        switch (r->getState()) {
        case DownloadState::play: {
            const unsigned long c = checkRequest(r);
            // Results 17 to 20 do not abort the download at this point; launch validates the URL
            // again before the worker starts.
            if (c == 0 || (c >= 17 && c <= 20)) {
                r->setState(DownloadState::init);
            } else {
                r->setState(DownloadState::aborted);
                if (c == ValidationResult::unsupportedVersion) r->setStatus(FetchorStatus::versionNotSupported);
            }
            break;
        }
        case DownloadState::aborting: r->setState(DownloadState::aborted); break;
        default: break;
        }
        const bool completing = r->getState() == DownloadState::completing;
        Download* d = createDownload(r);
        if (d) made = true;
        else MvFetchor::destroy(r);
        // Every stage had finished: what is left is the move into place.
        if (d && completing) static_cast<DownloadImp*>(d)->completeRestored();
    }
    return made;
}

// The event goes out while the download is still listed and logged. Afterwards it is off both
// lists, so the destructor no longer joins or destroys it; nor is it destroyed here.
void DownloadMgrImp::remove(Download* download) {
    EventPublisher::getInstance()->publish(
        DownloadEvent::withValue(download, DownloadEventKind::stateChange, static_cast<uint32_t>(DownloadState::removed)));
    DownloadRequestLog::getInstance()->remove(download->getRequest()->getUrl());
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_downloads.remove(download);
    m_active.erase(download);
}

bool DownloadMgrImp::launch(Download* download) {
    // A damaged checkpoint is dropped before the block to start is validated.
    static_cast<DownloadImp*>(download)->dropDamagedCheckpoint();
    const unsigned long v = validateUrl(download->getRequest());
    if (v != 0) {
        download->reportError(v);
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (static_cast<int>(m_active.size()) < m_maxDownloads) {
        if (!download->hasPipeline() && !download->initPipeline()) {
            // A failed initPipeline may have left the download aborted already; otherwise it is
            // stopped here without discarding its data. The error event then leads notify to ask
            // for an abort.
            if (download->getState() != DownloadState::aborted) download->stop(false);
            download->setStatus(FetchorStatus::pipelineFailed);
            EventPublisher::getInstance()->publish(DownloadEvent::withValue(download, DownloadEventKind::error, FetchorMessage::generalError));
            return false;
        }
        DownloadRequestLog::getInstance()->add(download->getRequest());
        // A zero thread handle means that no worker started; the download then takes no slot and
        // falls through to pending, as it does when the limit is reached.
        if (download->start() != 0) {
            m_active.insert(download);
            publishActive();
            return true;
        }
    }
    download->setPending();
    return false;
}

// Takes both starts and resumes. requiredSpace answers -1 when the space is unknown, which is
// reported as an error, and a positive number of missing bytes, which pauses the download; only 0
// goes on.
bool DownloadMgrImp::startDownload(Download* download) {
    const int64_t n = requiredSpace(download->getRequest());
    if (n == -1) {
        download->setStatus(FetchorStatus::generalError);
        EventPublisher::getInstance()->publish(DownloadEvent::withValue(download, DownloadEventKind::error, FetchorMessage::generalError));
        return false;
    }
    if (n > 0) {
        download->pause();
        EventPublisher::getInstance()->publish(DownloadEvent::withValue(download, DownloadEventKind::message, FetchorMessage::outOfDiskSpace));
        download->setStatus(FetchorStatus::diskFull);
        return false;
    }
    // A paused download can still have its worker thread, which is resumed in place instead of
    // being launched a second time. It needs a free slot like a new start, because pausing gave
    // its slot up.
    if (static_cast<DownloadImp*>(download)->isRunning()) {
        if (static_cast<int>(m_active.size()) < m_maxDownloads && download->resume()) {
            m_active.insert(download);
            publishActive();
            return true;
        }
        download->setPending();
        return false;
    }
    if (m_hold && download->getState() != DownloadState::init) return false;
    return launch(download);
}

// A null download sends the command to every listed one and returns false if any of them failed. A
// command that does not fit the state, or a download that is not listed, is ignored and returns
// true.
bool DownloadMgrImp::control(Download* download, uint32_t command) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!download) {
        bool ok = true;
        // Works on a copy, because a remove command takes entries out of m_downloads during the
        // loop.
        const std::list<Download*> all = m_downloads;
        for (Download* d : all) {
            const DownloadState s = d->getState();
            // A start for all wakes only pending downloads, although a start aimed at one download
            // also accepts init and aborted. Without this, each completion would restart aborted
            // downloads through notify.
            if (command == WorkerCommand::start && s != DownloadState::pending) continue;
            if (command == WorkerCommand::pause && s != DownloadState::play) continue;
            if (!control(d, command)) ok = false;
        }
        return ok;
    }
    if (!listed(download)) return true;
    const DownloadState s = download->getState();
    auto finished = [s] {
        return s == DownloadState::completed || s == DownloadState::completing || s == DownloadState::exiting ||
               s == DownloadState::aborting || s == DownloadState::aborted;
    };
    switch (command) {
    case WorkerCommand::start:
        if (s == DownloadState::pending || s == DownloadState::init || s == DownloadState::aborted) return startDownload(download);
        break;
    case WorkerCommand::pause:
        if (s == DownloadState::pending || s == DownloadState::init || s == DownloadState::play) return download->pause();
        break;
    case WorkerCommand::resume:
        if (s == DownloadState::paused) return startDownload(download);
        break;
    case WorkerCommand::abort:
        // Abort passes true to stop, which discards the data; the stop command passes false and
        // keeps it.
        if (!finished()) return download->stop(true);
        break;
    case WorkerCommand::revalidate:
        if (s == DownloadState::pending || s == DownloadState::play || s == DownloadState::paused)
            return download->hasPipeline() ? download->revalidate() : download->initPipeline();
        break;
    case WorkerCommand::remove:
        if (s == DownloadState::completed || s == DownloadState::aborted) remove(download);
        break;
    case WorkerCommand::stop:
        if (s == DownloadState::play) {
            download->pause();
            return download->stop(false);
        }
        if (!finished()) return download->stop(false);
        break;
    default: break;
    }
    return true;
}

bool DownloadMgrImp::isAnyRunning() {
    for (Download* d : m_downloads)
        if (static_cast<DownloadImp*>(d)->isRunning()) return true;
    return false;
}

int DownloadMgrImp::countInState(DownloadState state) {
    int n = 0;
    for (Download* d : m_downloads)
        if (d->getState() == state) ++n;
    return n;
}

// Returns the missing bytes, 0 when there is enough, or -1 when the free space cannot be read.
// With 500 needed, 300 free gives 200, while 900 free gives -400 and so 0; the signed subtraction
// makes that possible.
int64_t DownloadMgrImp::shortfall(const std::wstring& path, int64_t needed) {
    QString dir = WideText::toQt(path);
    if (dir.isEmpty()) return -1;
    quint64 free = 0;
    if (!DiskSpace::freeBytes(dir, free)) {
        publishText(nullptr, DownloadEventKind::warning, L"Free space could not be read for " + path);
        return -1;
    }
    const int64_t lack = needed - static_cast<int64_t>(free);
    return lack > 0 ? lack : 0;
}

// Returns what shortfall returns for the bytes still to be unpacked plus kSpareSpace; an unknown
// full size or a finished extraction needs nothing. With 1000 full, 400 extracted and 300
// compressed, the destination needs 600 plus the spare, or 900 plus the spare when the compressed
// package shares its file system.
int64_t DownloadMgrImp::requiredSpace(DownloadRequest* request) {
    const uint64_t full = request->getUncompressedSize(), extracted = request->getExtractedSize();
    if (full == 0 || extracted >= full) return 0;
    const int64_t remaining = static_cast<int64_t>(full - extracted);
    const uint64_t downloaded = request->getTotalDownloadedSize() + request->getBlockDownloadedSize();
    const std::wstring dest = WideText::of(request->getDestDir());
    if (request->getState() == DownloadState::play || downloaded != 0 || !request->getUseSwarmlet())
        return shortfall(dest, remaining + kSpareSpace);
    // A peer-client download not begun yet: the client keeps the compressed
    // package in the local data folder's file system as well.
    const QString appData = KnownFolders::localAppData();
    const int64_t compressed = static_cast<int64_t>(request->getCompressedSize());
    int64_t result;
    if (!sameFileSystem(WideText::toQt(dest), appData)) {
        // Too little or unreadable space for the package does not fail the request: it switches
        // the peer client off, and only the destination is then checked.
        if (shortfall(WideText::fromQt(appData), compressed) != 0) request->setUseSwarmlet(false);
        result = shortfall(dest, remaining + kSpareSpace);
    } else {
        result = shortfall(dest, compressed + remaining + kSpareSpace);
    }
    publishText(nullptr, DownloadEventKind::information,
                L"Downloading " + WideText::of(request->getUrl()) + L"\r\n\t\t\t\t\t\tCompressed size is " +
                    std::to_wstring(compressed) + L"\r\n\t\t\t\t\t\tUncompressed size is " + std::to_wstring(remaining) +
                    L". extraRequiredSpace: " + std::to_wstring(result));
    return result;
}

bool DownloadMgrImp::sameFileSystem(const QString& a, const QString& b) {
    // The nearest existing folder at or above each path tells its file system.
    auto device = [](QString path, dev_t* out) {
        for (int up = 0; up < 4096 && !path.isEmpty(); ++up) {
            struct stat st;
            if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
                *out = st.st_dev;
                return true;
            }
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            // Steps to the parent: "/a/b" goes to "/a", then "/", then an empty path that ends the
            // loop. A relative path without a slash ends at once.
            if (slash <= 0) path = slash == 0 && path.size() > 1 ? QStringLiteral("/") : QString();
            else path = path.left(slash);
        }
        return false;
    };
    dev_t da = 0, db = 0;
    // A path whose device cannot be found makes the answer false, so the two count as different
    // file systems.
    return device(a, &da) && device(b, &db) && da == db;
}

void DownloadMgrImp::checkDiskSpace() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (Download* d : m_downloads) {
        if (d->getState() != DownloadState::play) continue;
        const int64_t n = requiredSpace(d->getRequest());
        // Unreadable free space (-1) leaves a running download alone here, whereas startDownload
        // treats it as an error.
        if (n == -1 || n == 0) continue;
        control(d, WorkerCommand::pause);
        EventPublisher::getInstance()->publish(DownloadEvent::withValue(d, DownloadEventKind::message, FetchorMessage::outOfDiskSpace));
        d->setStatus(FetchorStatus::diskFull);
    }
}

uint64_t DownloadMgrImp::pendingSpace(const wchar_t* path) {
    uint64_t sum = 0;
    const QString where = WideText::toQt(WideText::of(path));
    for (Download* d : m_downloads) {
        const DownloadState s = d->getState();
        if (s != DownloadState::pending && s != DownloadState::play) continue;
        DownloadRequest* r = d->getRequest();
        // Only downloads whose destination is on the file system of path.
        if (!sameFileSystem(WideText::toQt(WideText::of(r->getDestDir())), where)) continue;
        const uint64_t done = r->getTotalDownloadedSize() + r->getBlockDownloadedSize();
        // The comparison guards the unsigned subtraction, which would wrap to a huge sum if more
        // bytes were counted than the full size.
        if (r->getUncompressedSize() > done) sum += r->getUncompressedSize() - done;
    }
    return sum;
}

// Returns the length without the terminator, or -1 for a null or too small buffer; a path of 9
// characters needs a capacity of 10. The folder comes from memory, then the request log, then the
// built-in default, which is not saved.
int DownloadMgrImp::getDefaultDestDir(wchar_t* buffer, size_t capacity) {
    auto* log = static_cast<DownloadRequestLogImp*>(DownloadRequestLog::getInstance());
    if (m_defaultDest.empty() && !log->loadDefaultDestDir(&m_defaultDest))
        m_defaultDest = WideText::fromQt(KnownFolders::systemDrive() + QStringLiteral("/Melverin"));
    if (capacity < m_defaultDest.size() + 1 || !buffer) return -1;
    std::wcsncpy(buffer, m_defaultDest.c_str(), capacity);
    return static_cast<int>(m_defaultDest.size());
}

// An empty path clears only the remembered value, so the next getDefaultDestDir loads the saved
// one again.
void DownloadMgrImp::setDefaultDestDir(const wchar_t* path) {
    m_defaultDest = WideText::of(path);
    // Kept in the request log file's preferences for the next process.
    if (!m_defaultDest.empty()) static_cast<DownloadRequestLogImp*>(DownloadRequestLog::getInstance())->saveDefaultDestDir(m_defaultDest);
}

void DownloadMgrImp::notify(const DownloadEvent& event) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Download* d = event.source;
    // Events without a source, or from a download already removed, end here, before the pointer is
    // used.
    if (!d || !listed(d)) return;
    if (event.kind == DownloadEventKind::stateChange) {
        const auto s = static_cast<DownloadState>(event.value);
        if (s == DownloadState::completed || s == DownloadState::pending || s == DownloadState::paused ||
            s == DownloadState::exiting || s == DownloadState::aborting || s == DownloadState::aborted) {
            // The erase result tells whether a slot was really freed, so the count is published
            // only when it changed.
            if (!m_hold && m_active.erase(d) != 0) publishActive();
            // Only a completion hands the slot on to pending downloads; a pause or an abort frees
            // it without starting another.
            if (s == DownloadState::completed) control(nullptr, WorkerCommand::start);
        }
    } else if (event.kind == DownloadEventKind::error) {
        control(d, WorkerCommand::abort);
    } else if (event.kind == DownloadEventKind::message) {
        switch (event.value) {
        case FetchorMessage::networkDisconnected: d->setStatus(FetchorStatus::networkDisconnected); break;
        case FetchorMessage::networkConnecting:
            d->setStatus(FetchorStatus::networkConnecting);
            if (d->getState() == DownloadState::play) control(d, WorkerCommand::revalidate);
            break;
        case FetchorMessage::networkConnected:
            d->setStatus(0);
            // A paused download goes through control, which checks space and slots again. In other
            // states the command goes straight to the worker's queue, and post does nothing but
            // return false when no worker runs.
            if (d->getState() == DownloadState::paused) control(d, WorkerCommand::resume);
            else static_cast<DownloadImp*>(d)->post(WorkerCommand::resume);
            break;
        case FetchorMessage::serverNotResponding: d->setStatus(FetchorStatus::serverNotResponding); break;
        case FetchorMessage::networkError: d->setStatus(FetchorStatus::networkError); break;
        case FetchorMessage::restoreFailed:
            d->setStatus(FetchorStatus::restoreFailed);
            if (d->getState() == DownloadState::play) control(d, WorkerCommand::abort);
            break;
        default: break;
        }
    }
}
