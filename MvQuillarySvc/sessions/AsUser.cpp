#include "AsUser.h"

#include "Logging.h"
#include "MvQuillarySvcUtil.h"

namespace MvQuillarySvcUtil {

AsUser::AsUser(const QString& user) {
    int error = 0;
    const std::optional<UserAccount> account = getUserToken(user, error);
    if (account) {
        auto identity = std::make_unique<FileSystemIdentity>();
        if (identity->assume(*account, error)) m_identity = std::move(identity);
    }
    if (!m_identity) {
        QYLOG(ERROR, QStringLiteral("AsUser::AsUser: ActAsUser failed with error code (%1)")
                         .arg(static_cast<quint32>(error)));
    }
}

AsUser::~AsUser() {
    if (!m_identity) return;
    int error = 0;
    if (!m_identity->revert(error)) {
        QYLOG(ERROR, QStringLiteral("AsUser::~AsUser: RevertToSelf failed with error (%1)").arg(error));
    }
}

}  // namespace MvQuillarySvcUtil
