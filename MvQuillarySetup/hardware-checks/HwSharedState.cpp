/*
 * Loads the graphics device table on first request and hands out pointers into it; the adapter
 * lookup and the adapter count go through the same lazy read, and release() ends the life of those
 * pointers.
 */
#include "hardware-checks/HwSharedState.h"

namespace Tessor::HWComp {

namespace {
QString& tablePath()
{
    static QString path;
    return path;
}
}  // namespace

HwSharedState& HwSharedState::instance()
{
    static HwSharedState state;
    return state;
}

void HwSharedState::setTablePathForTests(const QString& path) { tablePath() = path; }

const GraphicsDeviceTable* HwSharedState::table()
{
    if (!m_held) {
        m_table.load(tablePath().isEmpty() ? GraphicsDeviceTable::defaultPath() : tablePath());
        // Set whatever the load gave, so a missing or damaged table is not read again before
        // release().
        m_held = true;
    }
    return m_table.status() == GraphicsDeviceTable::Status::Damaged ? nullptr : &m_table;
}

const GraphicsAdapter* HwSharedState::adapter(uint32_t index)
{
    const GraphicsDeviceTable* t = table();
    if (!t || index >= t->adapters().size()) return nullptr;
    return &t->adapters()[index];
}

uint32_t HwSharedState::adapterCount()
{
    const GraphicsDeviceTable* t = table();
    return t ? uint32_t(t->adapters().size()) : 0;
}

void HwSharedState::release()
{
    m_table = GraphicsDeviceTable();
    m_held = false;
}

}  // namespace Tessor::HWComp
