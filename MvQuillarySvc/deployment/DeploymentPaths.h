#pragma once

#include <QString>
#include <QStringList>

// The places of one deployment image, derived once from its deployment INI
// (section "SETUP"). Folders use native separators. Names inside the image
// are matched without regard to case, as the Windows tools that make images
// see them. The image's updates folder is one folder, "Updates" found
// without regard to case (an existing "updates" serves): it holds the
// updates INI, the downloads and the service's settings file.
struct DeploymentPaths {
    QString deploymentIni;       // absolute path of the deployment INI
    QString folder;              // the folder that holds it
    QString deploymentName;      // SETUP / DEPLOYMENT_NAME
    QString adminImageLocation;  // SETUP / ADMIN_IMAGE_LOCATION as a local path
    bool x86 = false;            // SETUP / DEPLOYMENT_PLATFORM is "x86" (any case)
    QString updatesIni;          // <updates folder>/updates_x86.ini or updates_x64.ini
    QString script;              // canonical path of the script; empty when it does not exist
    QString downloadFolder;      // the updates folder

    // Reads the deployment INI (a missing file or key reads as empty) and
    // derives the places: the script is folder/../SMS_SCCM scripts/ followed
    // by the deployment name and "_SCCM.txt".
    static DeploymentPaths fromIni(const QString& deploymentIniPath);

    // The image's updates folder in the deployment folder (with "/"): an
    // existing "Updates" entry, else one equal to it ignoring case, else
    // folder/Updates.
    static QString updatesFolderOf(const QString& folder);

    // base followed by the components, each matched against the existing
    // entries of the folder before it: an exact name first, else the first
    // entry (in name order) equal to it ignoring case, else the name as given.
    static QString resolveIgnoringCase(const QString& base, const QStringList& components);

    // The admin image location as a path of this machine: a Windows path
    // (drive letter or UNC) goes through KnownFolders::fromWindowsPath and
    // keeps a trailing separator when it had one; anything else is unchanged.
    static QString localAdminImageLocation(const QString& value);
};
