#include "msi/MsiFilesInUse.h"

QString MsiFilesInUse::text(const std::vector<FileUsers::User>& users) {
    QStringList parts;
    for (const FileUsers::User& user : users) parts << QString::number(user.pid) << user.name;
    return parts.join(QLatin1Char(':'));
}

bool MsiFilesInUse::ask(MsiUiReporter& ui, const QStringList& targets, int maxRetries) {
    const uint32_t prompt = MsiExternalUi::FilesInUse | MsiExternalUi::AbortRetryIgnore | MsiExternalUi::IconWarning;
    // Nobody would be asked (no handler, or its filter leaves the prompt
    // out): the install goes on without looking through every process.
    if (!ui.reaches(prompt)) return true;
    std::vector<FileUsers::FileId> files;
    for (const QString& target : targets) {
        FileUsers::FileId id;
        if (FileUsers::idOf(target, id)) files.push_back(id);
    }
    if (files.empty()) return true;
    for (int attempt = 0; attempt <= maxRetries; ++attempt) {
        const std::vector<FileUsers::User> users = FileUsers::of(files);
        if (users.empty()) return true;
        const int answer = ui.send(prompt, text(users));
        if (answer == MsiExternalUi::Cancel || answer == MsiExternalUi::Abort) return false;
        if (answer != MsiExternalUi::Retry) return true;
    }
    return true;
}
