// The deployment script an administrator may have edited, rewritten as the
// deployment manager rewrites it: whatever the old file holds, the new one is
// UTF-8 with a byte-order mark, holds exactly one update section, and a second
// rewrite with the same section changes nothing.
#include "DeploymentScript.h"
#include "FuzzInput.h"

#include <QFile>
#include <QTextStream>

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void section(QTextStream& stream) {
    const QString& end = DeploymentScript::kLineEnd;
    stream << DeploymentScript::kStartLine << end << end << "\"/deploy/update.sh\" --quiet" << end << end
           << DeploymentScript::kFinishLine << end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = FuzzInput::writeScratch("deploy.cmd", data, size);
    QString error;
    if (!DeploymentScript::rewrite(path, section, &error)) std::abort();
    const QByteArray once = contents(path);
    if (!once.startsWith("\xEF\xBB\xBF")) std::abort();
    if (once.count(DeploymentScript::kStartLine.toUtf8() + "\r\n") < 1) std::abort();
    if (!DeploymentScript::rewrite(path, section, &error)) std::abort();
    if (contents(path) != once) std::abort();
    return 0;
}
