#include "AsUser.h"

#include "Logging.h"
#include "MvQuillarySvcUtil.h"

namespace MvQuillarySvcUtil {

namespace {
// The innermost acting scope of each thread.
thread_local AsUser* t_current = nullptr;
}  // namespace

AsUser::AsUser(const QString& user) {
    int error = 0;
    const std::optional<UserAccount> account = getUserToken(user, error);
    if (account) {
        auto identity = std::make_unique<FileSystemIdentity>();
        if (identity->assume(*account, error)) {
            m_identity = std::move(identity);
            m_account = *account;
            m_user = user;
            m_outer = t_current;
            t_current = this;
        }
    }
    if (!m_identity) {
        QYLOG(ERROR, QStringLiteral("AsUser::AsUser: ActAsUser failed with error code (%1)")
                         .arg(static_cast<quint32>(error)));
    }
}

AsUser::~AsUser() {
    if (!m_identity) return;
    if (t_current == this) t_current = m_outer;
    int error = 0;
    if (!m_identity->revert(error)) {
        QYLOG(ERROR, QStringLiteral("AsUser::~AsUser: RevertToSelf failed with error (%1)").arg(error));
    }
}

QString AsUser::actingUser() { return t_current ? t_current->m_user : QString(); }

AsUser::AsService::AsService() {
    AsUser* scope = t_current;
    if (!scope || !scope->m_identity) return;
    int error = 0;
    if (!scope->m_identity->revert(error)) {
        QYLOG(ERROR, QStringLiteral("AsUser::AsService: RevertToSelf failed with error (%1)").arg(error));
        return;
    }
    m_suspended = scope;
}

AsUser::AsService::~AsService() {
    if (!m_suspended) return;
    int error = 0;
    if (!m_suspended->m_identity->assume(m_suspended->m_account, error)) {
        // The thread stays the service: the scope no longer acts.
        QYLOG(ERROR, QStringLiteral("AsUser::AsService: ActAsUser failed with error code (%1)").arg(error));
        m_suspended->m_identity.reset();
        t_current = m_suspended->m_outer;
    }
}

}  // namespace MvQuillarySvcUtil
