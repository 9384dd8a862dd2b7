/*
 * Holds the state of one package request: descriptive texts, progress counters, and lists of
 * addresses, tokens and queries that are matched to blocks by position. Null text is stored as
 * empty, so the plain text getters return a valid pointer, which lasts until that value is set
 * again. After tokens or queries are changed through the add and clear methods, setBlockId has to
 * run so that the cached URL takes them in.
 */
#pragma once

#include "DownloadRequest.h"

#include <mutex>
#include <string>
#include <vector>

// The download request: the values of one package to fetch and the block URL
// list built from the caller's URL. The scrambled token key carried in that
// URL is unscrambled only while the list is built and wiped afterwards.
class DownloadRequestImp : public DownloadRequest {
public:
    // Longest formatted URL (current URL or peer-client address).
    static constexpr size_t kMaxUrlLength = 2083;
    // Validity of the tokens made for block URLs (30 days).
    static constexpr uint64_t kTokenWindow = 2592000;

    DownloadRequestImp() = default;
    ~DownloadRequestImp() override = default;

    const wchar_t* getUrl() override { return m_url.c_str(); }
    // Reads the two parameter names, so setAuthToken and setReportingToken must come first if the
    // defaults do not fit. It resets the lists and the block count but not the block id.
    void setUrl(const wchar_t* url, const wchar_t* fileName, const wchar_t* suffix) override;
    void setVersion(const wchar_t* version) override { m_version = text(version); }
    const wchar_t* getVersion() override { return m_version.c_str(); }
    void setName(const wchar_t* name) override { m_name = text(name); }
    const wchar_t* getName() override { return m_name.c_str(); }
    void setDate(const wchar_t* date) override { m_date = text(date); }
    const wchar_t* getDate() override { return m_date.c_str(); }
    void setBlockId(int n) override;
    int getBlockId() override { return m_blockId; }
    // Changes the number alone, not the address list; setUrl and setUrls overwrite it.
    void setBlockCount(int n) override { m_blockCount = n; }
    int getBlockCount() override { return m_blockCount; }
    void clearTokens() override { m_tokens.clear(); }
    // Tokens go in block order, and an empty one holds the place of a block that has none.
    void addToken(const wchar_t* token) override { m_tokens.push_back(text(token)); }
    const wchar_t* getToken(int index) override;
    void clearQueries() override { m_queries.clear(); }
    void addQuery(const wchar_t* query) override { m_queries.push_back(text(query)); }
    const std::vector<std::wstring>& getQueries() override { return m_queries; }
    void setContentLength(uint64_t length) override { m_contentLength = length; }
    uint64_t getContentLength() override { return m_contentLength; }
    void setCompressedSize(uint64_t size) override { m_compressedSize = size; }
    uint64_t getCompressedSize() override { return m_compressedSize; }
    void setUncompressedSize(uint64_t size) override { m_uncompressedSize = size; }
    uint64_t getUncompressedSize() override { return m_uncompressedSize; }
    void setState(DownloadState state) override { m_state = state; }
    DownloadState getState() override { return m_state; }
    void setStatus(uint32_t status) override { m_status = status; }
    uint32_t getStatus() override { return m_status; }
    void setDestDir(const wchar_t* dir) override { m_destDir = text(dir); }
    const wchar_t* getDestDir() override { return m_destDir.c_str(); }
    void setExePath(const wchar_t* path) override { m_exePath = text(path); }
    const wchar_t* getExePath() override { return m_exePath.c_str(); }
    void setExeParam(const wchar_t* param) override { m_exeParam = text(param); }
    const wchar_t* getExeParam() override { return m_exeParam.c_str(); }
    void setAutoOpen(bool autoOpen) override { m_autoOpen = autoOpen; }
    bool getAutoOpen() override { return m_autoOpen; }
    void setAuthToken(const wchar_t* name) override { m_authToken = parameterName(name); }
    const wchar_t* getAuthToken() override { return m_authToken.c_str(); }
    void setReportingToken(const wchar_t* name) override { m_reportingToken = parameterName(name); }
    const wchar_t* getReportingToken() override { return m_reportingToken.c_str(); }
    void setChkptId(int id) override { m_chkptId = id; }
    int getChkptId() override { return m_chkptId; }
    void setChkptDir(const wchar_t* dir) override { m_chkptDir = text(dir); }
    const wchar_t* getChkptDir() override { return m_chkptDir.c_str(); }
    void setSaveInterval(uint64_t bytes) override { m_saveInterval = bytes; }
    uint64_t getSaveInterval() override { return m_saveInterval; }
    const wchar_t* getOriginalUrl() override { return m_originalUrl.c_str(); }
    // Stores the text only; no list is built from it.
    void setOriginalUrl(const wchar_t* url) override { m_originalUrl = text(url); }
    const std::vector<std::wstring>& getUrls() override { return m_urls; }
    void setUrls(const wchar_t* urls) override;
    const wchar_t* getCurrentUrl(bool preferPeerClient) override;
    const wchar_t* getUrlPath() override;
    const wchar_t* getQuery() override;
    const wchar_t* nextBlock() override;
    bool getUseSwarmlet() override { return m_useSwarmlet; }
    void setUseSwarmlet(bool use) override;
    bool isTarLzma2() override;
    bool isSfxExe() override;
    uint64_t getBlockDownloadedSize() override { return m_blockDownloadedSize; }
    void setBlockDownloadedSize(uint64_t size) override { m_blockDownloadedSize = size; }
    uint64_t getTotalDownloadedSize() override { return m_totalDownloadedSize; }
    void setTotalDownloadedSize(uint64_t size) override { m_totalDownloadedSize = size; }
    uint64_t getExtractedSize() override { return m_extractedSize; }
    void setExtractedSize(uint64_t size) override { m_extractedSize = size; }
    // Set when nextBlock finds no further block, cleared by setUrl.
    bool isLastBlockDone() override { return m_lastBlockDone; }
    bool getPeerFallback() override { return m_peerFallback; }
    void setPeerFallback(bool fallback) override { m_peerFallback = fallback; }

    // Splits text at its "http://" (else "https://") starts, dropping the one
    // separator character before each further start.
    static std::vector<std::wstring> splitUrls(const std::wstring& text);

private:
    static std::wstring text(const wchar_t* value) { return value ? std::wstring(value) : std::wstring(); }
    static std::wstring parameterName(const wchar_t* name);
    // Turns ..._001_NNN.tar.lzma2 (or .sfx.exe) into ..._%03d_NNN... and sets blockCount.
    std::wstring normaliseBlockTemplate(const std::wstring& text);
    std::wstring buildEntry(const std::wstring& url, const std::wstring& fileName, const std::wstring& suffix);
    void makeTokens(const std::wstring& path, const std::wstring& scrambledKey);
    static void expandTemplates(std::vector<std::wstring>& list, int blockCount);
    // The URL entry of the current block with its token in place; false when
    // the block has none (past the list, past the tokens, empty token).
    bool entryWithToken(std::wstring& out) const;
    void rebuildCurrentUrl();
    void rebuildPeerUrl();

    // Doubles as the section name in the request log, hence without "]".
    std::wstring m_url;
    // The request log's add writes the launch values along with the rest only for "1.0".
    std::wstring m_version = L"1.2";
    std::wstring m_name;
    std::wstring m_date;
    // Counts from 0, while the numbers in expanded addresses count from 1: id 0 is block "_001_".
    int m_blockId = 0;
    int m_blockCount = 1;
    std::wstring m_destDir;
    std::wstring m_exePath;
    std::wstring m_exeParam;
    bool m_autoOpen = false;
    // Kept with the "=" at the end, the form parameterName gives; an empty name turns the search
    // for it off.
    std::wstring m_authToken = L"authparam=";
    std::wstring m_reportingToken = L"SESSION_ID=";
    uint64_t m_contentLength = 0;
    uint64_t m_compressedSize = 0;
    uint64_t m_uncompressedSize = 0;
    DownloadState m_state = DownloadState::pending;
    uint32_t m_status = 0;
    int m_chkptId = 0;
    std::wstring m_chkptDir;
    // 0x2BC00000 is 700 * 1048576 bytes, that is 700 MiB.
    uint64_t m_saveInterval = 0x2BC00000;
    bool m_useSwarmlet = false;
    std::wstring m_originalUrl;
    // One address per block, in which "%s" may still mark the place of the token.
    std::vector<std::wstring> m_urls;
    std::wstring m_currentUrl;
    // False makes the next getCurrentUrl build the direct URL again; a failed build also counts as
    // built.
    bool m_currentUrlBuilt = false;
    // False for a block without an address or token, or with a URL over kMaxUrlLength; the text is
    // then empty.
    bool m_currentUrlValid = false;
    // Backs the pointer getUrlPath returns, so it has to outlive the call.
    std::wstring m_urlPath;
    // Kept apart from m_currentUrl, so building the peer form does not disturb the cached direct
    // URL.
    std::wstring m_peerUrl;
    bool m_peerUrlValid = false;
    // An empty list means that the addresses need no token; an empty item means that its block
    // cannot be fetched.
    std::vector<std::wstring> m_tokens;
    // Holds nothing, one query shared by the blocks, or one for each block id.
    std::vector<std::wstring> m_queries;
    uint64_t m_blockDownloadedSize = 0;
    uint64_t m_totalDownloadedSize = 0;
    uint64_t m_extractedSize = 0;
    bool m_lastBlockDone = false;
    bool m_peerFallback = false;
    // Recursive because locked methods call each other: nextBlock calls setBlockId, which reaches
    // getQuery through rebuildCurrentUrl, and all three take the lock.
    std::recursive_mutex m_lock;
};
