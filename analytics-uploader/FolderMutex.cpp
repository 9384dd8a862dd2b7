#include "FolderMutex.h"

#include "PathUtil.h"
#include "roots/KnownFolders.h"

#include <QFile>

#include <ace/ACE.h>
#include <ace/Process_Mutex.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string FolderMutex::nameFor(const std::string& folder) {
    std::string mangled = folder;
    for (char& c : mangled) {
        if (c == '\\' || c == '/') c = '&';
    }
    return QFile::encodeName(KnownFolders::runFolder()).toStdString() + "/TallyxDispatcher-" + mangled;
}

std::string FolderMutex::resolved(const std::string& folder) {
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return PathUtil::absolute(folder);
    const std::string path(real);
    std::free(real);
    return path;
}

namespace {

bool trustedAccount(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Whether the System V set behind the name exists and was made or is owned by
// an account other than this process's and root.
bool foreignSet(const std::string& name) {
    const int id = ::semget(static_cast<key_t>(ACE::crc32(name.c_str())), 0, 0);
    if (id < 0) return false;
    struct semid_ds status {};
    if (::semctl(id, 0, IPC_STAT, &status) != 0) return false;
    return !trustedAccount(status.sem_perm.cuid) || !trustedAccount(status.sem_perm.uid);
}

void removeSet(const std::string& name) {
    const int id = ::semget(static_cast<key_t>(ACE::crc32(name.c_str())), 0, 0);
    if (id >= 0) ::semctl(id, 0, IPC_RMID);
}

}  // namespace

FolderMutex::FolderMutex(const std::string& folder) {
    const std::string name = nameFor(resolved(folder));
    m_mutex = std::make_unique<ACE_Process_Mutex>(name.c_str(), nullptr, 0600);
    if (!foreignSet(name)) return;
    // The key is the CRC-32 of a name anyone can work out, so another account
    // may have made the set first to hold the folder. Root removes such a set
    // and makes its own once; anyone else, or a set planted again, is refused.
    m_mutex.reset();
    if (::geteuid() == 0) {
        removeSet(name);
        m_mutex = std::make_unique<ACE_Process_Mutex>(name.c_str(), nullptr, 0600);
        if (!foreignSet(name)) return;
        m_mutex.reset();
    }
    m_error = EPERM;
}

FolderMutex::~FolderMutex() { release(); }

FolderMutex::Take FolderMutex::tryTake() {
    if (m_held) return Take::Taken;
    if (!m_mutex) return Take::Failed;
    errno = 0;
    if (m_mutex->tryacquire() == 0) {
        m_held = true;
        return Take::Taken;
    }
    m_error = errno;
    return m_error == EBUSY || m_error == EAGAIN ? Take::Busy : Take::Failed;
}

void FolderMutex::release() {
    if (!m_held || !m_mutex) return;
    m_mutex->release();
    m_held = false;
}
