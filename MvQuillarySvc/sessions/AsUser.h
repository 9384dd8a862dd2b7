#pragma once

#include "process/FileSystemIdentity.h"

#include <QString>

#include <memory>

namespace MvQuillarySvcUtil {

// Acts as a user for the lifetime of the object: the constructing thread
// reads and writes files as the user of the user's active session (its file
// identity and groups, see FileSystemIdentity). When the user has no active
// session, or the identity cannot be taken (the service does not run as root
// and the user is another account), the failure is logged and the thread
// keeps its own identity. Lives in one block on one thread: destroy it on the
// thread that made it.
class AsUser {
public:
    // user: the user name key (domain "-" login name).
    explicit AsUser(const QString& user);
    virtual ~AsUser();
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

    // True while the thread acts as the user.
    bool isImpersonating() const { return m_identity != nullptr; }

private:
    std::unique_ptr<FileSystemIdentity> m_identity;  // null when acting as the user failed
};

}  // namespace MvQuillarySvcUtil
