// The file of service states the setup engine's service control reads on
// machines without systemd: whatever it holds, keeping the update service
// stopped during a setup and restoring it afterwards comes to an end (the
// controller's clock is simulated, so waits cost nothing). Input: the file,
// and after a NUL byte what the file says once the controller is open
// (services that vanish, are denied or change meanwhile).
#include "FuzzInput.h"
#include "wuctl/CWindowsUpdateControl.h"
#include "wuctl/FileServiceControlManager.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> parts = FuzzInput::split(data, size, '\0');
    const QByteArray& first = parts.first();
    const QString file = FuzzInput::writeScratch("services.json", reinterpret_cast<const uint8_t*>(first.constData()),
                                                 static_cast<size_t>(first.size()));
    auto manager = std::make_shared<FileServiceControlManager>(file);
    {
        CWindowsUpdateControl control(manager);
        if (control.Open() != 1) return 0;
        if (parts.size() > 1)
            FuzzInput::writeScratch("services.json", reinterpret_cast<const uint8_t*>(parts[1].constData()),
                                    static_cast<size_t>(parts[1].size()));
        control.SetRunning(false);
        (void)control.GetState();
        control.SetRunning(true);
        control.SetRunning(false);
    }  // restores what it changed
    // No wait of the simulated clock may run away: a day at the most.
    if (manager->slept() > 24ull * 3600 * 1000) std::abort();
    return 0;
}
