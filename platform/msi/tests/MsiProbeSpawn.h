#pragma once

#include "msi/MsiPackageProbe.h"

#include <QByteArray>

#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace MsiProbeSpawn {

// Starts the probe program serving on one end of a new connection, as its
// caller starts it; the pid (-1 when it could not start) and the caller's
// end in *socket.
inline pid_t start(int* socket)
{
    *socket = -1;
    const QByteArray program = MsiPackageProbe::probeProgram().toLocal8Bit();
    int ends[2];
    if (program.isEmpty() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, ends[1], 0);
    posix_spawn_file_actions_adddup2(&files, ends[1], 1);
    char serve[] = "--serve";
    char* argv[] = {const_cast<char*>(program.constData()), serve, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        return -1;
    }
    *socket = ends[0];
    return pid;
}

// A request for path as the probe reads them.
inline QByteArray request(const QByteArray& path) { return QByteArray::number(path.size()) + '\n' + path; }

}  // namespace MsiProbeSpawn
