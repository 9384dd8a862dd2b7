#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What every test program gets: a private temporary root that QUILLARY_ROOT,
// HOME and the XDG folders point into, set up before any test runs, and a few
// helpers to find the build's programs and to run them.
namespace TestEnv {

// The temporary folder standing for "/" in this test process.
QString root();
// The temporary folder standing for the user's home in this test process.
QString home();
// The build's output folder (programs, libraries and test helpers).
QString binDir();
// The source tree's top folder (fixtures that are committed).
QString sourceDir();

// Writes bytes to path, creating missing folders; returns false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);
// Reads a whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);
// Creates a file with the calling thread's file-system identity and returns
// the owner uid the kernel gave it (-1 when it cannot be created).
long ownerOfNewFile(const QString& path);

struct ProcessResult {
    bool started = false;
    bool finished = false;  // false when it ran past the time-out and was killed
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs program with args and waits at most timeoutMs for it to end.
ProcessResult run(const QString& program, const QStringList& args, int timeoutMs = 30000,
                  const QByteArray& input = QByteArray());

}  // namespace TestEnv

// Acting as another local account (the tests run as root; each helper
// returns -1 or false when they do not).
namespace TestEnv {

// The uid and gid of the account "nobody".
unsigned nobodyUid();
unsigned nobodyGid();
// Lets other accounts pass through the test's temporary folders (mode 0755
// on the root and every folder above it, up to /tmp).
void openRootToOthers();
// A local socket connected to path by a thread running as uid/gid, so the
// server sees that account as its peer (SO_PEERCRED); -1 on failure. The
// caller owns the descriptor.
int connectAs(unsigned uid, unsigned gid, const QString& path);
// A socket listening on path (made by a thread running as uid/gid, so a
// client sees that account as the server); -1 on failure.
int listenAs(unsigned uid, unsigned gid, const QString& path);

}  // namespace TestEnv
