/*
 * Rebuilds the script in memory from its kept lines and a section supplied by the caller, then
 * replaces the file in one atomic write, so no step before that write changes the disk.
 */
#include "DeploymentScript.h"

#include "encoding/Utf16Codec.h"

#include <QFile>
#include <QTextStream>

const QString DeploymentScript::kStartLine = QStringLiteral(":== Start update installation");
const QString DeploymentScript::kFinishLine = QStringLiteral(":== Finish update installation");
const QString DeploymentScript::kLineEnd = QStringLiteral("\r\n");

QStringList DeploymentScript::keptLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // the last line end
    QStringList kept;
    for (QString line : lines) {
        // The CR goes before the comparisons, so a marker line matches with CR LF or LF line ends
        // but not with a trailing blank.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line == kStartLine) break;
        if (line == kFinishLine) continue;
        kept.append(line);
    }
    return kept;
}

bool DeploymentScript::rewrite(const QString& path, const std::function<void(QTextStream&)>& writeSection,
                               QString* error) {
    if (path.isEmpty()) return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return true;  // no script: nothing to rewrite
    const QByteArray bytes = file.readAll();
    file.close();

    QString text;
    QTextStream stream(&text);
    for (const QString& line : keptLines(Utf16Codec::decode(bytes, Utf16Codec::Encoding::Utf8).text))
        stream << line << kLineEnd;
    writeSection(stream);
    // The stream buffers its output, so text may lack the section until this flush.
    stream.flush();
    return Utf16Codec::writeBytesAtomically(path, QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8(), error);
}
