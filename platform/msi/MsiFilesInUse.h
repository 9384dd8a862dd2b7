#pragma once

#include "msi/MsiUiReporter.h"
#include "process/FileUsers.h"

#include <QStringList>

#include <vector>

// The files-in-use prompt of an install: before it writes any file, the
// installer looks for running programs that use files it is about to
// replace and, while there are any, asks (FilesInUse, Retry/Ignore/Cancel
// buttons) with their list. Replacing a file never disturbs a program that
// holds it (the new file takes the name, the program keeps the old one), so
// going on is always possible; the prompt lets the user close them first.
class MsiFilesInUse {
public:
    // The message's text: each program as "<pid>:<command name>", joined by
    // ':', so the names stand at the odd places of the text split at ':'.
    static QString text(const std::vector<FileUsers::User>& users);

    // Asks while programs use one of targets (paths of files the install
    // will replace; missing ones are skipped): Retry looks again (at most
    // maxRetries times, then the install goes on), Ignore, OK or no answer
    // go on, Cancel or Abort stop. False when the user stopped the install.
    // When the prompt would reach no handler, no process is looked at.
    static bool ask(MsiUiReporter& ui, const QStringList& targets, int maxRetries);
};
