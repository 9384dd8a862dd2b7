#pragma once

#include "FetchorExport.h"
#include "FetchorTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// One package to fetch: where it comes from (one URL or numbered block URLs
// with their tokens and queries), where it goes, how large it is, how far it
// has got and its checkpoint settings. Every value matches one key of the
// request log file. Texts are NUL-terminated wide strings; a returned pointer
// points into the request and stays valid until that value changes. A null
// text argument counts as empty. Made by MvFetchor::createDownloadRequest and
// freed with MvFetchor::destroy (or by the Download that owns it).
//
// Thread safety: setBlockId, getCurrentUrl and nextBlock take the request's
// (re-entrant) lock so a stage thread can advance blocks while others read
// the current URL; the other accessors are set before a download starts.
class MVFETCHOR_API DownloadRequest {
public:
    virtual ~DownloadRequest();

    // The section name of the request: the first URL entry with "]" as " ".
    virtual const wchar_t* getUrl() = 0;
    // Builds the block URL list, tokens and queries from url. fileName, when
    // not empty, replaces the last path element of each URL; suffix, when not
    // empty, is appended ("_" + suffix) to the reporting query.
    virtual void setUrl(const wchar_t* url, const wchar_t* fileName, const wchar_t* suffix) = 0;
    virtual void setVersion(const wchar_t* version) = 0;
    virtual const wchar_t* getVersion() = 0;
    virtual void setName(const wchar_t* name) = 0;
    virtual const wchar_t* getName() = 0;
    virtual void setDate(const wchar_t* date) = 0;
    virtual const wchar_t* getDate() = 0;
    // Makes block n current and rebuilds the current URL.
    virtual void setBlockId(int n) = 0;
    virtual int getBlockId() = 0;
    virtual void setBlockCount(int n) = 0;
    virtual int getBlockCount() = 0;
    virtual void clearTokens() = 0;
    virtual void addToken(const wchar_t* token) = 0;
    // The token of block index; null when there is none.
    virtual const wchar_t* getToken(int index) = 0;
    virtual void clearQueries() = 0;
    virtual void addQuery(const wchar_t* query) = 0;
    virtual const std::vector<std::wstring>& getQueries() = 0;
    virtual void setContentLength(uint64_t length) = 0;
    virtual uint64_t getContentLength() = 0;
    virtual void setCompressedSize(uint64_t size) = 0;
    virtual uint64_t getCompressedSize() = 0;
    virtual void setUncompressedSize(uint64_t size) = 0;
    virtual uint64_t getUncompressedSize() = 0;
    virtual void setState(DownloadState state) = 0;
    virtual DownloadState getState() = 0;
    virtual void setStatus(uint32_t status) = 0;
    virtual uint32_t getStatus() = 0;
    virtual void setDestDir(const wchar_t* dir) = 0;
    virtual const wchar_t* getDestDir() = 0;
    virtual void setExePath(const wchar_t* path) = 0;
    virtual const wchar_t* getExePath() = 0;
    virtual void setExeParam(const wchar_t* param) = 0;
    virtual const wchar_t* getExeParam() = 0;
    virtual void setAutoOpen(bool autoOpen) = 0;
    virtual bool getAutoOpen() = 0;
    // Name of the query parameter carrying the scrambled key; "=" is appended
    // to a non-empty name that holds none.
    virtual void setAuthToken(const wchar_t* name) = 0;
    virtual const wchar_t* getAuthToken() = 0;
    // Name of the query parameter carrying the reporting session; as above.
    virtual void setReportingToken(const wchar_t* name) = 0;
    virtual const wchar_t* getReportingToken() = 0;
    virtual void setChkptId(int id) = 0;
    virtual int getChkptId() = 0;
    virtual void setChkptDir(const wchar_t* dir) = 0;
    virtual const wchar_t* getChkptDir() = 0;
    virtual void setSaveInterval(uint64_t bytes) = 0;
    virtual uint64_t getSaveInterval() = 0;
    virtual const wchar_t* getOriginalUrl() = 0;
    virtual void setOriginalUrl(const wchar_t* url) = 0;
    virtual const std::vector<std::wstring>& getUrls() = 0;
    // Splits a stored URL list (entries joined by ";") into the URL entries.
    virtual void setUrls(const wchar_t* urls) = 0;
    // The peer-client address when preferPeerClient and the request uses the
    // peer client, else the full URL of the current block; null when the
    // block has no usable URL (past the tokens, no token, too long).
    virtual const wchar_t* getCurrentUrl(bool preferPeerClient) = 0;
    // The path of the current URL (empty when it has none).
    virtual const wchar_t* getUrlPath() = 0;
    // The query of the current block; null when there is none.
    virtual const wchar_t* getQuery() = 0;
    // Advances to the next block and returns its current URL; null (and
    // isLastBlockDone) on the last block.
    virtual const wchar_t* nextBlock() = 0;
    virtual bool getUseSwarmlet() = 0;
    virtual void setUseSwarmlet(bool use) = 0;
    virtual bool isTarLzma2() = 0;
    virtual bool isSfxExe() = 0;
    virtual uint64_t getBlockDownloadedSize() = 0;
    virtual void setBlockDownloadedSize(uint64_t size) = 0;
    virtual uint64_t getTotalDownloadedSize() = 0;
    virtual void setTotalDownloadedSize(uint64_t size) = 0;
    virtual uint64_t getExtractedSize() = 0;
    virtual void setExtractedSize(uint64_t size) = 0;
    virtual bool isLastBlockDone() = 0;
    virtual bool getPeerFallback() = 0;
    virtual void setPeerFallback(bool fallback) = 0;

    DownloadRequest(const DownloadRequest&) = default;
    DownloadRequest& operator=(const DownloadRequest&) = default;

protected:
    DownloadRequest() = default;
};

// Pre-flight check of the request's current URL: the host must be allowed,
// and a HEAD request must answer 200 with a length (stored with
// setContentLength). Returns a ValidationResult value. Publishes what it
// finds as information texts, with secrets of the URL masked.
MVFETCHOR_API unsigned long validateUrl(DownloadRequest* request);
