// Test helper: calls the WinHelper mutex functions from commands read on
// standard input, one a line, and answers each with one line:
//   token WAIT TIMEOUT   GetInstallFrameworkExecutionToken -> "handle E" | "null E"
//   create NAME          CreateMutexHelper                 -> "handle E" | "null E"
//   open NAME            OpenMutexHelper                   -> "handle E" | "null E"
//   release              ReleaseMutexHelper                -> "ok" | "error E"
// E is WinHelper::lastError() right after the call. The helper keeps one
// handle; a new one replaces (closes) the previous.
#include "WinHelper.h"

#include <QString>
#include <QStringList>

#include <iostream>
#include <string>

namespace {

std::string handleText(const WinHelper::MutexHandle& handle) {
    return std::string(handle ? "handle " : "null ") + std::to_string(WinHelper::lastError());
}

std::string run(WinHelper::MutexHandle& handle, const QStringList& words) {
    const QString command = words.value(0);
    if (command == QLatin1String("token") && words.size() >= 3) {
        handle = WinHelper::GetInstallFrameworkExecutionToken(words.at(1) == QLatin1String("1"), words.at(2).toUInt());
        return handleText(handle);
    }
    if (command == QLatin1String("create") && words.size() >= 2) {
        handle = WinHelper::CreateMutexHelper(words.at(1));
        return handleText(handle);
    }
    if (command == QLatin1String("open") && words.size() >= 2) {
        handle = WinHelper::OpenMutexHelper(words.at(1));
        return handleText(handle);
    }
    if (command == QLatin1String("release")) {
        const bool released = WinHelper::ReleaseMutexHelper(handle);
        return released ? "ok" : "error " + std::to_string(WinHelper::lastError());
    }
    return "unknown";
}

}  // namespace

int main() {
    WinHelper::MutexHandle handle;
    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        std::cout << run(handle, words) << std::endl;
    }
    return 0;
}
