#pragma once

#include "TallyxObjects.h"

#include <cstdint>

// The analytics library's facade as the desktop UI's support library calls
// it; the same library as CTallyx underneath. A relative configuration path
// is taken below the maker's common data folder (<ProgramData>/Melverin), as
// the library's shared components live there.
class CMLFacade {
public:
    static bool Initialize(CMLWaypoint* start, const wchar_t* configPath, const wchar_t* product, int build, int flags,
                           int64_t installId, int64_t sessionId, const wchar_t* language, const wchar_t* userIdHint,
                           bool allowUpload);
    static void Uninitialize(CMLWaypoint* shutdown, int reason);
    static const wchar_t* GetTallyxUserId();
};
