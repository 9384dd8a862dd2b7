#pragma once

#include <QString>

#include <sys/types.h>

#include <cstdint>

class ProgramFile;
class QProcess;

// The private place the service runs the self-updater from, and the checked
// start of it. The updater's copy and the "update.ini" copy with the users'
// proxy credentials live in a folder that only the service's account can
// enter, and what starts is exactly the opened copy whose signature was
// checked. Static functions without state; failures come back as false with a
// text for the log (never a secret).
class SelfUpdateStaging {
public:
    // <data folder>/SelfUpdate: the service's own, not a world-writable
    // temporary folder.
    static QString folder();

    // Creates folder (and missing parents) and accepts it only when it is a
    // directory (not a symbolic link) owned by the calling account; its mode
    // is then made exactly 0700. False with the reason otherwise.
    static bool preparePrivateFolder(const QString& folder, QString& error);

    // Copies source to target, which must not exist: target is created
    // exclusively, never through a symbolic link, with exactly mode (umask
    // ignored), written whole and flushed to disk. On failure target is
    // removed and error holds the reason.
    static bool copyFile(const QString& source, const QString& target, mode_t mode, QString& error);

    // Opens program (ProgramFile::open: a regular file that only its owner,
    // root or this account, can change) and checks the opened content against
    // the signature "<program>.p7s" (or the one embedded in it) and for the
    // vendor's signer. On failure file is closed, code holds the open errno
    // or the trust result and error the reason.
    static bool openVerified(const QString& program, ProgramFile& file, uint32_t& code, QString& error);

    // Starts process so that it runs exactly the opened file (fexecve), with
    // argv = [file.path()] and no arguments, no shell, the service's
    // environment, /dev/null as its standard streams (it outlives the service,
    // so it must not depend on pipes to it), default signal handling, in a
    // session of its own. file must stay open until process has started.
    static void start(QProcess& process, const ProgramFile& file);
};
