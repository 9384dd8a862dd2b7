#pragma once

#include <QVariantMap>

// Who may use "SDS-V1" through the service's dispatch. Root and the
// service's account may send every command. Any other local client may only
// read the machine-wide collections: FIND in `_Asset` or `_ProdInfo`
// (collection names compared without regard to case, as FIND by query
// does), LIST (its reply cut to the records of those two collections, also
// compared without regard to case) and VERSION. Writes and the per-user collections `_Entitlement` and `_Tags`
// stay with root and the service's account.
class SdsAccessRule {
public:
    // True when a caller that is neither root nor the service's account may
    // have request served.
    static bool admitsAnyCaller(const QVariantMap& request);
    // Cuts an admitted request's reply down to what any caller may see.
    static void restrictReply(const QVariantMap& request, QVariantMap& reply);
};
