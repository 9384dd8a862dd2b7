#pragma once

#include "devices/GraphicsDeviceTable.h"

#include <cstdint>

namespace Tessor::HWComp {

// The process-wide graphics state that the system, adapter and device
// objects share: the machine's device table, read on first need and dropped
// by release() at the end of every check run, so each run starts afresh.
// Unguarded: one check run at a time.
class HwSharedState {
public:
    static HwSharedState& instance();
    // The table, read when not held (null when it is damaged; a missing
    // table gives the DRM cards without API views).
    const GraphicsDeviceTable* table();
    // The adapter of index, null when there is none.
    const GraphicsAdapter* adapter(uint32_t index);
    uint32_t adapterCount();
    // True while a table is held (devices made from it stay ready).
    bool held() const { return m_held; }
    // How the last read went (Ok, Missing or Damaged).
    GraphicsDeviceTable::Status status() const { return m_table.status(); }
    void release();

    // The table read instead of the default place (empty: the default).
    static void setTablePathForTests(const QString& path);

private:
    GraphicsDeviceTable m_table;
    bool m_held = false;
};

}  // namespace Tessor::HWComp
