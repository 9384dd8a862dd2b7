/*
 * Turns a desktop entry into an opened program with its arguments and starts it. launch calls
 * resolve, which checks where the entry lies, reads Exec= and Path= from its main group, undoes
 * the two layers of escaping (unescape, then splitExec) and hands the program path to openProgram.
 * The file opened there is the one that is checked and later started, so the path must not be
 * opened again in between.
 */
#include "ShortcutLaunch.h"

#include "process/DetachedStart.h"
#include "roots/KnownFolders.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Only folder is resolved here, so path must already be canonical. A folder that does not exist
// contains nothing.
bool inside(const QString& path, const QString& folder) {
    const QString base = QFileInfo(folder).canonicalFilePath();
    return !base.isEmpty() && path.startsWith(base + QLatin1Char('/'));
}

}  // namespace

QString ShortcutLaunch::unescape(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept. An unknown escape loses
        // its backslash: \; gives ;.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(++i);
        if (n == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += n;
    }
    return out;
}

// Example: "/opt/a b/run" --x %U gives the two arguments /opt/a b/run and --x. The quotes keep the
// space in the word, and %U, standing alone, is dropped by finish instead of leaving an empty
// argument. After false, arguments may still hold the words split so far.
bool ShortcutLaunch::splitExec(const QString& exec, QStringList& arguments) {
    arguments.clear();
    QString current;
    bool inWord = false, quoted = false, fieldCodeOnly = false;
    auto finish = [&] {
        if (inWord && !fieldCodeOnly)
            arguments << current;
        current.clear();
        inWord = false;
        fieldCodeOnly = false;
    };
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 == exec.size())
                    return false;
                current += exec.at(++i);
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            finish();
        } else if (c == QLatin1Char('"')) {
            // Set at the quote itself, so that "" yields an empty argument.
            inWord = true;
            quoted = true;
        } else if (c == QLatin1Char('%')) {
            if (i + 1 == exec.size())
                return false;
            const QChar code = exec.at(++i);
            if (code == QLatin1Char('%')) {
                current += code;
            } else if (!inWord || current.isEmpty()) {
                // A field code stands for what the launcher was given:
                // nothing here.
                fieldCodeOnly = true;
            }
            inWord = true;
        } else {
            current += c;
            inWord = true;
            fieldCodeOnly = false;
        }
    }
    if (quoted)
        return false;
    finish();
    return !arguments.isEmpty();
}

bool ShortcutLaunch::resolve(const QString& path, Target& target) {
    const QFileInfo info(path);
    if (!path.endsWith(QLatin1String(".desktop")) || !info.isFile() || info.size() > MaxEntryBytes)
        return false;
    const QString real = info.canonicalFilePath();
    if (!inside(real, KnownFolders::userPrograms()) && !inside(real, KnownFolders::commonPrograms()))
        return false;
    QFile file(real);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The read is bounded again because the file may have grown since its size was checked.
    const QByteArray text = file.read(MaxEntryBytes);
    bool inEntry = false;
    QString exec, folder;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        // unescape comes first, then splitExec: a backslash inside a quoted argument is written as
        // four in the file, becomes two here and one after splitting. If a key appears twice, the
        // last one counts.
        if (line.startsWith(QLatin1String("Exec=")))
            exec = unescape(line.mid(5));
        else if (line.startsWith(QLatin1String("Path=")))
            folder = unescape(line.mid(5));
    }
    QStringList words;
    if (!splitExec(exec, words))
        return false;
    QString program = words.takeFirst();
    // A bare name such as "tool" is refused; PATH is not searched.
    if (!program.startsWith(QLatin1Char('/')))
        return false;
    if (program.contains(QLatin1String("Program Files (x86)")) && !QFileInfo::exists(program))
        program.replace(QLatin1String("Program Files (x86)"), QLatin1String("Program Files"));
    if (!openProgram(program, target.file))
        return false;
    target.program = program;
    target.arguments = words;
    target.workingFolder = folder;
    return true;
}

bool ShortcutLaunch::openProgram(const QString& program, ProgramFile& file) {
    int error = 0;
    if (!file.open(program, error))
        return false;
    struct stat info {};
    // Where the opened file lies, as the kernel knows it (every link on the
    // way resolved), so the folder check is about what will run.
    const QString real = QFileInfo(file.contentPath()).canonicalFilePath();
    // fstat looks at the opened descriptor, not at the path, so another file put at that path
    // since then does not change the answer.
    if (fstat(file.fd(), &info) != 0 || info.st_uid != 0 || !inside(real, KnownFolders::programFiles())) {
        file.close();
        return false;
    }
    return true;
}

bool ShortcutLaunch::launch(const QString& path) {
    Target target;
    if (!resolve(path, target))
        return false;
    int error = 0;
    return DetachedStart::start(target.file, target.arguments, target.workingFolder, error);
}
