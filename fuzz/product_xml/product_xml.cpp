// XML the service reads from outside components: the product-identifier
// component's package listing and the installer events of the event journal.
#include "QuillaryServiceSystemEventWatcherWin.h"
#include "ZelReader.h"
#include "eventlog/EventLogSubscription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString xml = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ZELList records;
    ZelReader::parseZelPackages(xml, records);
    int eventId = 0;
    QuillaryServiceSystemEventWatcherWin::eventIdOf(xml, eventId);
    (void)EventLogSubscription::providerOf(xml);
    return 0;
}
