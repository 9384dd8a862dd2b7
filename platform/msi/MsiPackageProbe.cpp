#include "msi/MsiPackageProbe.h"

#include "msi/MsiProbeProcess.h"
#include "roots/KnownFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace {

using Answer = MsiProbeProcess::Answer;
using Identity = MsiProbeProcess::Identity;
using Outcome = MsiProbeProcess::Outcome;

// Longer paths are never handed to the probe (nor opened).
constexpr qsizetype kMaxPathBytes = 65536;
// A probe that keeps ending idle before it answers is given up on after
// this many new starts for one file.
constexpr int kMaxIdleRestarts = 2;
// A file that keeps changing while it is read is given up on.
constexpr int kMaxReadings = 3;

// Files handed ahead to one probe process before a second one is started
// for the next ones, so that many files are read side by side.
constexpr size_t kFilesPerProcess = 8;

struct ProbeState {
    QMutex mutex;
    QString program;  // the program the readings below come from
    std::vector<std::unique_ptr<MsiProbeProcess>> processes;  // never empty after useProgram
    std::map<QByteArray, Answer> kept;
    std::deque<QByteArray> keptOrder;  // oldest first
};

// Never destroyed: at this process's end the probe's input closes with it.
ProbeState& state()
{
    static ProbeState* s = new ProbeState;
    return *s;
}

// Readings of another program are not this one's.
void useProgram(ProbeState& s, const QString& program)
{
    if (s.program != program) {
        s.kept.clear();
        s.keptOrder.clear();
        s.processes.clear();
        s.program = program;
    }
    if (s.processes.empty()) s.processes.push_back(std::make_unique<MsiProbeProcess>(program));
}

void keep(ProbeState& s, const Answer& answer)
{
    if (!s.kept.count(answer.path)) s.keptOrder.push_back(answer.path);
    s.kept[answer.path] = answer;
    while (s.keptOrder.size() > size_t(MsiPackageProbe::kMaxKept)) {
        s.kept.erase(s.keptOrder.front());
        s.keptOrder.pop_front();
    }
}

// The file the probe could not read: unreadable as long as it stays as it
// is now.
void keepUnreadable(ProbeState& s, const QByteArray& path)
{
    Answer failed;
    failed.path = path;
    if (!Identity::of(path, failed.identity)) failed.identity.size = -1;
    keep(s, failed);
}

// The process that has path pending; null when none has.
MsiProbeProcess* pendingAt(const ProbeState& s, const QByteArray& path)
{
    for (const auto& process : s.processes)
        for (const QByteArray& p : process->pending())
            if (p == path) return process.get();
    return nullptr;
}

size_t pendingCount(const ProbeState& s)
{
    size_t n = 0;
    for (const auto& process : s.processes) n += process->pending().size();
    return n;
}

// The process with the fewest files pending.
MsiProbeProcess* leastBusy(const ProbeState& s)
{
    MsiProbeProcess* best = s.processes.front().get();
    for (const auto& process : s.processes)
        if (process->pending().size() < best->pending().size()) best = process.get();
    return best;
}

// Takes the process's answers until the one of path has come; false when
// the probe cannot run at all (then nothing stays pending there).
bool awaitAnswer(ProbeState& s, MsiProbeProcess* process, const QByteArray& path)
{
    int idleRestarts = 0;
    for (;;) {
        Answer answer;
        switch (process->next(answer, MsiPackageProbe::kTimeoutMs)) {
        case Outcome::Answered:
            keep(s, answer);
            if (answer.path == path) return true;
            break;
        case Outcome::Idle:
            // It ended between two requests: the next call starts it again.
            if (++idleRestarts <= kMaxIdleRestarts) break;
            [[fallthrough]];
        case Outcome::Failed: {
            const QByteArray oldest = process->takeOldest();
            keepUnreadable(s, oldest);
            if (oldest == path) return true;
            break;
        }
        case Outcome::Broken:
            while (!process->takeOldest().isEmpty()) {
            }
            return false;
        }
    }
}

QByteArray encodedPath(const QString& path) { return QFile::encodeName(QFileInfo(path).absoluteFilePath()); }

// The probe's reading of the file as it is now; false when there is none
// (no probe program, no such regular file, or a probe that cannot run).
bool reading(const QString& file, Answer& out)
{
    const QString program = MsiPackageProbe::probeProgram();
    const QByteArray path = encodedPath(file);
    if (program.isEmpty() || path.isEmpty() || path.size() > kMaxPathBytes) return false;
    ProbeState& s = state();
    QMutexLocker lock(&s.mutex);
    useProgram(s, program);
    for (int attempt = 0; attempt < kMaxReadings; ++attempt) {
        Identity now;
        if (!Identity::of(path, now)) return false;
        const auto it = s.kept.find(path);
        if (it != s.kept.end() && it->second.identity == now) {
            out = it->second;
            return true;
        }
        // The same file read under another name (a link, or the /proc name
        // of a descriptor a caller holds): same device, inode, size and
        // times, so the same bytes.
        for (const auto& kept : s.kept) {
            if (kept.second.identity != now) continue;
            out = kept.second;
            out.path = path;
            return true;
        }
        MsiProbeProcess* process = pendingAt(s, path);
        if (!process) {
            process = leastBusy(s);
            process->send(path);
        }
        if (!awaitAnswer(s, process, path)) return false;
    }
    return false;
}

QString unescape(const QString& text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar n = text[++i];
        out += n == QLatin1Char('t') ? QChar('\t') : n == QLatin1Char('n') ? QChar('\n') : n == QLatin1Char('r') ? QChar('\r') : n;
    }
    return out;
}

}  // namespace

QString MsiPackageProbe::probeProgram()
{
    const QString configured = qEnvironmentVariable("QUILLARY_MSI_PROBE");
    if (!configured.isEmpty()) return QFileInfo(configured).isExecutable() ? configured : QString();
    const QString beside = KnownFolders::applicationFolder() + QLatin1String("/quillary-msi-probe");
    return QFileInfo(beside).isExecutable() ? beside : QString();
}

bool MsiPackageProbe::isReadable(const QString& path)
{
    // Fails closed: a package that was not read by the probe is never opened
    // in this process.
    Answer answer;
    return reading(path, answer) && answer.readable;
}

bool MsiPackageProbe::readSummary(const QString& path, QHash<unsigned, QVariant>& properties)
{
    properties.clear();
    Answer answer;
    if (!reading(path, answer) || !answer.hasSummary) return false;
    for (const QByteArray& line : answer.summary.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 3) continue;
        bool ok = false;
        const unsigned id = f[0].toUInt(&ok);
        if (!ok) continue;
        if (f[1] == "i") properties.insert(id, f[2].toInt());
        else if (f[1] == "s") properties.insert(id, unescape(QString::fromUtf8(f[2])));
    }
    return true;
}

void MsiPackageProbe::prefetch(const QStringList& paths)
{
    const QString program = probeProgram();
    if (program.isEmpty()) return;
    ProbeState& s = state();
    QMutexLocker lock(&s.mutex);
    useProgram(s, program);
    for (const QString& file : paths) {
        if (pendingCount(s) >= size_t(kMaxAhead)) return;
        const QByteArray path = encodedPath(file);
        Identity now;
        if (path.isEmpty() || path.size() > kMaxPathBytes || !Identity::of(path, now) || pendingAt(s, path)) continue;
        const auto it = s.kept.find(path);
        if (it != s.kept.end() && it->second.identity == now) continue;
        MsiProbeProcess* process = leastBusy(s);
        if (process->pending().size() >= kFilesPerProcess && s.processes.size() < size_t(kMaxProcesses)) {
            s.processes.push_back(std::make_unique<MsiProbeProcess>(program));
            process = s.processes.back().get();
        }
        if (!process->running() && !process->start()) return;
        process->send(path);
    }
}

void MsiPackageProbe::warmUp()
{
    const QString program = probeProgram();
    if (program.isEmpty()) return;
    ProbeState& s = state();
    QMutexLocker lock(&s.mutex);
    useProgram(s, program);
    MsiProbeProcess* process = s.processes.front().get();
    if (!process->running()) process->start();
}
