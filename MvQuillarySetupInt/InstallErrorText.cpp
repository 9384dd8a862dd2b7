#include "InstallErrorText.h"

#include <QCoreApplication>

namespace {

struct Entry {
    std::uint32_t code;
    const char* text;
};

const Entry kTexts[] = {
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {5, "Access is denied.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {13, "The data is invalid.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {577, "Windows cannot verify the digital signature for this file. A recent hardware or software change might have "
          "installed a file that is signed incorrectly or damaged, or that might be malicious software from an unknown "
          "source.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1602, "User cancelled installation.\r\n"},
    {1603, "Fatal error during installation.\r\n"},
    {1605, "This action is only valid for products that are currently installed.\r\n"},
    {1618, "Another installation is already in progress. Complete that installation before proceeding with this install.\r\n"},
    {1619, "This installation package could not be opened. Verify that the package exists and that you can access it, or "
           "contact the application vendor to verify that this is a valid Windows Installer package.\r\n"},
    {1620, "This installation package could not be opened. Contact the application vendor to verify that this is a valid "
           "Windows Installer package.\r\n"},
    {1635, "This update package could not be opened. Verify that the update package exists and that you can access it, or "
           "contact the application vendor to verify that this is a valid Windows Installer update package.\r\n"},
    {1636, "This update package could not be opened. Contact the application vendor to verify that this is a valid "
           "Windows Installer update package.\r\n"},
    {1638, "Another version of this product is already installed. Installation of this version cannot continue.\r\n"},
    {1639, "Invalid command line argument. Consult the Windows Installer SDK for detailed command line help.\r\n"},
    {1641, "The requested operation completed successfully. The system will be restarted so the changes can take effect.\r\n"},
    {3010, "The requested operation is successful. Changes will not be effective until the system is rebooted.\r\n"},
    {0x800B0100u, "No signature was present in the subject.\r\n"},
    {0x800B0101u, "A required certificate is not within its validity period when verifying against the current system "
                  "clock or the timestamp in the signed file.\r\n"},
    {0x800B0109u, "A certificate chain processed, but terminated in a root certificate which is not trusted by the trust "
                  "provider.\r\n"},
    {0x800B010Au, "A certificate chain could not be built to a trusted root authority.\r\n"},
    {0x80096010u, "The digital signature of the object did not verify.\r\n"},
    {0x80092004u, "Cannot find object or property.\r\n"},
    {0x80092009u, "Cannot find the requested object.\r\n"},
};

}  // namespace

QString InstallErrorText::systemText(std::uint32_t code) {
    for (const Entry& entry : kTexts)
        if (entry.code == code) return QString::fromLatin1(entry.text);
    return QString();
}

QString InstallErrorText::forCode(std::uint32_t code) {
    const QString text = systemText(code);
    if (!text.isEmpty()) return text;
    return QCoreApplication::translate("Install", "Installation encountered an unexpected error. Error Code: (%1)").arg(code);
}
