#include "msi/MsiExternalUi.h"

#include <mutex>

namespace {

std::mutex g_lock;
MsiExternalUi::Setting g_setting;

}  // namespace

MsiExternalUi::Setting MsiExternalUi::set(const Handler& handler, uint32_t filter)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Setting previous = g_setting;
    g_setting = Setting{handler, handler ? filter : 0};
    return previous;
}

MsiExternalUi::Setting MsiExternalUi::current()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_setting;
}

bool MsiExternalUi::passes(uint32_t filter, uint32_t messageType)
{
    const uint32_t kind = messageType >> 24;
    return kind < 32 && (filter & (uint32_t(1) << kind)) != 0;
}
