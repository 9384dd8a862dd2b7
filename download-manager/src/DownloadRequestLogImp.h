#pragma once

#include "DownloadRequestLog.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class IniDocument;
class RequestLogFile;

// The keeper of the request log file. Each operation is one locked,
// atomic read-modify-write of the file (RequestLogFile). Written values that
// would break the file's lines (line breaks) are not written and reported;
// the authentication parameter of ORIGINAL_URL is written masked, so the
// scrambled key never reaches the file. Read values are checked key by key
// (RequestLogValues); refused keys are reported as warning events.
class DownloadRequestLogImp : public DownloadRequestLog {
public:
    static constexpr const wchar_t* kPreferences = L"Preferences";
    static constexpr const char* kFormatVersion = "1.2";

    DownloadRequestLogImp() = default;
    ~DownloadRequestLogImp() override = default;

    bool open(const wchar_t* path) override;
    bool add(DownloadRequest* request) override;
    bool remove(const wchar_t* section) override;
    bool contains(const wchar_t* section) override;
    bool load(const wchar_t* section, DownloadRequest* request) override;
    bool loadAll(std::set<DownloadRequest*>& set) override;
    bool saveLaunchInfo(DownloadRequest* request) override;
    bool saveDestDir(DownloadRequest* request) override;
    bool saveState(DownloadRequest* request, DownloadState state) override;
    bool saveCheckpoint(DownloadRequest* request, DownloadState state, int id) override;
    bool saveUseSwarmlet(DownloadRequest* request) override;
    const wchar_t* getFilePath() override;

    // [Preferences] DefaultDestDir: the manager's default destination folder.
    // Saving writes it (a path with a line break is refused); loading gives
    // false when it is absent or refused (too long, control or broken
    // characters, not an absolute folder, or with "." or ".." elements).
    bool saveDefaultDestDir(const std::wstring& folder);
    bool loadDefaultDestDir(std::wstring* folder);

    // The folder a new log without a path lives in.
    static QString defaultFolder();
    // Reads a section of document into request as load does; refusals are
    // added to *refusals. Shared by load and the checks of loadAll.
    static bool loadFrom(const IniDocument& document, const QString& filePath, const QString& section,
                         DownloadRequest* request, QStringList* refusals);
    // The ORIGINAL_URL form of url: the authentication parameter's value masked.
    static std::wstring storedOriginalUrl(DownloadRequest* request);

private:
    QString filePath();
    // Writes (key, value) pairs into the request's section in one step.
    bool write(DownloadRequest* request, const std::vector<std::pair<const char*, std::wstring>>& values);
    static void report(const QString& section, const QStringList& refusals);

    std::mutex m_pathLock;
    std::wstring m_path;
};
