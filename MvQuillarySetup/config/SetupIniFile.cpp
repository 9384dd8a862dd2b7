#include "config/SetupIniFile.h"

#include "encoding/Utf16Codec.h"
#include "files/BoundedFileReader.h"
#include "profileini/IniLine.h"
#include "files/FileIdentity.h"

#include <QFile>
#include <QMutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

// Files kept at most; the cache starts over past it.
constexpr size_t kMaxCachedFiles = 64;

struct Cache {
    QMutex mutex;
    std::map<std::wstring, std::pair<FileIdentity, std::shared_ptr<const SetupIniFile>>> files;
};

Cache& cache()
{
    static Cache c;
    return c;
}

// The longest line of text, in characters (line ends not counted).
qsizetype longestLine(const QString& text)
{
    qsizetype longest = 0, start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i == n || text.at(i) == QLatin1Char('\n') || text.at(i) == QLatin1Char('\r')) {
            longest = std::max(longest, i - start);
            start = i + 1;
        }
    }
    return longest;
}

}  // namespace

class SetupIniFileLoader {
public:
    static std::shared_ptr<SetupIniFile> read(const QString& path, int fd, const struct stat& info)
    {
        auto file = std::make_shared<SetupIniFile>();
        if (!S_ISREG(info.st_mode)) {
            file->m_error = QStringLiteral("the setup INI %1 is not a regular file").arg(path);
        } else if (info.st_size > SetupIniFile::kMaxFileBytes) {
            file->m_error = QStringLiteral("the setup INI %1 holds %2 bytes, more than the %3 a setup INI may hold")
                                .arg(path)
                                .arg(qint64(info.st_size))
                                .arg(SetupIniFile::kMaxFileBytes);
        }
        if (!file->m_error.isEmpty()) {
            ::close(fd);
            return file;
        }
        QByteArray bytes;
        QString why;
        if (BoundedFileReader::readOpened(fd, path, SetupIniFile::kMaxFileBytes, bytes, &why) !=
            BoundedFileReader::Result::Read) {
            file->m_error = QStringLiteral("the setup INI %1 cannot be read: %2").arg(path, why);
            return file;
        }
        const QString text = Utf16Codec::decode(bytes).text;
        const qsizetype longest = longestLine(text);
        if (longest > SetupIniFile::kMaxLineChars) {
            file->m_error = QStringLiteral("the setup INI %1 has a line of %2 characters, more than the %3 a line may hold")
                                .arg(path)
                                .arg(longest)
                                .arg(SetupIniFile::kMaxLineChars);
            return file;
        }
        file->m_text = text;
        file->indexSections();
        return file;
    }
    static std::shared_ptr<SetupIniFile> missing()
    {
        auto file = std::make_shared<SetupIniFile>();
        file->m_missing = true;
        return file;
    }
};

std::shared_ptr<const SetupIniFile> SetupIniFile::load(const std::wstring& path)
{
    const QString name = QString::fromStdWString(path);
    const QByteArray encoded = QFile::encodeName(name);
    struct stat seen {};
    if (name.isEmpty() || ::stat(encoded.constData(), &seen) != 0) return SetupIniFileLoader::missing();
    Cache& c = cache();
    {
        QMutexLocker lock(&c.mutex);
        auto it = c.files.find(path);
        if (it != c.files.end() && it->second.first == FileIdentity::of(seen)) return it->second.second;
    }
    // Opened without blocking: a FIFO or device at the place answers at once.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        return SetupIniFileLoader::missing();
    }
    const FileIdentity id = FileIdentity::of(info);
    std::shared_ptr<const SetupIniFile> file = SetupIniFileLoader::read(name, fd, info);
    QMutexLocker lock(&c.mutex);
    if (c.files.size() >= kMaxCachedFiles) c.files.clear();
    c.files[path] = {id, file};
    return file;
}

namespace {
std::atomic<unsigned> g_generation{0};
}

void SetupIniFile::clearCache()
{
    QMutexLocker lock(&cache().mutex);
    cache().files.clear();
    ++g_generation;
}

unsigned SetupIniFile::generation()
{
    return g_generation.load();
}

void SetupIniFile::indexSections()
{
    const IniNameSeed& seed = IniNameSeed::process();
    const char16_t* const start = reinterpret_cast<const char16_t*>(m_text.constData());
    const char16_t* const end = start + m_text.size();
    Section current;  // the nameless head section
    const auto close = [&](qsizetype at) {
        current.end = at;
        const uint32_t hash = IniLine::nameHash(current.name, seed);
        const auto [first, last] = m_sections.equal_range(hash);
        for (auto it = first; it != last; ++it)
            if (IniLine::sameName(it->second.name, current.name)) return;  // the first of a name counts
        m_sections.emplace(hash, current);
    };
    const char16_t* at = start;
    QStringView line;
    for (const char16_t* lineStart = at; IniLine::nextLine(at, end, line); lineStart = at) {
        if (!IniLine::isHeader(line)) continue;
        close(lineStart - start);
        current = Section{IniLine::classify(line).name, at - start, at - start};
    }
    close(end - start);
}

const SetupIniFile::Section* SetupIniFile::section(const QString& name) const
{
    const auto [first, last] = m_sections.equal_range(IniLine::nameHash(name, IniNameSeed::process()));
    for (auto it = first; it != last; ++it)
        if (IniLine::sameName(it->second.name, name)) return &it->second;
    return nullptr;
}

bool SetupIniFile::hasEntries(const QString& name) const
{
    const Section* s = name.isEmpty() ? nullptr : section(name);
    if (!s) return false;
    const char16_t* at = reinterpret_cast<const char16_t*>(m_text.constData()) + s->begin;
    const char16_t* const end = reinterpret_cast<const char16_t*>(m_text.constData()) + s->end;
    QStringView line;
    while (IniLine::nextLine(at, end, line))
        if (IniLine::classify(line).kind == IniLine::Entry) return true;
    return false;
}

bool SetupIniFile::value(const QString& name, const QString& key, QString& out) const
{
    const Section* s = section(name);
    if (!s) return false;
    const char16_t* at = reinterpret_cast<const char16_t*>(m_text.constData()) + s->begin;
    const char16_t* const end = reinterpret_cast<const char16_t*>(m_text.constData()) + s->end;
    QStringView raw;
    while (IniLine::nextLine(at, end, raw)) {
        const IniLine line = IniLine::classify(raw);
        if (line.kind == IniLine::Entry && IniLine::sameName(line.name, key)) {
            out = IniDocument::unquoted(line.value).toString();
            return true;
        }
    }
    return false;
}

QList<QPair<QString, QString>> SetupIniFile::entries(const QString& name) const
{
    const Section* s = section(name);
    if (!s) return {};
    // The section's lines alone, read as the profile functions read them.
    const IniDocument body = IniDocument::parse(m_text.mid(s->begin, s->end - s->begin));
    return body.entries(QString(), IniDocument::ValueForm::Unquoted);
}
