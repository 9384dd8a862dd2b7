#pragma once

#include <memory>
#include <string>

class ACE_Process_Mutex;

// The named process mutex that keeps two uploaders off one folder: an ACE
// process mutex. ACE builds it on Linux from a System V semaphore set whose
// key is the CRC-32 of the mutex name; the kernel gives a held mutex back
// when its process ends (SEM_UNDO), and the set is removed when the last
// process that has it open closes it. The name is a path in the run folder of
// the roots layer (so mutexes of different roots never meet):
// "<run folder>/TallyxDispatcher-<folder>", with every "/" and "\" of the
// folder text replaced by "&". The folder is taken as it resolves on disk
// (links, "." and ".." resolved; else its absolute form), so two spellings of
// one folder share one mutex. The set is made with mode 0600: another
// account's uploader cannot take it (and skips the folder). Since anyone can
// work out the key, a set made or owned by an account other than the caller's
// and root is not used: root removes it and makes its own (once); any other
// caller, or a set planted again, gets Failed with EPERM.
//
// The mutex is never removed while other processes may still have it open:
// closing it (the destructor) removes it only after the last one. Not copyable.
class FolderMutex {
public:
    enum class Take {
        Taken,   // this object holds the mutex now
        Busy,    // another process holds it
        Failed,  // it could not be made or used (another account's, or System V limits)
    };

    explicit FolderMutex(const std::string& folder);
    ~FolderMutex();  // gives the mutex back if held, then closes it
    FolderMutex(const FolderMutex&) = delete;
    FolderMutex& operator=(const FolderMutex&) = delete;

    // The mutex name for the folder text (see above), as it stands.
    static std::string nameFor(const std::string& folder);
    // The folder as it resolves on disk, or its absolute form when it does not.
    static std::string resolved(const std::string& folder);

    // Takes the mutex without waiting. On Failed, error() holds errno.
    Take tryTake();
    void release();
    int error() const { return m_error; }

private:
    std::unique_ptr<ACE_Process_Mutex> m_mutex;
    bool m_held = false;
    int m_error = 0;
};
