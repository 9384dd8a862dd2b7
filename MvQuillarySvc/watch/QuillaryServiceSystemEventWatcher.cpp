#include "QuillaryServiceSystemEventWatcher.h"

#include "Logging.h"
#include "QuillaryServiceSystemEventWatcherWin.h"

QuillaryServiceSystemEventWatcher* QuillaryServiceSystemEventWatcher::create() {
    return new QuillaryServiceSystemEventWatcherWin();
}

void QuillaryServiceSystemEventWatcher::triggerHarvestEvent() {
    QYLOG(INFO, QStringLiteral("Emit harvestEventTriggered signal."));
    emit harvestEventTriggered();
}
