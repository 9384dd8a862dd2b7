#pragma once

#include <QString>

// Unpacks a product's self-extracting archive (RAR, also zip, 7z and tar,
// plain or behind an executable stub) into a folder, for the install program
// and the install proxy. No state: every member is static.
class ExtractHelper {
public:
    // Unpacks archive into destination (an empty destination is replaced by
    // getExtractPath(archive)) and returns the destination, whatever happened:
    // callers that only check the expected files afterwards keep working.
    // Failures are logged at ERROR; use the other form to see them.
    static QString extract(const QString& archive, const QString& destination);

    // The same, reporting the outcome: true when every entry was written.
    // extractedTo (when given) receives the folder used, error (when given) a
    // text naming the first failure. The folder is opened, and what is
    // missing of it made, one step at a time without following a link; it is
    // refused (nothing unpacked, the result is false) when it is a link, or
    // belongs to an account other than the caller's and root, or other
    // accounts may write it. The default folder is emptied first (nothing
    // left over or planted there is used); in a given destination, existing
    // files are overwritten. Entries are written relative to the folder
    // opened, whatever its path names while the unpacking runs. Nothing
    // is ever written outside the folder: an entry whose name is absolute or
    // climbs out with "..", and a link that points out of the folder, are
    // refused (not written; the result is false), the other entries are
    // still extracted. A damaged or truncated archive stops at the damage.
    static bool extract(const QString& archive, const QString& destination, QString* extractedTo, QString* error);

    // The same, reading the archive from fd (from its start, whatever the
    // descriptor's position, which moves; fd stays open) instead of opening
    // archive again: what is unpacked is the file the caller opened and
    // checked, even when its path names another file by now. archive gives
    // the default folder's name and the messages only.
    static bool extractFrom(int fd, const QString& archive, const QString& destination, QString* extractedTo,
                            QString* error);

    // The default folder: "%SystemDrive%\Melverin\<base name>\" on the system
    // drive place (KnownFolders), with a trailing "/"; a base name ending in
    // "_Setup" (any case) loses that ending (Product_2016_Setup.exe gives
    // .../Melverin/Product_2016/).
    static QString getExtractPath(const QString& archive);
};
