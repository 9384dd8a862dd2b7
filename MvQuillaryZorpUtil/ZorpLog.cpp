#include "ZorpLog.h"

#include "encoding/Utf16Codec.h"
#include "roots/KnownFolders.h"

#include <QDateTime>
#include <QDir>

bool ZorpLog::open() {
    close();
    QDir().mkpath(KnownFolders::tempFolder());
    m_file.setFileName(KnownFolders::tempFolder() + QStringLiteral("/Setup_Zorp.log"));
    return m_file.open(QIODevice::ReadWrite | QIODevice::Truncate);
}

void ZorpLog::close() {
    if (m_file.isOpen()) m_file.close();
}

void ZorpLog::write(const QStringList& arguments) {
    if (!m_file.isOpen()) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDate d = now.date();
    const QTime t = now.time();
    QString line = QStringLiteral("%1/%2/%3; %4:%5:%6; ")
                       .arg(d.month()).arg(d.day()).arg(d.year()).arg(t.hour()).arg(t.minute()).arg(t.second());
    for (const QString& argument : arguments) line += argument + QLatin1Char(';');
    line += QStringLiteral("\r\n");
    m_file.write(Utf16Codec::encodeUtf16LE(line, false));
    m_file.flush();
}
