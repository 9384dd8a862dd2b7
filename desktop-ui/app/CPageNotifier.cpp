#include "CPageNotifier.h"

#include "CNotificationCache.h"
#include "CPageLoadState.h"

namespace {
CPageNotifier::Fire& fireFunction() {
    static CPageNotifier::Fire fire;
    return fire;
}
}  // namespace

void CPageNotifier::setFire(Fire fire) {
    fireFunction() = std::move(fire);
}

bool CPageNotifier::exists() {
    return bool(fireFunction());
}

bool CPageNotifier::deliver(const std::string& json) {
    const Fire& fire = fireFunction();
    if (!fire)
        return false;
    if (CPageLoadState::instance()->isLoaded()) {
        fire(json);
        return true;
    }
    CNotificationCache* cache = CNotificationCache::instance();
    if (!cache)
        return false;
    cache->add(json);
    return true;
}
