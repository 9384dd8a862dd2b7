#include "WalkEntry.h"

#include <sys/stat.h>

bool WalkEntry::isFolder() const { return S_ISDIR(mode); }
bool WalkEntry::isRegularFile() const { return S_ISREG(mode); }
