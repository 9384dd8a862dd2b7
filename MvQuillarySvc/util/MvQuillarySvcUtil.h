#pragma once

#include "process/ProgramFile.h"
#include "process/UserAccount.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// The service's helper functions. They keep no state and report failures by
// bool results, empty texts or error codes (errno values where the system
// call behind them is a Linux one); every failure of the session, launch and
// protection helpers is logged at ERROR. Users are named by the user name
// key: logon domain (the short host name), "-", login name. The impersonation
// scope MvQuillarySvcUtil::AsUser is in AsUser.h.
namespace MvQuillarySvcUtil {

// ---- Sessions and launching as the user (MvQuillarySvcUtilSessions.cpp, MvQuillarySvcUtilLaunch.cpp)

// The id of the user's active desktop session: of the sessions in the
// session table that are active, interactive or remote interactive, and whose
// user name key equals user without regard to case, the first graphical one
// (LogonSession::isGraphical), else the first. False when there is none or
// the table cannot be read.
bool getActiveUserSessionId(const QString& user, QString& sessionId);

// The account of the user's active session (the primary token of that
// session's user) with the session's environment (SessionEnvironment::of:
// display, session bus, XDG values, proxy variables), or nothing. errorCode is 0 on success, -1 when the user
// has no active session, else the errno of the account lookup.
std::optional<UserAccount> getUserToken(const QString& user, int& errorCode);

// The user name keys of every user logged on interactively (locally or
// remotely) in a live session (active or online), each listed once, in the
// order of their first session. False when the session table cannot be read;
// users then holds the keys found so far.
bool getLogonUsers(QStringList& users);

// Starts program as user, waits without time-out for it to end and returns
// true with its exit code (128 + the signal number when a signal ended it).
// The program runs only when its signature verifies against the configured
// trust anchors and its signer's common name is exactly "Melverin, Inc", and what
// runs is exactly the file that was checked. Surrounding double quotes of
// program are removed. arguments go to the program as argv[1..] (argv[0] is
// the program path). A program path of 260 characters or more, or arguments
// that would make a command line of 1040 characters or more (each argument
// with one separating blank), fail before anything is opened (exitCode
// ENAMETOOLONG / E2BIG). Other failures return false with exitCode holding
// the failing step's code: the open errno, the trust result, the
// certificate-search error, 0xFFFFFFFF (-1) for a user without an active
// session, the account lookup's or the start's errno. Blocks the caller.
// started, when given, is called on the calling thread with the program's
// pid as soon as its process exists (before it runs), so that a caller can
// know the process while it runs. When the service's root is moved
// (QUILLARY_ROOT set), a program started as another account gets that
// variable too, so it sees the same machine-wide places as the service; so
// do the variables of launchedEnvironment().
bool createProcessAsUser(const QString& program, const QString& user, const QStringList& arguments,
                         uint32_t& exitCode, const std::function<void(pid_t)>& started = {});

// The two halves of createProcessAsUser, apart so that each can be checked.
// openVerifiedProgram opens program (ProgramFile::open: a regular file no one
// but its owner, root or the service, can change) and checks the signature
// of the opened content with "<program>.p7s" and the signer; on failure file
// is closed and exitCode holds the code as above.
bool openVerifiedProgram(const QString& program, ProgramFile& file, uint32_t& exitCode);
// Starts the opened file in the user's active session (as that user when the
// service runs as root, as the service's own account otherwise) and waits.
bool runProgramAsUser(const ProgramFile& file, const QString& user, const QStringList& arguments,
                      uint32_t& exitCode, const std::function<void(pid_t)>& started = {});
// The "NAME=value" entries of the service's own environment that a program
// it starts as a user gets besides the user's session environment: the moved
// root (QUILLARY_ROOT) and the variables that point the suite at stand-ins of
// the machine (QUILLARY_SESSIONS_FILE, QUILLARY_SERVICES_FILE,
// QUILLARY_MSIEXEC, QUILLARY_MSI_PROBE) and at another system bus
// (DBUS_SYSTEM_BUS_ADDRESS). Only the variables set in the service's
// environment are listed (an empty value is passed as it is); nothing else of
// that environment ever passes. The entries are the environment's bytes as
// they are.
QByteArrayList launchedEnvironment();

// ---- Protected strings and signatures (MvQuillarySvcUtilCrypto.cpp)

// The protected form (Base64) of text encoded as Latin-1 with a terminating
// zero, protected for the calling account with the suite's entropy
// (ProtectedString's scheme, so the utility library opens it for the same
// account). Empty for an empty text (no call) or on failure (logged).
QString encryptString(const QString& text);
// The text of a protected string, up to its first zero byte, as UTF-8. Empty
// for an empty input (nothing logged) or on failure (logged).
QString decryptString(const QString& protectedText);
// As decryptString, for values protected without entropy.
QString decryptStringWithoutKey(const QString& protectedText);

// RFC 2104 HMAC-SHA256 of data under key; out receives the 32-byte digest.
void hmacSha256(const unsigned char* key, size_t keyLength, const unsigned char* data, size_t dataLength,
                unsigned char out[32]);
// The same, returning the 32 digest bytes.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);

// Checks the signature of an update-service reply: reply (the parsed body)
// must hold "respSign" and "cnonce", "cnonce" must equal nonce exactly, and
// respSign must equal the Base64 HMAC-SHA256 under signingKey of the body
// without its "respSign" member. The member is cut out of body as a compact
// JSON writer puts it ("respSign":"<value>", no blanks) wherever it stands:
// after another member (with its leading comma), or first in the object
// (with its trailing comma). Logs nothing.
bool isValidAppCastSign(const QVariantMap& reply, const QByteArray& body, const QString& nonce,
                        const QByteArray& signingKey);

// True when path ends with ".exe" (any case) and its version resource's
// "InternalName" is "MelverinQuelpatch.exe" (any case).
bool isQPWExecutable(const QString& path);

// ---- Proxy discovery (MvQuillarySvcUtilProxy.cpp)

// The proxy that the proxy configuration prescribes for url (ProxyDiscovery:
// environment variables, desktop proxy settings, PAC script, WPAD). While the
// calling thread acts as a user (AsUser), that is the user's own
// configuration: the discovery program (proxyDiscoveryProgram) runs as the
// user in the user's session environment (proxyListForUrlAsUser); otherwise
// the service's own, read in this process. True with host and port when a
// proxy serves it; false when the URL is reached directly or nothing was found.
bool detectProxyForUrl(const QString& url, QString& host, int& port);
// The suite's proxy-discovery program: the service program's folder and
// "MvQuillaryProxyDiscovery".
QString proxyDiscoveryProgram();
// Runs the discovery program for url as user in the user's active session
// (signature and signer checked as for createProcessAsUser; killed after
// 60 s) and returns its list text (ProxyDiscovery::proxyListForUrl's form).
// False, logged, when it cannot run or gives no answer.
bool proxyListForUrlAsUser(const QString& user, const QString& url, QString& list);
// The first usable entry of a proxy list ("host:port" or "scheme=host:port"
// entries joined by ";"; an IPv6 host in brackets, "[fd00::1]:3128", gives
// the address without them): a plain entry always serves; a scheme entry
// serves when the upper-cased url contains the upper-cased scheme. The port
// is 0 when it is not a number. False when no entry serves.
bool parseProxyList(const QString& url, const QString& list, QString& host, int& port);
// Logs "logCurrentUserName: current user is <name>" at TRACE with the account
// whose file identity the calling thread has (the impersonated user under AsUser).
void logCurrentUserName();

// ---- System state and small helpers (MvQuillarySvcUtilSystem.cpp, MvQuillarySvcUtilText.cpp)

// True when a restart is pending: the registry key HKLM (64-bit view)
// "SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired"
// exists, or the Debian marker file <root>/run/reboot-required exists.
bool isRebootPending();
// The version-resource string name of the file, from the first translation
// whose string table holds it; false when there is none.
bool getFileVersionInfo(const QString& filePath, const QString& name, QString& value);
// The current local date and time in locale's long date and short time
// formats, with abbreviated day and month names ("Fri, Dec 18, 2026 9:41 AM").
QString getLocalizedDateTime(const QString& localeName);
// The JSON document re-serialised compactly; empty when it does not parse.
QByteArray formatJson(const QByteArray& json);
// The service's data folder: <common application data>/Melverin/SDS/ (not created).
QString getDataPath();
// The one parser of client identifiers ("<appId>:<userId>"), used by every
// part of the service: appId is the text before the first ":", userId all of
// the text after it (a login name holds no ":", so an identifier with a
// second ":" names a user id that matches no account). False without ":":
// appId is then the whole text and userId empty.
bool splitClientId(const QString& clientId, QString& appId, QString& userId);
// The appId of splitClientId.
QString getAppIdFromClientId(const QString& clientId);
// The userId of splitClientId: the text after the first ":"; empty without ":".
QString getUserIdFromClientId(const QString& clientId);
// True when two user ids ("DOMAIN-login") name the same account: the domain
// (a host name, the text before the first "-") is compared without regard to
// case, the login name exactly, as account names are case-sensitive. Ids
// without "-" are compared exactly.
bool sameUserId(const QString& a, const QString& b);
// True when two client identifiers name the same client: appIds compared
// without regard to case, user ids as sameUserId.
bool sameClientId(const QString& a, const QString& b);
// The user id of a client identifier with its first "-" replaced by "\".
QString getNativeUserName(const QString& clientId);
// The map's value under key as lower-case text; empty when absent.
QString getLowerCaseValue(const QVariantMap& map, const QString& key);
// True when getLowerCaseValue(map, key) equals expected without regard to case.
bool isValueEqual(const QVariantMap& map, const QString& key, const QString& expected);

}  // namespace MvQuillarySvcUtil
