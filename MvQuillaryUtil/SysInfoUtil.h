#pragma once

#include <QString>

// Describes the machine and the user for the reports sent to the vendor's
// services. Static functions without state; nothing fails loudly: missing
// information gives the documented fixed texts or empty text.
class SysInfoUtil {
public:
    // The operating system's display name, built the way the reports expect:
    // the distribution's name (PRETTY_NAME of os-release, else NAME and
    // VERSION, else the kernel's name), " (build " and the kernel version
    // (major.minor.patch), ")" and, on 64-bit or 32-bit x86 machines,
    // ", 64-bit" or ", 32-bit". For example
    //   Debian GNU/Linux 12 (bookworm) (build 6.1.0), 64-bit
    // "Unknown operating system" when the kernel cannot be asked (uname fails).
    static QString getOsName();
    // The kernel version as <major>.<minor>.<patch> ("6.1.0");
    // "Unknown operating system" when the kernel cannot be asked.
    static QString getOsVersion();
    // Always "Win": the platform name the vendor's services know the suite by.
    static QString getPlatform();
    // The processor's description (cpuinfo's model name); empty when unknown.
    static QString getProcessorFamily();
    // "32-bit" on x86, "64-bit" on x86-64 and IA-64, else "Unknown processor".
    static QString getSystemType();
    // The fully qualified host name.
    static QString getComputerName();
    // The administrator's description of the machine (PRETTY_HOSTNAME of
    // machine-info); empty when none is set.
    static QString getComputerDescription();
    // The calling account as DOMAIN\user (the domain is the short host name);
    // unlike MvQuillaryUtil::getUserName the backslash is kept. Empty on failure.
    static QString getUserName();
    // The user's locale as a language tag, such as "en-US".
    static QString getUserLocaleName();
};
