/*
 * Keeps download requests in an INI file, one section per request named after its URL, so that
 * they can be taken up again later. open sets the path; with an empty path the calls read and
 * write nothing. add writes a full record, the save methods then change single keys through write,
 * and load and loadAll read records back through loadFrom, which checks values before they reach a
 * request. Changes go through RequestLogFile::edit. Refused values are published as warnings under
 * a masked section name.
 */
#include "DownloadRequestLogImp.h"

#include "DownloadRequest.h"
#include "DownloadRequestImp.h"
#include "EventPublisher.h"
#include "MvFetchor.h"
#include "RequestLogFile.h"
#include "RequestLogValues.h"
#include "RequestPathPolicy.h"
#include "UrlMask.h"
#include "WideText.h"

#include "roots/KnownFolders.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace {

using Values = std::vector<std::pair<const char*, std::wstring>>;

std::wstring number(uint64_t value) { return std::to_wstring(value); }
std::wstring number(int value) { return std::to_wstring(value); }
std::wstring stateNumber(DownloadState state) { return std::to_wstring(static_cast<int32_t>(state)); }
std::wstring flag(bool value) { return value ? L"1" : L"0"; }

// Accepts 0 and 0x20000000 to 0x20000008, in the file 0 and 536870912 to 536870920, so that the
// cast to DownloadState in loadFrom cannot yield a value outside them.
bool isStoredState(int64_t value) {
    const uint32_t state = static_cast<uint32_t>(value);
    return state == 0 || (state >= 0x20000000u && state <= 0x20000008u);
}

// With trailing set the separator also follows the last item: "a" and "b" give "a,b," instead of
// "a,b". An empty list gives empty text either way.
std::wstring joined(const std::vector<std::wstring>& list, const wchar_t* separator, bool trailing) {
    std::wstring out;
    for (size_t i = 0; i < list.size(); ++i) {
        out += list[i];
        if (trailing || i + 1 < list.size()) out += separator;
    }
    return out;
}

// Pieces of text split at ",".
std::vector<std::wstring> splitAtComma(const std::wstring& text) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    for (size_t comma = text.find(L','); comma != std::wstring::npos; comma = text.find(L',', start)) {
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    // Text after the last comma counts as a piece even when empty: "a,b," gives "a", "b" and "".
    pieces.push_back(text.substr(start));
    return pieces;
}

// A stored token: the expiry in decimal, "_" and 32 lowercase hexadecimal digits.
bool isToken(const std::wstring& token) {
    const size_t underscore = token.find(L'_');
    // 20 digits are the most a 64-bit number needs, so a token has at most 20 + 1 + 32 = 53
    // characters.
    if (underscore == std::wstring::npos || underscore == 0 || underscore > 20) return false;
    for (size_t i = 0; i < underscore; ++i)
        if (token[i] < L'0' || token[i] > L'9') return false;
    if (token.size() != underscore + 33) return false;
    for (size_t i = underscore + 1; i < token.size(); ++i) {
        const wchar_t c = token[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

}  // namespace

QString DownloadRequestLogImp::defaultFolder() {
    return KnownFolders::localAppData() + QStringLiteral("/Melverin/Melverin Download Manager");
}

// Returns a copy, so a caller works with one path to its end even if open sets another meanwhile.
QString DownloadRequestLogImp::filePath() {
    std::lock_guard<std::mutex> guard(m_pathLock);
    return WideText::toQt(m_path);
}

const wchar_t* DownloadRequestLogImp::getFilePath() {
    std::lock_guard<std::mutex> guard(m_pathLock);
    return m_path.c_str();
}

// Null or empty text selects download.info in the default folder; other text is taken as a Windows
// path and converted.
bool DownloadRequestLogImp::open(const wchar_t* path) {
    QString file;
    if (path && *path) {
        file = KnownFolders::fromWindowsPath(WideText::toQt(path));
    } else {
        file = defaultFolder() + QStringLiteral("/download.info");
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        m_path = WideText::fromQt(file);
    }
    RequestLogFile(file).createIfMissing();
    return true;
}

// Section names are URLs and may carry parameters, so the name is masked before it enters the
// warning. Each refusal becomes an event of its own.
void DownloadRequestLogImp::report(const QString& section, const QStringList& refusals) {
    const QString where = WideText::toQt(UrlMask::mask(WideText::fromQt(section)));
    for (const QString& refusal : refusals) {
        const std::wstring text = WideText::fromQt(QStringLiteral("Request log: section %1: refused %2").arg(where, refusal));
        EventPublisher::getInstance()->publish(DownloadEvent::withText(nullptr, DownloadEventKind::warning, text.c_str()));
    }
}

std::wstring DownloadRequestLogImp::storedOriginalUrl(DownloadRequest* request) {
    std::wstring url = WideText::of(request->getOriginalUrl());
    std::vector<std::wstring> names = {L"authparam="};
    const std::wstring authName = WideText::of(request->getAuthToken());
    if (!authName.empty()) names.push_back(authName);
    for (const std::wstring& name : names) {
        const std::wstring wanted = WideText::toLower(name);
        // The lower-case copy is made again for each search because a replacement can change the
        // length and shift what follows. Going on at at + 1 passes the name just handled, so the
        // loop ends.
        for (size_t at = WideText::toLower(url).find(wanted); at != std::wstring::npos;
             at = WideText::toLower(url).find(wanted, at + 1)) {
            const size_t begin = at + wanted.size();
            size_t end = url.find_first_of(L"&;#", begin);
            if (end == std::wstring::npos) end = url.size();
            if (end > begin) url.replace(begin, end - begin, L"***");
        }
    }
    return url;
}

// Sets the given keys in the request's section and leaves its other keys alone. The section name
// is refused if it is empty or holds a line break or "]", which would break the section's header
// line.
bool DownloadRequestLogImp::write(DownloadRequest* request, const Values& values) {
    const QString path = filePath();
    if (path.isEmpty() || !request) return false;
    const QString section = WideText::toQt(request->getUrl());
    if (section.isEmpty() || section.contains(QLatin1Char('\n')) || section.contains(QLatin1Char('\r')) ||
        section.contains(QLatin1Char(']')))
        return false;
    QStringList skipped;
    const bool written = RequestLogFile(path).edit([&](IniDocument& document) {
        for (const auto& [key, value] : values) {
            // A line break would make the rest of the value read as a line of its own, so this key
            // is left out while the others are still set.
            if (value.find_first_of(L"\r\n") != std::wstring::npos) {
                skipped << QStringLiteral("%1: not written, holds a line break").arg(QString::fromLatin1(key));
                continue;
            }
            document.setValue(section, QString::fromLatin1(key), WideText::toQt(value));
        }
        return true;
    });
    report(section, skipped);
    return written;
}

bool DownloadRequestLogImp::saveDefaultDestDir(const std::wstring& folder) {
    const QString path = filePath();
    if (path.isEmpty() || folder.empty() || folder.find_first_of(L"\r\n") != std::wstring::npos) return false;
    return RequestLogFile(path).edit([&](IniDocument& document) {
        document.setValue(WideText::toQt(kPreferences), QStringLiteral("DefaultDestDir"), WideText::toQt(folder));
        return true;
    });
}

// Sets *folder only on success. The stored text has to start with "/" and hold no "." or ".."
// part, so "/home/u/../v" is refused and reported.
bool DownloadRequestLogImp::loadDefaultDestDir(std::wstring* folder) {
    const QString path = filePath();
    if (path.isEmpty() || !folder) return false;
    const IniDocument document = RequestLogFile(path).read();
    const RequestPathPolicy policy(path);
    RequestLogValues values(document, WideText::toQt(kPreferences), policy);
    std::wstring text;
    const bool read = values.text("DefaultDestDir", text);
    report(WideText::toQt(kPreferences), values.refusals());
    if (!read) return false;
    const QString q = WideText::toQt(text);
    const QStringList parts = q.split(QLatin1Char('/'));
    if (!q.startsWith(QLatin1Char('/')) || parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral(".."))) {
        report(WideText::toQt(kPreferences), {QStringLiteral("DefaultDestDir: not an absolute folder")});
        return false;
    }
    *folder = text;
    return true;
}

// Writes the record of a new request. A request without addresses is refused, as is one whose
// section already has a destination folder, so such a record is not overwritten.
bool DownloadRequestLogImp::add(DownloadRequest* request) {
    const QString path = filePath();
    if (path.isEmpty() || !request || request->getUrls().empty()) return false;
    const QString section = WideText::toQt(request->getUrl());
    if (section.contains(QLatin1Char('\n')) || section.contains(QLatin1Char('\r'))) return false;

    std::wstring tokens;
    for (int i = 0; i < request->getBlockCount(); ++i) {
        const wchar_t* token = request->getToken(i);
        if (!token) break;
        tokens += std::wstring(token) + L",";
    }
    const bool oldFormat = WideText::of(request->getVersion()) == L"1.0";
    Values values = {
        {"VERSION", WideText::of(request->getVersion())},
        {"ORIGINAL_URL", storedOriginalUrl(request)},
        {"URLS", joined(request->getUrls(), L";", false)},
        {"NAME", WideText::of(request->getName())},
        {"DEST_DIR", WideText::of(request->getDestDir())},
    };
    if (oldFormat) {
        values.push_back({"EXE_PATH", WideText::of(request->getExePath())});
        values.push_back({"EXE_PARAM", WideText::of(request->getExeParam())});
        values.push_back({"AUTO_OPEN", flag(request->getAutoOpen())});
    }
    const Values rest = {
        {"AUTH_TOKEN", WideText::of(request->getAuthToken())},
        {"REPORTING_TOKEN", WideText::of(request->getReportingToken())},
        {"BLOCK_ID", number(request->getBlockId())},
        {"BLOCK_COUNT", number(request->getBlockCount())},
        {"TOKENS", tokens},
        {"QUERIES", joined(request->getQueries(), L",", true)},
        {"COMPRESSED_SIZE", number(request->getCompressedSize())},
        {"UNCOMPRESSED_SIZE", number(request->getUncompressedSize())},
        {"STATE", stateNumber(request->getState())},
        {"BLOCK_DOWNLOADED_SIZE", number(request->getBlockDownloadedSize())},
        {"TOTAL_DOWNLOADED_SIZE", number(request->getTotalDownloadedSize() + request->getBlockDownloadedSize())},
        {"EXTRACTED_SIZE", number(request->getExtractedSize())},
        {"CHKPT_ID", number(request->getChkptId())},
        {"CHKPT_DIR", WideText::of(request->getChkptDir())},
        {"SAVE_INTERVAL", number(request->getSaveInterval())},
        {"USE_SWARMLET", flag(request->getUseSwarmlet())},
    };
    values.insert(values.end(), rest.begin(), rest.end());

    QStringList skipped;
    const bool written = RequestLogFile(path).edit([&](IniDocument& document) {
        QString destDir;
        // Tested inside the edit, on the document about to be changed, so a record stored since
        // the caller last looked is seen. A non-empty DEST_DIR marks a section as taken, the same
        // test contains makes.
        if (document.rawValue(section, QStringLiteral("DEST_DIR"), destDir) && !destDir.isEmpty()) return false;
        for (const auto& [key, value] : values) {
            if (value.find_first_of(L"\r\n") != std::wstring::npos) {
                skipped << QStringLiteral("%1: not written, holds a line break").arg(QString::fromLatin1(key));
                continue;
            }
            document.setValue(section, QString::fromLatin1(key), WideText::toQt(value));
        }
        return true;
    });
    report(section, skipped);
    return written;
}

bool DownloadRequestLogImp::remove(const wchar_t* section) {
    const QString path = filePath();
    if (path.isEmpty() || !section) return false;
    const QString name = WideText::toQt(section);
    return RequestLogFile(path).edit([&](IniDocument& document) { return document.removeSection(name); });
}

bool DownloadRequestLogImp::contains(const wchar_t* section) {
    const QString path = filePath();
    if (path.isEmpty() || !section) return false;
    QString destDir;
    return RequestLogFile(path).read().rawValue(WideText::toQt(section), QStringLiteral("DEST_DIR"), destDir) &&
           !destDir.isEmpty();
}

// Fills the request from one section of a document already read. VERSION, STATE, ORIGINAL_URL,
// URLS, NAME and DEST_DIR are required, and the first that fails ends the load. Another key that
// cannot be used is passed over, leaving the request's own value or a default. On false the
// request may be partly filled, so it should not be used further. refusals may be null.
bool DownloadRequestLogImp::loadFrom(const IniDocument& document, const QString& filePath, const QString& section,
                                     DownloadRequest* request, QStringList* refusals) {
    const RequestPathPolicy policy(filePath);
    RequestLogValues values(document, section, policy);
    // Returns after values is created go through this, so the refusals collected so far reach the
    // caller on failure too.
    const auto done = [&](bool result) {
        if (refusals) *refusals << values.refusals();
        return result;
    };
    std::wstring text;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    bool flagValue = false;

    if (!values.text("VERSION", text)) return done(false);
    request->setVersion(text.c_str());
    if (!values.signedNumber("STATE", signedValue, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))
        return done(false);
    if (!isStoredState(signedValue)) {
        QStringList own = {QStringLiteral("STATE: not a download state")};
        if (refusals) *refusals << own;
        return done(false);
    }
    request->setState(static_cast<DownloadState>(static_cast<uint32_t>(signedValue)));
    if (!values.text("ORIGINAL_URL", text)) return done(false);
    request->setOriginalUrl(text.c_str());
    if (!values.text("URLS", text)) return done(false);
    if (DownloadRequestImp::splitUrls(text).empty()) {
        if (refusals) *refusals << QStringLiteral("URLS: holds no http or https address");
        return done(false);
    }
    request->setUrls(text.c_str());
    if (!values.text("NAME", text)) return done(false);
    request->setName(text.c_str());
    if (values.text("DATE", text)) request->setDate(text.c_str());
    if (!values.folder("DEST_DIR", text)) return done(false);
    request->setDestDir(text.c_str());
    if (values.program("EXE_PATH", text)) request->setExePath(text.c_str());
    if (values.text("EXE_PARAM", text)) request->setExeParam(text.c_str());
    if (values.flag("AUTO_OPEN", flagValue)) request->setAutoOpen(flagValue);
    if (values.text("AUTH_TOKEN", text)) request->setAuthToken(text.c_str());
    if (values.text("REPORTING_TOKEN", text)) request->setReportingToken(text.c_str());
    int blockCount = 1;
    // 999 is the highest number the three digits in a block name can show.
    if (values.signedNumber("BLOCK_COUNT", signedValue, 1, 999)) blockCount = static_cast<int>(signedValue);
    request->setBlockCount(blockCount);

    request->clearTokens();
    if (values.text("TOKENS", text, 64 * blockCount)) {
        std::vector<std::wstring> tokens = splitAtComma(text);
        // Brings the list to one item per block: with 2 blocks "a,b," splits into three pieces and
        // the empty last one goes, while a short list is filled up with empty items.
        tokens.resize(static_cast<size_t>(blockCount));
        bool wellFormed = true;
        // One malformed token discards the whole list, because tokens belong to blocks by position
        // and dropping a single one would shift the rest.
        for (const std::wstring& token : tokens) wellFormed = wellFormed && (token.empty() || isToken(token));
        if (wellFormed) {
            for (const std::wstring& token : tokens) request->addToken(token.c_str());
        } else if (refusals) {
            *refusals << QStringLiteral("TOKENS: not a list of tokens");
        }
    }
    request->clearQueries();
    if (values.text("QUERIES", text, 1024 * blockCount)) {
        for (const std::wstring& query : splitAtComma(text)) {
            // add writes a comma after each query, so the empty piece marks the end.
            if (query.empty()) break;
            request->addQuery(query.c_str());
        }
    }
    if (values.unsignedNumber("COMPRESSED_SIZE", unsignedValue)) request->setCompressedSize(unsignedValue);
    if (values.unsignedNumber("UNCOMPRESSED_SIZE", unsignedValue)) request->setUncompressedSize(unsignedValue);
    if (values.unsignedNumber("BLOCK_DOWNLOADED_SIZE", unsignedValue)) request->setBlockDownloadedSize(unsignedValue);
    if (values.unsignedNumber("TOTAL_DOWNLOADED_SIZE", unsignedValue)) request->setTotalDownloadedSize(unsignedValue);
    if (values.unsignedNumber("EXTRACTED_SIZE", unsignedValue)) request->setExtractedSize(unsignedValue);
    if (values.signedNumber("CHKPT_ID", signedValue, 0, std::numeric_limits<int32_t>::max()))
        request->setChkptId(static_cast<int>(signedValue));
    if (values.folder("CHKPT_DIR", text)) request->setChkptDir(text.c_str());
    if (values.unsignedNumber("SAVE_INTERVAL", unsignedValue)) request->setSaveInterval(unsignedValue);
    if (values.flag("USE_SWARMLET", flagValue)) request->setUseSwarmlet(flagValue);
    int blockId = 0;
    // Depends on the block count read above: with 3 blocks the ids 0 to 2 are accepted, and
    // anything else falls back to block 0.
    if (values.signedNumber("BLOCK_ID", signedValue, 0, blockCount - 1)) blockId = static_cast<int>(signedValue);
    // Has to come last, because setBlockId builds the current URL from the addresses, tokens,
    // queries and peer setting filled in above.
    request->setBlockId(blockId);
    return done(true);
}

// Fills a request the caller supplies. A section that fails to load stays in the file, unlike in
// loadAll.
bool DownloadRequestLogImp::load(const wchar_t* section, DownloadRequest* request) {
    const QString path = filePath();
    if (path.isEmpty() || !section || !request) return false;
    const QString name = WideText::toQt(section);
    QStringList refusals;
    const bool loaded = loadFrom(RequestLogFile(path).read(), path, name, request, &refusals);
    report(name, refusals);
    return loaded;
}

// Creates a request for each section whose name starts with "http:" or "https:" and puts the good
// ones into set; the log keeps no pointer to them. The others are destroyed and their sections
// become candidates for removal. Returns true even when sections fail.
bool DownloadRequestLogImp::loadAll(std::set<DownloadRequest*>& set) {
    const QString path = filePath();
    if (path.isEmpty()) return true;
    const RequestLogFile file(path);
    const IniDocument document = file.read();
    QStringList failed;
    for (const QString& section : document.sectionNames()) {
        if (!section.startsWith(QStringLiteral("http:"), Qt::CaseInsensitive) &&
            !section.startsWith(QStringLiteral("https:"), Qt::CaseInsensitive))
            continue;
        DownloadRequest* request = MvFetchor::createDownloadRequest();
        if (!request) continue;
        QStringList refusals;
        const bool loaded = loadFrom(document, path, section, request, &refusals);
        report(section, refusals);
        if (loaded) {
            set.insert(request);
        } else {
            failed << section;
            MvFetchor::destroy(request);
        }
    }
    if (failed.isEmpty()) return true;
    // A section is removed only when it still fails on the file as it is now:
    // another writer may have stored a good one under the name meanwhile.
    file.edit([&](IniDocument& current) {
        bool changed = false;
        for (const QString& section : failed) {
            DownloadRequestImp scratch;
            // The scratch request only serves the check, and its refusals were reported in the
            // first pass. removeSection stands left of || so that it runs even when changed is
            // already true.
            if (!loadFrom(current, path, section, &scratch, nullptr)) changed = current.removeSection(section) || changed;
        }
        return changed;
    });
    return true;
}

// The null test cannot be left to write, because the values are read from the request before write
// is entered.
bool DownloadRequestLogImp::saveLaunchInfo(DownloadRequest* request) {
    if (!request) return false;
    return write(request, {{"EXE_PATH", WideText::of(request->getExePath())},
                           {"EXE_PARAM", WideText::of(request->getExeParam())},
                           {"AUTO_OPEN", flag(request->getAutoOpen())}});
}

bool DownloadRequestLogImp::saveDestDir(DownloadRequest* request) {
    if (!request) return false;
    return write(request, {{"DEST_DIR", WideText::of(request->getDestDir())}});
}

// Aborting also sets the progress keys to 0, so a later load starts from the first block.
// Completed adds the date, which the request must already hold.
bool DownloadRequestLogImp::saveState(DownloadRequest* request, DownloadState state) {
    if (!request) return false;
    if (state == DownloadState::init || state == DownloadState::exiting) return true;  // never stored
    Values values = {{"STATE", stateNumber(state)}};
    if (state == DownloadState::aborting) {
        for (const char* key : {"BLOCK_ID", "BLOCK_DOWNLOADED_SIZE", "TOTAL_DOWNLOADED_SIZE", "EXTRACTED_SIZE", "CHKPT_ID"})
            values.push_back({key, L"0"});
    } else if (state == DownloadState::completed) {
        values.push_back({"DATE", WideText::of(request->getDate())});
    }
    return write(request, values);
}

// Stores the progress with the checkpoint id passed in, not the request's own. Aborting writes
// nothing, so the zeros saveState stored are not overwritten.
bool DownloadRequestLogImp::saveCheckpoint(DownloadRequest* request, DownloadState state, int id) {
    if (!request) return false;
    if (state == DownloadState::aborting) return true;
    Values values = {
        {"BLOCK_ID", number(request->getBlockId())},
        {"BLOCK_DOWNLOADED_SIZE", number(request->getBlockDownloadedSize())},
        {"TOTAL_DOWNLOADED_SIZE", number(request->getTotalDownloadedSize())},
        {"EXTRACTED_SIZE", number(request->getExtractedSize())},
        {"CHKPT_ID", number(id)},
    };
    // In the two states left out here the progress is stored, but the STATE key keeps its earlier
    // value.
    if (state != DownloadState::init && state != DownloadState::exiting) values.push_back({"STATE", stateNumber(state)});
    return write(request, values);
}

// Changes one key, so a switch of the peer setting leaves the stored progress alone.
bool DownloadRequestLogImp::saveUseSwarmlet(DownloadRequest* request) {
    if (!request) return false;
    return write(request, {{"USE_SWARMLET", flag(request->getUseSwarmlet())}});
}
