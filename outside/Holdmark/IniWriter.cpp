/*
 * Collects values in memory and writes them to an INI file through ProfileIni. setValue() checks
 * names and text, brings the text into its stored form and stages it; flush(), which the
 * destructor also calls, writes the stage entry by entry. Nothing reaches the file before then, so
 * write errors show up in flush() and not in setValue().
 */
#include "IniWriter.h"

#include "profileini/ProfileIni.h"

namespace Holdmark {

namespace {

bool hasLineBreak(const QString& text) { return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')); }

bool validSection(const QString& section) {
    const QString name = section.trimmed();
    return !name.isEmpty() && !hasLineBreak(name) && !name.contains(QLatin1Char(']'));
}

// An "=" would end the name early, and a leading "[" or ";" would make the line read as a section
// header or a comment.
bool validKey(const QString& key) {
    const QString name = key.trimmed();
    return !name.isEmpty() && !hasLineBreak(name) && !name.contains(QLatin1Char('=')) &&
           !name.startsWith(QLatin1Char('[')) && !name.startsWith(QLatin1Char(';'));
}

bool sameName(const QString& a, const QString& b) { return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0; }

}  // namespace

IniWriter::IniWriter(const QString& iniFilePath) : m_file(iniFilePath) {}

IniWriter::~IniWriter() { flush(); }

QString IniWriter::storedForm(const QString& value) {
    const bool blanksAround = value != value.trimmed();
    // The reader strips one matching pair, so 'a' is stored as "'a'" and comes back with its own
    // quotes. A lone quote character is no pair and stays as it is, hence the size check.
    const bool quotedAlready = value.size() >= 2 &&
                               (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
                               value.back() == value.front();
    if (blanksAround || quotedAlready) return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}

bool IniWriter::setValue(const QString& section, const QString& key, const QVariant& value) {
    if (!validSection(section) || !validKey(key)) {
        m_error = QStringLiteral("IniWriter::setValue: invalid section or key [%1] %2").arg(section, key);
        return false;
    }
    // An invalid QVariant passes on purpose and is staged as empty text.
    if (value.isValid() && !value.canConvert<QString>()) {
        m_error = QStringLiteral("IniWriter::setValue: value of %1 has no text form").arg(key);
        return false;
    }
    const QString text = value.toString();
    if (hasLineBreak(text)) {
        m_error = QStringLiteral("IniWriter::setValue: value of %1 holds a line break").arg(key);
        return false;
    }
    for (Entry& entry : m_staged) {
        if (sameName(entry.section, section) && sameName(entry.key, key)) {
            // Replaced in place: the entry keeps its position and the spelling of its names from
            // the first call.
            entry.text = storedForm(text);
            return true;
        }
    }
    m_staged.append({section, key, storedForm(text)});
    return true;
}

bool IniWriter::flush() {
    bool ok = true;
    for (const Entry& entry : m_staged) {
        QString error;
        if (!ProfileIni::writeString(m_file, entry.section, entry.key, entry.text,
                                     ProfileIni::NewFileEncoding::Utf16LE, &error)) {
            m_error = error;
            ok = false;
        }
    }
    // Cleared after failures too, so the destructor does not try the same entries again; one
    // failed entry does not stop those after it, and m_error keeps the last failure.
    m_staged.clear();
    return ok;
}

}  // namespace Holdmark
