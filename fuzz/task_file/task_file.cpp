// A task file's content, and the same bytes as a task name and as a file of
// a task folder listed and read back.
#include "FuzzInput.h"
#include "tasks/TaskFile.h"
#include "tasks/TaskFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ScheduledTask task;
    QString error;
    if (TaskFile::parse(bytes, task, &error)) {
        ScheduledTask again;
        (void)TaskFile::parse(TaskFile::serialize(task), again);
    }
    (void)TaskFolder::isValidName(QString::fromUtf8(bytes.left(300)));
    // Through a folder: written as a file, listed and read.
    const QString file = FuzzInput::writeScratch("task", data, size);
    TaskFolder folder(QFileInfo(file).absolutePath());
    QList<TaskFolder::Entry> entries;
    QStringList skipped;
    folder.tasks(entries, true, &skipped);
    ScheduledTask read;
    folder.readTask(QStringLiteral("task"), read);
    return 0;
}
