#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QTextStream;

// The deployment script: a text file whose update section runs from the line
// kStartLine to the line kFinishLine. Rewriting keeps every line before the
// start line (but a stray finish line), drops the old section and whatever
// follows it, and appends a new section. The file is written as UTF-8 with a
// byte-order mark and CR LF line ends, atomically: a failed or interrupted
// rewrite leaves the old file whole.
class DeploymentScript {
public:
    static const QString kStartLine;   // ":== Start update installation"
    static const QString kFinishLine;  // ":== Finish update installation"
    static const QString kLineEnd;     // CR LF

    // The lines of text kept by a rewrite (text read as a UTF-8 stream reads
    // it: line ends CR LF or LF, the last line end optional).
    static QStringList keptLines(const QString& text);

    // Reads the script at path (UTF-8, or by its byte-order mark; an 8-bit
    // file that is not UTF-8 is read as Latin-1) and rewrites it with the
    // kept lines, each followed by a line end, then what writeSection writes.
    // Nothing happens when path is empty or cannot be read. False when the
    // new file could not be written (error in *error); the old one stays.
    static bool rewrite(const QString& path, const std::function<void(QTextStream&)>& writeSection,
                        QString* error = nullptr);
};
