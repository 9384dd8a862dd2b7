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
// thread that made it. Scopes nest; the innermost one that acts counts.
//
// Work that the user's file identity alone cannot do as the user (proxy
// discovery reads the user's session and desktop settings) asks actingUser()
// and runs a process as that user (MvQuillarySvcUtil::detectProxyForUrl).
class AsUser {
public:
    // user: the user name key (domain "-" login name).
    explicit AsUser(const QString& user);
    virtual ~AsUser();
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

    // True while the thread acts as the user.
    bool isImpersonating() const { return m_identity != nullptr; }

    // The user name key the calling thread acts as (its innermost AsUser
    // that acts); empty when it acts as itself.
    static QString actingUser();

    // Lets the calling thread act as the service again for its lifetime
    // (starting a program as the user needs the service's own rights to
    // open and check it) and then as the user once more. Does nothing when
    // the thread acts as itself.
    class AsService {
    public:
        AsService();
        ~AsService();
        AsService(const AsService&) = delete;
        AsService& operator=(const AsService&) = delete;

    private:
        AsUser* m_suspended = nullptr;
    };

private:
    std::unique_ptr<FileSystemIdentity> m_identity;  // null when acting as the user failed
    UserAccount m_account;
    QString m_user;
    AsUser* m_outer = nullptr;  // the scope this one nests in
};

}  // namespace MvQuillarySvcUtil
