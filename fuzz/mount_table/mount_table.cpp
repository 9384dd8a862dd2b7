// The kernel's mount table (or a recorded one under the root) as the drive
// functions read it.
#include "FuzzInput.h"
#include "disk/MountTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<MountTable::Entry> entries =
        MountTable::parse(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    for (const MountTable::Entry& e : entries) {
        // Every entry can be looked up again by its own mount point.
        if (!MountTable::mountOf(entries, e.mountPoint)) __builtin_trap();
        if (e.id < -1) __builtin_trap();  // an id is a number or -1
    }
    MountTable::mountOf(entries, QStringLiteral("/var/lib/quillary/drive_e/x"));
    return 0;
}
