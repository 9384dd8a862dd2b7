/*
 * Passes calls on to CTallyx, but first places a relative configuration path below the common data
 * folder, and uses up the start waypoint whether or not Initialize succeeds.
 */
#include "CMLFacade.h"

#include "Tallyx.h"
#include "roots/KnownFolders.h"

#include <QDir>
#include <QString>

#include <string>

bool CMLFacade::Initialize(CMLWaypoint* start, const wchar_t* configPath, const wchar_t* product, int build, int flags,
                           int64_t installId, int64_t sessionId, const wchar_t* language, const wchar_t* userIdHint,
                           bool allowUpload) {
    // Declared outside the block because the pointer handed to CTallyx must stay valid during the
    // call.
    std::wstring path;
    if (configPath) {
        const QString given = QString::fromWCharArray(configPath);
        path = (QDir::isAbsolutePath(given) ? given : KnownFolders::commonAppData() + QStringLiteral("/Melverin/") + given)
                   .toStdWString();
    }
    const bool taken = CTallyx::Initialize(start, configPath ? path.c_str() : nullptr, product, build, flags, installId,
                                           sessionId, language, userIdHint, allowUpload);
    // CTallyx leaves a refused waypoint with its caller, so it is freed here; callers must not
    // touch start afterwards.
    if (!taken && start) start->Release();
    return taken;
}

void CMLFacade::Uninitialize(CMLWaypoint* shutdown, int reason) { CTallyx::Uninitialize(shutdown, reason); }

const wchar_t* CMLFacade::GetTallyxUserId() { return CTallyx::GetTallyxUserId(); }
