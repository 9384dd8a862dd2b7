#include "CPageLoadState.h"

namespace {
CPageLoadState* g_state = nullptr;
}

CPageLoadState* CPageLoadState::instance() {
    if (!g_state)
        g_state = new CPageLoadState;
    return g_state;
}

void CPageLoadState::destroyInstance() {
    delete g_state;
    g_state = nullptr;
}
