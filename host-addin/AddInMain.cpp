// The add-in's entry point, called by the host with the reason: 1 when the
// library is attached to the process (registers the commands and hands the
// add-in object to the host), anything else does nothing. Returns 1.
#include "AddInCommands.h"
#include "CThrenicWebServicesManager.h"

extern "C" __attribute__((visibility("default"))) int ThrenicAddInMain(int reason) {
    if (reason != 1) return 1;
    AddInCommands::registerAll();
    CThrenicWebServicesManager::GetInstance();
    return 1;
}
