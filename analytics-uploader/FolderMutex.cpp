#include "FolderMutex.h"

#include "PathUtil.h"
#include "roots/KnownFolders.h"

#include <QFile>

#include <ace/Process_Mutex.h>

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

FolderMutex::FolderMutex(const std::string& folder)
    : m_mutex(std::make_unique<ACE_Process_Mutex>(nameFor(resolved(folder)).c_str(), nullptr, 0600)) {}

FolderMutex::~FolderMutex() { release(); }

FolderMutex::Take FolderMutex::tryTake() {
    if (m_held) return Take::Taken;
    errno = 0;
    if (m_mutex->tryacquire() == 0) {
        m_held = true;
        return Take::Taken;
    }
    m_error = errno;
    return m_error == EBUSY || m_error == EAGAIN ? Take::Busy : Take::Failed;
}

void FolderMutex::release() {
    if (!m_held) return;
    m_mutex->release();
    m_held = false;
}
