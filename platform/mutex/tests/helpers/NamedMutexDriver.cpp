// Test helper: drives one NamedMutex handle from commands read on standard
// input, one a line, and answers each with one line on standard output.
//   create NAME OWNED [TRUST]   -> "new" | "existed" | "error N"
//   open NAME [TRUST]           -> "opened" | "error N"
//   wait MS                     -> "acquired" | "abandoned" | "timedout" | "failed"
//   release                     -> "ok" | "error N"
//   close                       -> "closed"
//   owner                       -> the owner's uid
//   count NAME FILE N           -> "counted": N times create, wait, add one to
//                                  the number in FILE, release, close
//   exit CODE                   -> ends at once without closing anything
// TRUST is "any", "caller" or a uid. With "--uid N" as first arguments the
// helper first switches to that account (only when started as root).
#include "mutex/NamedMutex.h"

#include <QString>
#include <QStringList>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

MutexTrust trustOf(const QStringList& words, int index) {
    if (words.size() <= index || words.at(index) == QLatin1String("caller")) return MutexTrust::callerAndRoot();
    if (words.at(index) == QLatin1String("any")) return MutexTrust::anyOwner();
    return MutexTrust::owner(static_cast<uid_t>(words.at(index).toUInt()));
}

std::string errorText(NamedMutex::Error error) { return "error " + std::to_string(static_cast<int>(error)); }

std::string waitText(NamedMutex::WaitResult result) {
    switch (result) {
    case NamedMutex::WaitResult::Acquired: return "acquired";
    case NamedMutex::WaitResult::Abandoned: return "abandoned";
    case NamedMutex::WaitResult::TimedOut: return "timedout";
    case NamedMutex::WaitResult::Failed: break;
    }
    return "failed";
}

bool addOne(const std::string& path) {
    long value = 0;
    {
        std::ifstream in(path);
        in >> value;
    }
    std::ofstream out(path, std::ios::trunc);
    out << value + 1;
    return static_cast<bool>(out);
}

std::string count(const QString& name, const std::string& file, int times) {
    for (int i = 0; i < times; ++i) {
        NamedMutex mutex;
        const NamedMutex::Error error = mutex.create(name, false, MutexTrust::anyOwner());
        if (error != NamedMutex::Error::None) return errorText(error);
        if (mutex.wait(NamedMutex::Infinite) != NamedMutex::WaitResult::Acquired) return "failed";
        if (!addOne(file)) return "failed";
        if (mutex.release() != NamedMutex::Error::None) return "failed";
    }
    return "counted";
}

std::string handle(NamedMutex& mutex, const QStringList& words) {
    const QString command = words.value(0);
    if (command == QLatin1String("create") && words.size() >= 3) {
        const NamedMutex::Error error = mutex.create(words.at(1), words.at(2) == QLatin1String("1"), trustOf(words, 3));
        if (error != NamedMutex::Error::None) return errorText(error);
        return mutex.alreadyExisted() ? "existed" : "new";
    }
    if (command == QLatin1String("open") && words.size() >= 2) {
        const NamedMutex::Error error = mutex.open(words.at(1), trustOf(words, 2));
        return error == NamedMutex::Error::None ? "opened" : errorText(error);
    }
    if (command == QLatin1String("wait") && words.size() >= 2) return waitText(mutex.wait(words.at(1).toLongLong()));
    if (command == QLatin1String("release")) {
        const NamedMutex::Error error = mutex.release();
        return error == NamedMutex::Error::None ? "ok" : errorText(error);
    }
    if (command == QLatin1String("close")) {
        mutex.close();
        return "closed";
    }
    if (command == QLatin1String("owner")) return std::to_string(mutex.ownerUid());
    if (command == QLatin1String("count") && words.size() >= 4)
        return count(words.at(1), words.at(2).toStdString(), words.at(3).toInt());
    if (command == QLatin1String("exit")) std::_Exit(words.value(1).toInt());
    return "unknown";
}

bool switchUser(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--uid") return true;
    const auto uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!switchUser(argc, argv)) {
        std::perror("NamedMutexDriver: cannot switch user");
        return 3;
    }
    NamedMutex mutex;
    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        std::cout << handle(mutex, words) << std::endl;
    }
    return 0;
}
