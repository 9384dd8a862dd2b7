// Test helper: takes the instance lock named by the first argument and
// reports on stdout "held", "busy" or "failed"; when held, keeps it until
// the process is killed.
#include "servicecontrol/InstanceLock.h"

#include <QString>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    InstanceLock lock;
    switch (lock.acquire(QString::fromLocal8Bit(argv[1]))) {
    case InstanceLock::Result::Acquired:
        std::printf("held\n");
        std::fflush(stdout);
        for (;;) pause();
    case InstanceLock::Result::HeldElsewhere:
        std::printf("busy\n");
        return 1;
    case InstanceLock::Result::Failed:
        std::printf("failed\n");
        return 3;
    }
    return 3;
}
