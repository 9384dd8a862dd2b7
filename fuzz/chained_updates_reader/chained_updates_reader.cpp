// The setup engine's readers of outside data about updates: the
// chained-updates file "updates.ini" (its sequence, every record, and the
// paths made from them) and the installed-product registry's record blocks.
// The first byte picks the reader: even, the rest is the file; odd, the rest
// is one record block.
#include "FuzzInput.h"
#include "updates/ChainUpdatesReader.h"
#include "updates/InstalledZelList.h"
#include "updates/UpdatePaths.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1) {
        std::wstring id;
        InstalledZelList::ParseIdentifier(data + 1, size - 1, id);
        return 0;
    }
    const std::wstring path = FuzzInput::writeScratch("updates.ini", data + 1, size - 1).toStdWString();
    for (const std::wstring& identifier : ChainUpdatesReader::ReadSequence(path)) {
        UpdateRecord record;
        if (ChainUpdatesReader::Read(path, identifier, record) != ChainUpdatesReader::Ok) continue;
        const std::wstring file = UpdatePaths::BuildDownloadPath(L"/fuzz/dl", record.id, UpdatePaths::UrlFileName(record.url));
        if (!file.empty() && file.rfind(L"/fuzz/dl/", 0) != 0) __builtin_trap();  // a path outside the folder
        UpdatePaths::BuildLogPath(L"/fuzz/logs/setup", identifier);
        for (const std::wstring& d : record.dependency) ChainUpdatesReader::IsBraced(d);
    }
    return 0;
}
