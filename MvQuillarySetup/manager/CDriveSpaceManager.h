#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CSetupManager;

// One drive's row of the drive-space table; signed byte counts.
struct DriveSpaceInfo {
    int64_t total = 0;      // size of the drive
    int64_t free = 0;       // bytes available to the caller
    int64_t required = 0;   // bytes the planned installation needs there
    int64_t remaining = 0;  // free - required
};

// The drive-space table of a setup: per local drive ("C:", upper case, no
// trailing separator) the bytes the installation list needs there and the
// bytes that are free, and whether any drive is short. One a setup; it
// registers itself in its setup manager (not owned) and unregisters when it
// goes.
class CDriveSpaceManager {
public:
    // The free and total bytes of a drive's place (a Linux folder); false
    // when they cannot be read.
    using SpaceQuery = std::function<bool(const std::wstring& drive, int64_t& total, int64_t& free)>;

    // query null: the file system of the drive's place (KnownFolders).
    explicit CDriveSpaceManager(CSetupManager* manager, SpaceQuery query = nullptr);
    ~CDriveSpaceManager();
    CDriveSpaceManager(const CDriveSpaceManager&) = delete;
    CDriveSpaceManager& operator=(const CDriveSpaceManager&) = delete;

    // Recounts the table against the setup manager's current installation
    // list (which the caller builds first): outside the deployment modes the
    // drives (A: to Z:, fixed or removable, not substituted, readable) are
    // listed afresh; every product whose action installs (install, update,
    // reinstall, repair) adds its disk costs; a web install reserves room on
    // the system drive; then free and remaining are read again. In the
    // deployment modes the rows are kept and not refreshed, but the required
    // bytes are those of this count only (never added to an earlier count's).
    CDriveSpaceManager& Calculate();
    // False in the deployment modes; else true when a drive with required
    // bytes above 0 has 0 or fewer remaining.
    bool IsOutOfDiskSpace() const;

    const std::map<std::wstring, DriveSpaceInfo>& drives() const { return m_drives; }
    // The row of a drive, made of zeros when it was not listed.
    DriveSpaceInfo& row(const std::wstring& drive);

    // The web-install reserve on the system drive: 100 MiB beyond the largest
    // fetched download, then a tenth more, capped at 300 MiB.
    static int64_t withSystemReserve(int64_t required, int64_t largestDownload);

    // The table's name of a drive or cost bucket ("c:\" gives "C:").
    static std::wstring driveName(const std::wstring& bucket);

private:
    // Web downloads (CDriveSpaceManagerWeb.cpp): the setup package's costs
    // while it is not fetched; the system-drive reserve beyond the largest
    // product download already fetched.
    void AddSetupDownloadCost();
    int64_t LargestFetchedDownload() const;
    void AddSystemDriveReserve();

    void RefreshDrives();
    void AddProductCosts();
    bool query(const std::wstring& drive, int64_t& total, int64_t& free) const;

    CSetupManager* m_manager = nullptr;
    SpaceQuery m_query;
    std::map<std::wstring, DriveSpaceInfo> m_drives;
};
