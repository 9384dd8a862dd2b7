// Installer packages as the setup engine reads them: arbitrary bytes taken
// as a package file, opened read-only, every row record type read from its
// table with all columns, the property helpers and the summary information.
#include "msidb/ComponentData.h"
#include "msidb/ConditionData.h"
#include "msidb/DirectoryData.h"
#include "msidb/FeatureComponentsData.h"
#include "msidb/FeatureData.h"
#include "msidb/FileData.h"
#include "msidb/MediaData.h"
#include "msidb/MsiDbUtil.h"
#include "msidb/MsiRowView.h"
#include "msidb/ReserveCostData.h"
#include "msidb/ShortcutData.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSummaryInfo.h"

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

// The database library leaks while it converts some packages' string tables
// on opening (inside libmsi_database_new); that is the library's, not ours.
// The library and GLib keep no frame pointers: only the slow unwinder sees
// that such an allocation came from the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmsi.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

template <typename T>
void readTable(MsiHandle db, const wchar_t* table, unsigned mask)
{
    MsiRowView view(db, std::wstring(L"SELECT * FROM `") + table + L"`", mask);
    for (int i = 0; i < 10000; ++i) {
        T record;
        if (!view.Fetch(record) && view.lastResult() != MsiResult::InvalidData) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/msi_rows_fuzz_%1.msi").arg(::getpid());
    // The description reads consult the suite settings: keep them off the
    // machine's own root.
    static const bool rooted = qEnvironmentVariableIsSet("QUILLARY_ROOT") ||
                               qputenv("QUILLARY_ROOT", (QDir::tempPath() + QStringLiteral("/msi_rows_fuzz_root")).toLocal8Bit());
    (void)rooted;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    MsiHandle db = 0;
    if (MsiDatabase::open(path, MsiDatabase::OpenMode::ReadOnly, db) == MsiResult::Success) {
        readTable<ComponentData>(db, L"Component", 63);
        readTable<ConditionData>(db, L"Condition", 7);
        readTable<DirectoryData>(db, L"Directory", 7);
        readTable<FeatureComponentsData>(db, L"FeatureComponents", 3);
        readTable<FeatureData>(db, L"Feature", 255);
        readTable<FileData>(db, L"File", 255);
        readTable<MediaData>(db, L"Media", 63);
        readTable<ReserveCostData>(db, L"ReserveCost", 31);
        readTable<ShortcutData>(db, L"Shortcut", 4095);
        (void)GetDatabaseProperty(db, L"ProductName");
        std::wstring key, component;
        GetUninstallRegistryKey(db, key, component);
        MsiHandle si = 0;
        if (MsiSummaryInfo::open(db, QString(), si) == MsiResult::Success) {
            QString text;
            MsiSummaryInfo::getString(si, MsiSummaryInfo::Template, text);
            MsiRecord::closeHandle(si);
        }
        MsiRecord::closeHandle(db);
    }
    QFile::remove(path);
    return 0;
}
