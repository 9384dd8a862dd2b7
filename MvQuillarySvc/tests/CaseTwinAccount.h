#pragma once
// A local account whose login name differs from "nobody" only in case, made
// for one test with useradd and removed again when the object goes. Tests
// that need it skip when it cannot be made (not root, no useradd, or every
// spelling already taken by another run).

#include "users/UserInfo.h"

#include "TestEnv.h"

#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

class CaseTwinAccount {
public:
    CaseTwinAccount() {
        // Several spellings, so runs in parallel each get their own.
        for (const char* name : {"NoBody", "NOBODY", "nobodY", "NObody", "noBODY", "nObOdY", "NoBoDy", "nOBODY"}) {
            const QString candidate = QString::fromLatin1(name);
            uid_t existing = 0;
            if (UserInfo::uidOf(candidate, existing)) continue;
            const TestEnv::ProcessResult made = TestEnv::run(
                QStringLiteral("useradd"),
                {QStringLiteral("--badname"), QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-r"),
                 QStringLiteral("-d"), QStringLiteral("/nonexistent"), QStringLiteral("-s"),
                 QStringLiteral("/usr/sbin/nologin"), candidate},
                20000);
            if (!made.finished || made.exitCode != 0) continue;
            if (!UserInfo::uidOf(candidate, m_uid)) {
                remove(candidate);
                continue;
            }
            m_name = candidate;
            return;
        }
    }
    ~CaseTwinAccount() {
        if (!m_name.isEmpty()) remove(m_name);
    }
    CaseTwinAccount(const CaseTwinAccount&) = delete;
    CaseTwinAccount& operator=(const CaseTwinAccount&) = delete;

    // False when no account could be made.
    bool made() const { return !m_name.isEmpty(); }
    QString name() const { return m_name; }
    uid_t uid() const { return m_uid; }

private:
    // Tries again while another run holds the password files' lock.
    static void remove(const QString& name) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            TestEnv::run(QStringLiteral("userdel"), {name}, 20000);
            uid_t uid = 0;
            if (!UserInfo::uidOf(name, uid)) return;
            ::usleep(200000);
        }
    }

    QString m_name;
    uid_t m_uid = 0;
};
