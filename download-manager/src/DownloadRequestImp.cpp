/*
 * Turns a caller's URL into one address per block, adding a signed token and a query where the URL
 * asks for them. setUrl fills the lists through buildEntry, which leaves a placeholder for the
 * token, and expandTemplates, which numbers the blocks. rebuildCurrentUrl joins entry, token and
 * query into the direct address, which getCurrentUrl returns from a cache. nextBlock moves on
 * through the blocks until none is left. The parameter names must be set before setUrl, since
 * buildEntry searches the query for them.
 */
#include "DownloadRequestImp.h"

#include "FetchorSettings.h"
#include "KeyScrambler.h"
#include "UrlAuth.h"
#include "WideText.h"

#include <cstdlib>
#include <cwctype>
#include <regex>

using WideText::replaceAll;
using WideText::threeDigits;

// Ends the name with "=" so that "sid" is searched for as "sid=". An empty name stays empty, which
// makes buildEntry skip that parameter.
std::wstring DownloadRequestImp::parameterName(const wchar_t* name) {
    std::wstring value = text(name);
    if (!value.empty() && value.find(L'=') == std::wstring::npos) value += L'=';
    return value;
}

std::vector<std::wstring> DownloadRequestImp::splitUrls(const std::wstring& text) {
    std::vector<std::wstring> list;
    size_t start = text.find(L"http://");
    if (start == std::wstring::npos) start = text.find(L"https://");
    while (start != std::wstring::npos) {
        size_t next = text.find(L"http://", start + 1);
        if (next == std::wstring::npos) next = text.find(L"https://", start + 1);
        if (next == std::wstring::npos) {
            list.push_back(text.substr(start));
            break;
        }
        // The character before the next start is the separator and is dropped.
        list.push_back(text.substr(start, next - 1 - start));
        start = next;
    }
    return list;
}

// For example, "p_001_012.tar.lzma2" becomes "p_%03d_012.tar.lzma2" with a block count of 12. Text
// that does not fit the pattern comes back unchanged and leaves the count alone, so plain URLs
// keep the count setUrl gave them.
std::wstring DownloadRequestImp::normaliseBlockTemplate(const std::wstring& text) {
    if (!WideText::endsWithNoCase(text, L".tar.lzma2") && !WideText::endsWithNoCase(text, L".sfx.exe")) return text;
    const size_t at = text.rfind(L"_001_");
    if (at == std::wstring::npos) return text;
    const size_t digits = at + 5;
    if (digits + 4 > text.size()) return text;
    for (size_t i = digits; i < digits + 3; ++i)
        if (!std::iswdigit(static_cast<wint_t>(text[i]))) return text;
    if (text[digits + 3] != L'.') return text;
    const int count = std::stoi(text.substr(digits, 3));
    if (count < 1) return text;  // "_001_000" names no block
    m_blockCount = count;
    std::wstring out = text;
    out.replace(at + 1, 3, L"%03d");
    return out;
}

// Appends one token per block, or a single one when there is one block or no template in the path.
// The path must already be normalised, because that step sets the count and the "%03d" looked for
// here.
void DownloadRequestImp::makeTokens(const std::wstring& path, const std::wstring& scrambledKey) {
    std::string key = KeyScrambler::unscramble(scrambledKey);
    const std::string narrowPath = WideText::toUtf8(path);
    const bool perBlock = m_blockCount != 1 && narrowPath.find("%03d") != std::string::npos;
    const int count = perBlock ? m_blockCount : 1;
    for (int b = 1; b <= count; ++b) {
        std::string blockPath = narrowPath;
        if (perBlock) {
            // The token is made for the path with its real number, "_002_" for the second block,
            // because the finished URL carries that path.
            const std::string digits = WideText::toUtf8(threeDigits(b));
            for (size_t at = blockPath.find("%03d"); at != std::string::npos; at = blockPath.find("%03d", at))
                blockPath.replace(at, 4, digits);
        }
        char* token = nullptr;
        uint64_t expiry = 0;
        const int made = key.empty() ? -4
                                     : urlauth_gen_token(blockPath.c_str(), 0, kTokenWindow, key.c_str(), nullptr,
                                                         &expiry, &token);
        // A block whose token cannot be made keeps an empty token: it has no
        // usable URL, and is never fetched without one.
        m_tokens.push_back(made == 0 ? std::to_wstring(expiry) + L"_" + WideText::fromQt(QString::fromLatin1(token))
                                     : std::wstring());
        std::free(token);
    }
    KeyScrambler::wipe(key);
}

std::wstring DownloadRequestImp::buildEntry(const std::wstring& url, const std::wstring& fileName,
                                            const std::wstring& suffix) {
    const size_t questionMark = url.find(L'?');
    if (questionMark == std::wstring::npos) {
        std::wstring entry = url;
        if (!fileName.empty()) {
            const size_t slash = entry.rfind(L'/');
            entry = (slash == std::wstring::npos ? std::wstring() : entry.substr(0, slash + 1)) + fileName;
        }
        return normaliseBlockTemplate(entry);
    }

    // Scheme and host end at the first "/" from position 8 (past "https://").
    const size_t slash = url.find(L'/', 8);
    std::wstring host, path;
    if (slash == std::wstring::npos || slash > questionMark) {
        host = url.substr(0, questionMark);
    } else {
        host = url.substr(0, slash);
        path = url.substr(slash, questionMark - slash);
    }
    if (!fileName.empty()) {
        const size_t last = path.rfind(L'/');
        path = (last == std::wstring::npos ? std::wstring(L"/") : path.substr(0, last + 1)) + fileName;
    }
    // Comes before the tokens and the query marker, because both use the block count and the
    // template this may set.
    path = normaliseBlockTemplate(path);
    std::wstring entry = host + path;
    const std::wstring query = url.substr(questionMark + 1);

    bool authenticated = false;
    const size_t authAt = m_authToken.empty() ? std::wstring::npos : query.find(m_authToken);
    if (authAt != std::wstring::npos) {
        const size_t equals = query.find(L'=', authAt);
        const size_t valueStart = equals == std::wstring::npos ? query.size() : equals + 1;
        const size_t valueEnd = query.find(L'&', valueStart);
        const std::wstring scrambled =
            query.substr(valueStart, valueEnd == std::wstring::npos ? std::wstring::npos : valueEnd - valueStart);
        entry += L"?" + m_authToken + L"%s";
        makeTokens(path, scrambled);
        authenticated = true;
    }

    const size_t reportAt = m_reportingToken.empty() ? std::wstring::npos : query.find(m_reportingToken);
    if (reportAt != std::wstring::npos) {
        // With tokens made, the kept query starts at the reporting parameter, as the entry already
        // carries the authentication parameter.
        std::wstring entryQuery = m_tokens.empty() ? query : query.substr(reportAt);
        if (m_blockCount >= 2) {
            std::wstring marker = L"_%03d";
            const size_t blockPart = path.find(L"_%03d_");
            // Nine characters take the template and the count after it. For "p_%03d_012.tar.lzma2"
            // the marker is "_%03d_012", so "SESSION_ID=ab&x=1" becomes
            // "SESSION_ID=ab_%03d_012&x=1" and each block reports under its own number.
            if (blockPart != std::wstring::npos) marker = path.substr(blockPart, 9);
            const size_t parameter = entryQuery.find(m_reportingToken);
            const size_t amp = entryQuery.find(L'&', parameter);
            if (amp == std::wstring::npos) entryQuery += marker;
            else entryQuery.insert(amp, marker);
        }
        if (!suffix.empty()) entryQuery += L"_" + suffix;
        m_queries.push_back(entryQuery);
        return entry;
    }
    if (authenticated) {
        const size_t amp = query.find(L'&');
        if (amp != std::wstring::npos) m_queries.push_back(query.substr(amp + 1));
    } else {
        m_queries.push_back(query);
    }
    return entry;
}

// Looks at the first entry alone: if it holds a template, numbered copies of it replace the whole
// list. A count of 3 gives "_001_", "_002_" and "_003_".
void DownloadRequestImp::expandTemplates(std::vector<std::wstring>& list, int blockCount) {
    if (list.empty() || list.front().find(L"%03d") == std::wstring::npos) return;
    const std::wstring first = list.front();
    list.clear();
    for (int b = 1; b <= blockCount; ++b) list.push_back(replaceAll(first, L"%03d", threeDigits(b)));
}

void DownloadRequestImp::setUrl(const wchar_t* url, const wchar_t* fileName, const wchar_t* suffix) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_originalUrl = text(url);
    m_urls.clear();
    m_tokens.clear();
    m_queries.clear();
    const std::vector<std::wstring> given = splitUrls(m_originalUrl);
    // The number of URLs is only the starting count. buildEntry overwrites it for a block
    // template, so the expansion has to follow the loop.
    m_blockCount = static_cast<int>(given.size());
    for (const std::wstring& one : given) m_urls.push_back(buildEntry(one, text(fileName), text(suffix)));
    expandTemplates(m_urls, m_blockCount);
    expandTemplates(m_queries, m_blockCount);
    // The first URL serves as the section name in the request log, where "]" would end the name.
    m_url = m_urls.empty() ? std::wstring() : replaceAll(m_urls.front(), L"]", L" ");
    m_currentUrlBuilt = false;
    m_lastBlockDone = false;
}

// Takes addresses that are already expanded, as the request log stores them. No template or token
// is worked out, and the tokens and queries held stay.
void DownloadRequestImp::setUrls(const wchar_t* urls) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_urls = splitUrls(text(urls));
    m_blockCount = static_cast<int>(m_urls.size());
    m_url = m_urls.empty() ? std::wstring() : replaceAll(m_urls.front(), L"]", L" ");
    m_currentUrl.reserve(kMaxUrlLength);
    m_currentUrlBuilt = false;
}

const wchar_t* DownloadRequestImp::getToken(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_tokens.size()) return nullptr;
    return m_tokens[static_cast<size_t>(index)].c_str();
}

void DownloadRequestImp::setUseSwarmlet(bool use) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_useSwarmlet = use;
    m_currentUrlBuilt = false;  // the direct URL carries its query only without the peer client
}

bool DownloadRequestImp::entryWithToken(std::wstring& out) const {
    if (m_blockId < 0 || static_cast<size_t>(m_blockId) >= m_urls.size()) return false;
    const std::wstring& entry = m_urls[static_cast<size_t>(m_blockId)];
    if (m_tokens.empty()) {
        out = entry;
        return true;
    }
    // An entry must not go out with "%s" still in it, so a missing or empty token fails the block.
    if (static_cast<size_t>(m_blockId) >= m_tokens.size()) return false;
    const std::wstring& token = m_tokens[static_cast<size_t>(m_blockId)];
    if (token.empty()) return false;
    out = entry;
    const size_t placeholder = out.find(L"%s");
    if (placeholder != std::wstring::npos) out.replace(placeholder, 2, token);
    return true;
}

void DownloadRequestImp::rebuildCurrentUrl() {
    std::wstring url;
    bool valid = entryWithToken(url);
    if (valid && !m_useSwarmlet && !m_queries.empty()) {
        if (const wchar_t* query = getQuery()) url += (url.find(L'?') == std::wstring::npos ? L"?" : L"&") + std::wstring(query);
    }
    // A URL over the limit is dropped, not cut, and getCurrentUrl then returns null.
    if (url.size() > kMaxUrlLength) valid = false;
    m_currentUrl = valid ? url : std::wstring();
    m_currentUrlValid = valid;
    m_currentUrlBuilt = true;
}

// Puts the peer client's prefix before the entry and leaves the query out. It is built anew for
// each call that asks for it.
void DownloadRequestImp::rebuildPeerUrl() {
    std::wstring url;
    m_peerUrlValid = entryWithToken(url);
    m_peerUrl = m_peerUrlValid ? FetchorSettings::peerClientPrefix() + url : std::wstring();
    if (m_peerUrl.size() > kMaxUrlLength) {
        m_peerUrl.clear();
        m_peerUrlValid = false;
    }
}

void DownloadRequestImp::setBlockId(int n) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_blockId = n;
    rebuildCurrentUrl();
}

// Null means that the current block has no usable address. The text belongs to the request and
// lasts until the next rebuild of the same form.
const wchar_t* DownloadRequestImp::getCurrentUrl(bool preferPeerClient) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (preferPeerClient && m_useSwarmlet) {
        rebuildPeerUrl();
        return m_peerUrlValid ? m_peerUrl.c_str() : nullptr;
    }
    if (!m_currentUrlBuilt) rebuildCurrentUrl();
    return m_currentUrlValid ? m_currentUrl.c_str() : nullptr;
}

const wchar_t* DownloadRequestImp::getQuery() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_queries.empty()) return nullptr;
    if (m_queries.size() == 1) return m_queries.front().c_str();
    if (m_blockId < 0 || static_cast<size_t>(m_blockId) >= m_queries.size()) return nullptr;
    return m_queries[static_cast<size_t>(m_blockId)].c_str();
}

// Null means either the end of the blocks or a block without a usable address; isLastBlockDone
// tells them apart. With a count of 3 the ids run 0, 1, 2, and the next call sets the flag and
// leaves the id at 2.
const wchar_t* DownloadRequestImp::nextBlock() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_blockId + 1 < m_blockCount) {
        setBlockId(m_blockId + 1);
        return getCurrentUrl(true);
    }
    m_lastBlockDone = true;
    return nullptr;
}

const wchar_t* DownloadRequestImp::getUrlPath() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The URI reference pattern of RFC 3986, appendix B; group 5 is the path.
    static const std::wregex pattern(L"^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?");
    const wchar_t* current = getCurrentUrl(false);
    const std::wstring url = current ? current : L"";
    std::wsmatch match;
    const std::wstring path = std::regex_search(url, match, pattern) && match.size() > 5 ? match[5].str() : std::wstring();
    // The stage threads ask for the path at the same time: the text an
    // earlier call returned stays valid while the path is the same.
    if (path != m_urlPath) m_urlPath = path;
    return m_urlPath.c_str();
}

bool DownloadRequestImp::isTarLzma2() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return WideText::endsWithNoCase(getUrlPath(), L".tar.lzma2");
}

bool DownloadRequestImp::isSfxExe() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return WideText::endsWithNoCase(getUrlPath(), L".sfx.exe");
}
