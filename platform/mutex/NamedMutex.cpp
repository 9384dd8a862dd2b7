#include "mutex/NamedMutex.h"

#include "mutex/MutexNames.h"
#include "mutex/MutexObject.h"

namespace {

// Shared mutexes: every user may open, wait for and own them (see the header).
constexpr mode_t GlobalFileMode = 0666;
// Per-user mutexes live in a folder only their account can enter.
constexpr mode_t LocalFileMode = 0600;

}  // namespace

NamedMutex::NamedMutex() = default;

NamedMutex::~NamedMutex() { close(); }

NamedMutex::Error NamedMutex::create(const QString& name, bool initiallyOwned, const MutexTrust& trust) {
    return attach(name, true, initiallyOwned, trust);
}

NamedMutex::Error NamedMutex::open(const QString& name, const MutexTrust& trust) {
    return attach(name, false, false, trust);
}

NamedMutex::Error NamedMutex::attach(const QString& name, bool create, bool initiallyOwned, const MutexTrust& trust) {
    close();
    MutexNames::Place place;
    if (!MutexNames::placeOf(name, place)) return Error::InvalidName;
    if (!MutexNames::ensureFolder(place)) return Error::AccessDenied;
    const mode_t mode = place.global ? GlobalFileMode : LocalFileMode;
    MutexObject::AttachResult result = MutexObject::attach(place.path(), create, initiallyOwned, mode, trust);
    if (!result.object) return result.error;
    m_object = std::move(result.object);
    m_existed = result.existed;
    return Error::None;
}

NamedMutex::WaitResult NamedMutex::wait(std::int64_t timeoutMs) {
    const std::shared_ptr<MutexObject> object = m_object;
    return object ? object->wait(timeoutMs) : WaitResult::Failed;
}

NamedMutex::Error NamedMutex::release() {
    const std::shared_ptr<MutexObject> object = m_object;
    return object ? object->release() : Error::NotOpen;
}

void NamedMutex::close() {
    if (!m_object) return;
    MutexObject::detach(m_object);
    m_object.reset();
    m_existed = false;
}

uid_t NamedMutex::ownerUid() const { return m_object ? m_object->ownerUid() : static_cast<uid_t>(-1); }

QString NamedMutex::filePathFor(const QString& name) {
    MutexNames::Place place;
    return MutexNames::placeOf(name, place) ? place.path() : QString();
}
