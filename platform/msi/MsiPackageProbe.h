#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

// Reads a package file in a separate process (the program
// "quillary-msi-probe" beside the running program) before the database
// library opens it in this one: a damaged file that would make the library
// crash is refused with OpenFailed instead of taking the process down.
//
// Probe processes serve this process (MsiProbeProcess): one is started
// when a file is first asked for, and up to kMaxProcesses when many files
// are handed over ahead of time (prefetch); each reads its files one after
// the other and ends by itself after 30 seconds without a request (or when
// this process ends). What it found is kept for the file as long as the file stays the
// same (device, inode, size, modification and change times): isReadable and
// readSummary of an unchanged file ask the probe once. A file the probe
// crashed on, or took longer than a minute over, is unreadable; the files
// queued behind it go to a new probe process. Thread-safe (one probe at a
// time).
class MsiPackageProbe {
public:
    // True when the whole package could be read. False when the probe
    // program (beside the running program, or at QUILLARY_MSI_PROBE) is
    // missing, cannot start, fails or takes longer than a minute: no probe,
    // no open.
    static bool isReadable(const QString& path);
    // The summary information of the file, read by the probe: property id
    // to QString or int. False when the probe is missing or fails.
    static bool readSummary(const QString& path, QHash<unsigned, QVariant>& properties);
    // Hands regular files that are about to be opened to the probe ahead
    // of time, without waiting: the probe reads them while the caller goes
    // on, and a later isReadable or readSummary of such a file that has not
    // changed meanwhile takes that reading. Missing files, files already read
    // and files past kMaxAhead waiting ones are left out. Only a hint: a
    // file that is never asked for costs the probe's reading, nothing more.
    static void prefetch(const QStringList& paths);
    // Starts a probe process now, without a file, when none is running: a
    // caller that is about to hand files over has the program loaded by
    // then. Only a hint; it ends as an idle probe does.
    static void warmUp();
    // The probe program used, empty when there is none.
    static QString probeProgram();

    // Files handed to the probe and not answered yet, at most.
    static constexpr int kMaxAhead = 64;
    // Probe processes at most.
    static constexpr int kMaxProcesses = 3;
    // Files whose readings are kept, at most (the oldest go first).
    static constexpr int kMaxKept = 256;
    // The longest one file may take the probe, in milliseconds.
    static constexpr int kTimeoutMs = 60000;
};
