// The task cleaner: removes the suite's scheduled tasks and its all-users
// Start-menu entry (TaskCleaner). It takes no arguments; it logs at INFO in
// the logging library's default folder and exits with 0, or with 2 and a
// line on the standard error when it is given arguments.
#include "Logging.h"
#include "TaskCleaner.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "MvQuillaryTaskClean: takes no arguments\n");
        return 2;
    }
    Logging::instance().init(INFO);
    TaskCleaner::run();
    return 0;
}
