#include "msg/StringTableFile.h"

#include <QFile>

namespace {

const QByteArray kHeader = "QUILLARY-STRINGTABLE 1";
const qint64 kMaxBytes = 4 * 1024 * 1024;

QString unescape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar n = text[++i];
        if (n == QLatin1Char('n')) out += QLatin1Char('\n');
        else if (n == QLatin1Char('t')) out += QLatin1Char('\t');
        else if (n == QLatin1Char('\\')) out += QLatin1Char('\\');
        else out += c, out += n;
    }
    return out;
}

}  // namespace

bool StringTableFile::load(const QString& path)
{
    m_texts.clear();
    m_loaded = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) return false;
    return parse(file.readAll());
}

bool StringTableFile::parse(const QByteArray& bytes)
{
    m_texts.clear();
    m_loaded = false;
    if (bytes.size() > kMaxBytes) return false;
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.isEmpty() || lines.first().trimmed() != kHeader) return false;
    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const int tab = line.indexOf('\t');
        if (tab <= 0 || tab > 5) continue;
        bool ok = false;
        const uint id = line.left(tab).toUInt(&ok, 10);
        if (!ok || id > 65535) continue;
        m_texts.insert(id, unescape(QString::fromUtf8(line.mid(tab + 1))));
    }
    m_loaded = true;
    return true;
}
