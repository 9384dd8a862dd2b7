#pragma once

#include <QMap>
#include <QString>

// What the machine and the calling user look like: the operating system,
// the processor, the host's names and the user's locale. Files that describe
// the machine are read below the root first (<root>/etc/os-release), so a
// test can lay out a machine of its own. Nothing here fails: missing
// information gives empty texts or Architecture::Unknown.
class SystemInfo {
public:
    enum class Architecture { X86, X64, IA64, Arm, Arm64, Unknown };

    // Fields of os-release (NAME, VERSION, VERSION_ID, PRETTY_NAME, ID, ...),
    // quotes and escapes removed. Read from <root>/etc/os-release when it
    // exists, else /etc/os-release, else /usr/lib/os-release; empty when none.
    static QMap<QString, QString> osRelease();
    // The path osRelease() reads (the first that exists); empty when none.
    static QString osReleasePath();

    // uname: system name ("Linux"), release ("6.1.0-18-amd64"), machine ("x86_64").
    // Empty when uname fails.
    static QString kernelName();
    static QString kernelRelease();
    static QString machine();
    // The leading numbers of the kernel release as major.minor.patch
    // ("6.1.0-18-amd64" gives "6.1.0"; missing parts are 0); empty when unknown.
    static QString kernelVersion();

    // The processor architecture of the machine (uname machine).
    static Architecture architecture();
    static Architecture architectureOf(const QString& unameMachine);

    // The processor's description: "model name" of the first processor in
    // cpuinfo (<root>/proc/cpuinfo when it exists, else /proc/cpuinfo), or its
    // "Processor" / "cpu model" / "cpu" line on machines without one; empty when unknown.
    static QString processorDescription();

    // The fully qualified host name (canonical name of the host name), or the
    // host name when it does not resolve; empty when gethostname fails.
    static QString fullyQualifiedHostName();
    // The short host name (up to the first ".").
    static QString shortHostName();
    // The administrator's description of the machine: PRETTY_HOSTNAME from
    // <root>/etc/machine-info; empty when that file or the key is absent.
    static QString computerDescription();

    // The user's locale as a language tag ("de-DE") from LC_ALL, else
    // LC_MESSAGES, else LANG (the first that is set and not empty); the
    // locales "C" and "POSIX" and an unset environment give "en-US".
    static QString userLocaleName();
    // The tag of one POSIX locale name: "pt_BR.UTF-8@x" gives "pt-BR"; "C",
    // "POSIX" and empty give "en-US".
    static QString localeTagOf(const QString& posixLocale);

    // Parses "KEY=value" lines as os-release and machine-info are written:
    // comments and blank lines skipped, single or double quotes removed,
    // backslash escapes inside double quotes resolved.
    static QMap<QString, QString> parseEnvironmentFile(const QByteArray& text);
};
