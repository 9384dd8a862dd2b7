#include "Logging.h"

#include "roots/KnownFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

const qint64 kMaxLogSize = 10485760;  // 10 MiB; a file of exactly this size is kept

QString programFileName() {
    // /proc/self/exe works before any QCoreApplication exists.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
}

long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace

Logging::Logging() = default;
Logging::~Logging() = default;

Logging& Logging::instance() {
    static Logging logging;
    return logging;
}

QString Logging::defaultLogFolder() {
    QString base = KnownFolders::localAppData();
    base += QStringLiteral("\\Melverin");
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return base + QStringLiteral("/.MlvnQuillary/Log/");
}

void Logging::init(const QString& folder, LOG_LEVEL level) {
    QDir().mkpath(folder);
    m_configuredLevel = level;
    m_currentLevel = level;
    {
        QMutexLocker lock(&m_mutex);
        m_logFilePath = QDir(folder).filePath(programFileName() + QStringLiteral(".log"));
    }
    rotateLogFile();
}

void Logging::init(LOG_LEVEL level) { init(defaultLogFolder(), level); }

QString Logging::logPath() const {
    QMutexLocker lock(&m_mutex);
    return m_logFilePath;
}

QString Logging::levelName(int level) {
    switch (level) {
    case TRACE: return QStringLiteral("TRACE");
    case DEBUG: return QStringLiteral("DEBUG");
    case WARN: return QStringLiteral("WARN");
    case ERROR: return QStringLiteral("ERROR");
    case FATAL: return QStringLiteral("FATAL");
    default: return QStringLiteral("INFO");
    }
}

void Logging::LogMessage(LOG_LEVEL level, const char* sourceFile, const int& line, const QString& message) {
    rotateLogFile();
    if (static_cast<int>(level) < m_currentLevel.load()) return;

    const QString name = levelName(level).rightJustified(5, QLatin1Char(' '));
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
    const QString tid = QStringLiteral("TID(%1)").arg(currentThreadId(), 4);
    QString text;
    if (m_sourceInfo.load()) {
        const QString source = QStringLiteral("FILE<%1> LINE#<%2>")
                                   .arg(QString::fromLocal8Bit(sourceFile ? sourceFile : ""))
                                   .arg(line);
        text = QStringLiteral("%1 %2 %3 %4 %5").arg(name, time, tid, source, message);
    } else {
        text = QStringLiteral("%1 %2 %3 %4").arg(name, time, tid, message);
    }
    QByteArray bytes = text.toUtf8();
    bytes.append("\r\n");  // lines end as the log's readers expect: CR LF

    QMutexLocker lock(&m_mutex);
    if (m_logFilePath.isEmpty()) return;
    QFile file(m_logFilePath);
    const bool isNew = !file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    if (isNew) file.write("\xEF\xBB\xBF");
    file.write(bytes);
    file.close();
}

LOG_LEVEL Logging::getLoggingLevel() const { return static_cast<LOG_LEVEL>(m_currentLevel.load()); }

void Logging::getLoggingLevel(LOG_LEVEL level) { m_currentLevel = level; }

void Logging::setLoggingLevel(LOG_LEVEL level) {
    m_configuredLevel = level;
    m_currentLevel = level;
}

void Logging::setLogSourceInfo(bool on) { m_sourceInfo = on; }

QString Logging::getLoggingFilePath() const { return logPath(); }

bool Logging::rotateLogFile() {
    const QString path = logPath();
    if (path.isEmpty()) {
        m_currentLevel = m_configuredLevel.load();
        return true;
    }
    applyOverrideFile(path);
    deleteIfTooLarge(path);
    return true;
}

void Logging::applyOverrideFile(const QString& path) {
    const QString iniPath = QFileInfo(path).absolutePath() + QStringLiteral("/LogLevel.ini");
    if (!QFileInfo::exists(iniPath)) {
        m_currentLevel = m_configuredLevel.load();
        return;
    }
    static const char* const kWords[] = {"Trace", "Debug", "Info", "Warning", "Error", "Fatal"};
    QMutexLocker lock(&m_levelFileMutex);
    QSettings settings(iniPath, QSettings::IniFormat);
    settings.setValue(QStringLiteral("default/TimeStamp"), QDateTime::currentDateTime().toString(Qt::TextDate));
    settings.sync();
    const QString word = settings.value(QStringLiteral("default/Level")).toString();
    for (int level = 0; level < 6; ++level) {
        if (word.compare(QLatin1String(kWords[level]), Qt::CaseInsensitive) == 0) {
            m_currentLevel = level;
            return;
        }
    }
    m_currentLevel = m_configuredLevel.load();
}

void Logging::deleteIfTooLarge(const QString& path) {
    // Checked under the file lock so no line written by another thread is
    // lost between the size check and the deletion.
    QMutexLocker lock(&m_mutex);
    QFileInfo info(path);
    if (info.exists() && info.size() > kMaxLogSize) QFile::remove(path);
}
