#pragma once

#include <QString>

#include <sys/types.h>

// Accounts of this machine. A Windows account "DOMAIN\user" is, here, the
// machine's short host name as domain and the login name as user.
class UserInfo {
public:
    static uid_t currentUid();
    // Login name of the calling account (from the password database); empty on failure.
    static QString currentUserName();
    // "DOMAIN\user" of the calling account; empty on failure.
    static QString samCompatibleName();
    // The account's logon domain: the short host name.
    static QString domainName();
    // Login name, home folder and primary group of any account; empty / false when unknown.
    static QString userNameOf(uid_t uid);
    static QString homeOf(uid_t uid);
    static bool uidOf(const QString& userName, uid_t& uid);
    static bool primaryGroupOf(uid_t uid, gid_t& gid);
    static bool isRoot();

    // The user key of an account: domain, "-" and login name ("HOST-jdoe"),
    // the form in which messages and settings name users; empty when unknown.
    static QString userKeyOf(uid_t uid);
    // The account a user key names (domain compared ignoring case); false
    // when the key has another domain or names no account.
    static bool uidOfUserKey(const QString& userKey, uid_t& uid);
};
