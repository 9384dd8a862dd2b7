#pragma once

#include "msi/MsiProductRecord.h"
#include "msi/MsiTypes.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QStringList>

class MsiPatchFile;
class MsiUiReporter;

#include <cstdint>
#include <functional>
#include <QString>

// The installing side of the installer layer: puts a package's product on
// the machine and takes it off again.
//
// Install opens an installer session on the package (MsiSession), sets the
// given properties and walks its InstallExecuteSequence (MsiExecuteActions:
// the costing, property and directory actions, launch conditions, searches,
// related products, restarts; a false launch condition, a type-19 error
// action, a package's own code or an action this installer does not carry
// out end the install with InstallFailure and the package's message or the
// action's name before anything is written). Then, as the sequence asked,
// for every component whose feature is to be installed locally
// (MsiInstallComponents):
//  - makes its CreateFolder folders (MsiFileInstaller);
//  - extracts its files from the package's embedded cabinets
//    (MsiCabinetStaging) into a private staging folder beside the product
//    store (MsiStagingFolder) and moves each to the directory the session
//    resolved (KnownFolders::fromWindowsPath), replacing an older file
//    atomically; folders are made and files placed relative to open
//    folders, never through a link (MsiFilePlacer); a file name that is not
//    a single plain name fails;
//  - writes its Registry rows (MsiRegistryWriter; formatted with the
//    session's formatter, so [#File] and [$Component] are the installed
//    places as Windows paths; typed by the installer's value prefixes "#",
//    "#x", "#%" and "[~]" separators) into the registry layer (HKCR as
//    HKLM\SOFTWARE\Classes, -1 as HKLM when ALLUSERS is set and as HKCU
//    otherwise, HKEY_USERS rows skipped; 64-bit components in the 64-bit
//    view);
//  - writes its shortcuts as desktop entries (MsiShortcutWriter; target,
//    arguments and working folder formatted the same way, the target
//    mapped to its Linux path);
// and records the product in the store (MsiProductRecord,
// MsiProductStoreWriter): a cached copy of the package without its
// cabinets (MsiCachedPackage) as LocalPackage, InstallLocation (the
// INSTALLDIR target path), InstallSource (the session's SourceDir: the
// folder the package file lies in, unless the given properties name
// another, as an installer of a copy does; a patch keeps the product's
// own), PackageName, PackageCode and PackageSha256 of the package there
// (OriginalDatabase, when given, names it; MsiProductRecord::sourceOf), from
// which a repair or patch reads the cabinets its package lacks
// (SourceAbsent when it is gone or another package), product information,
// Feature.<name> (3 local, 2 absent) and what it wrote, so
// MsiSession::openProduct then opens it as installed.
// Products the package replaces (RemoveExistingProducts) are taken off once
// the new one is recorded; when one cannot be, the install is taken back
// (unless its Upgrade row ignores the failure). A failure takes back the
// files and values written so far (MsiWrittenChanges, MsiRollback). A
// sequence that asked for a restart (ScheduleReboot, ForceReboot,
// REBOOT=Force; or the removal of a product it replaces asked for one)
// ends with RestartRequired, or RestartStarted when the restart may be
// started (not suppressed by REBOOT=ReallySuppress, nor for ScheduleReboot
// by REBOOT=Suppress) and the restart starter (setRestartStarter) started it.
//
// Every change of the machine is recorded in the transaction's rollback
// journal (MsiInstallJournal) before it is made, so an installer killed at
// any step leaves nothing the next one cannot settle: every transaction
// (and settleInterrupted) first rolls back, or clears, what an interrupted
// one left (MsiInterruptedTransactions), takes off the older versions an
// upgrade that had gone through did not reach, and removes package copies
// no product names.
//
// Every install and removal that reaches a product (also a failed one)
// ends with the event EndOfTransactionEvent (MsiTransactionEnd) of the
// provider "MsiInstaller" in the event log's "Application" channel
// (EventLog), its data the product code and the installing process's id;
// the service's watcher harvests the installed products on it. A refused
// second install and an unknown product write none.
//
// Both report to the external UI handler (MsiExternalUi) as they go:
// InstallStart, CommonData (language, cancel button shown), a Progress
// reset with the total ticks (a byte of each file, one a registry row),
// ActionStart for InstallFiles, WriteRegistryValues and PublishProduct
// (RemoveFiles for a removal), ActionData for every file and value, a
// Progress step after each, an Error prompt (abort, retry, ignore: error
// 1310) for a file that cannot be written, and at the end an Error with
// the failure (a refusal's own message, once), Info "Product: <name> --
// Installation completed successfully." (or "... operation failed.") and
// InstallEnd. A Cancel answer to any of them stops the transaction at its
// next step: what it wrote is taken away and the files and values it
// replaced or removed are put back, and the result is UserExit. A failure
// rolls back the same way.
//
// Remove walks the same sequence of the product's cached package with
// REMOVE=ALL (when the cached package can be opened; without it the record
// alone guides the removal), then takes away what install recorded for the
// product (MsiRecordedRemoval) - its files, registry values and the folders
// it made, when empty - except what belongs to a component another
// installed product also holds, and then forgets the product.
class MsiInstaller {
public:
    // Installer results besides MsiResult's.
    static constexpr uint32_t InstallFailure = 1603;
    static constexpr uint32_t PackageOpenFailed = 1619;
    static constexpr uint32_t AlreadyInstalled = 1638;
    static constexpr uint32_t AnotherInstallRunning = 1618;
    static constexpr uint32_t UserExit = 1602;
    static constexpr uint32_t PatchOpenFailed = 1636;
    static constexpr uint32_t PatchTargetNotFound = 1642;
    static constexpr uint32_t UnknownPatch = 1647;
    static constexpr uint32_t TransformFailed = 1624;
    // The install needs file bytes from the product's source package, which
    // is gone or is another package.
    static constexpr uint32_t SourceAbsent = 1612;
    // Success with a restart: required (ScheduleReboot, ForceReboot with the
    // restart suppressed) or started (see setRestartStarter).
    static constexpr uint32_t RestartRequired = 3010;
    static constexpr uint32_t RestartStarted = 1641;
    // True for the results of a transaction that went through: Success,
    // RestartRequired and RestartStarted.
    static bool succeeded(uint32_t result)
    {
        return result == MsiResult::Success || result == RestartRequired || result == RestartStarted;
    }
    // One install or removal runs at a time on the machine: each owns the
    // named mutex mutexName (MsiTransactionLock) while it runs and gives it
    // back on every way out. A call that cannot own it within the time-out
    // (setMutexTimeout; default defaultMutexTimeoutMs) returns
    // AnotherInstallRunning without changing anything.
    static constexpr char mutexName[] = "Global\\_MSIExecute";
    static constexpr std::int64_t defaultMutexTimeoutMs = 10 * 60 * 1000;
    // Process-wide and thread-safe; a negative value restores the default.
    static void setMutexTimeout(std::int64_t milliseconds);
    // Starts a restart of the machine when a transaction asks for one that
    // may be started; true when it was started. None is set at first, so a
    // process that sets none never restarts the machine (its transactions
    // end with RestartRequired). Process-wide and thread-safe; an empty
    // function removes it.
    static void setRestartStarter(const std::function<bool()>& starter);

    // What settling interrupted transactions did (MsiInterruptedTransactions).
    struct Settled {
        QStringList rolledBack;  // product codes
        QStringList finished;    // product codes of those that had gone through
        QStringList replaced;    // older versions taken off for upgrades of those
        QStringList unsettled;   // what could not be settled, with why
        int removedPackages = 0;
    };
    // Settles what killed transactions left, as every transaction does
    // first, under the installer mutex. Success, AnotherInstallRunning past
    // the mutex time-out, InstallFailure when the store cannot be opened.
    static uint32_t settleInterrupted(Settled* settled = nullptr);
    // The event that ends an installer transaction.
    static constexpr int EndOfTransactionEvent = 1042;

    // Success, PackageOpenFailed for a package that cannot be opened,
    // AlreadyInstalled when another version of its product is in the store
    // (the same version is repaired: written again, with what the earlier
    // install wrote and this one does not taken away), UserExit when the
    // UI handler cancelled, InstallFailure (with *error) for anything else.
    static uint32_t installPackage(const QString& package, const QMap<QString, QString>& properties,
                                   QString* error = nullptr);
    // installPackage with the transforms of the property TRANSFORMS applied
    // first, in order, to a private copy of the package in the product
    // store (MsiPackageCopy; the copy is installed, and cached as the
    // product's package):
    // ";"-separated items, each a transform file (a path as given, or after
    // "|"; "@name" lies in the package's folder) or ":name", a transform the
    // package holds as a sub-storage. TransformFailed (1624) when one is
    // missing or cannot be applied, nothing installed. Without TRANSFORMS
    // (or an empty one) the same as installPackage.
    static uint32_t installTransformed(const QString& package, const QMap<QString, QString>& properties,
                                       QString* error = nullptr);
    // Success, MsiResult::UnknownProduct, UserExit when the UI handler
    // cancelled, InstallFailure (with *error) when something could not be
    // removed (the product then stays in the store, everything put back).
    static uint32_t removeProduct(const QString& productCode, QString* error = nullptr);
    // The same with properties for the removal's session (REBOOT, or what
    // its sequence's conditions read); REMOVE is ALL whatever they say.
    static uint32_t removeProduct(const QString& productCode, const QMap<QString, QString>& properties, QString* error = nullptr);

    // Applies a patch (.msp, MsiPatchFile): the patch is opened as the
    // database library opens patches (its storage class the patch class;
    // summary Template = its target product codes, LastAuthor = its
    // transforms ":<storage>;...", RevisionNumber = its patch code). For the first installed target with
    // a transform meant for it (the transform's RevisionNumber starts with
    // the product code), the product's original package is copied, the
    // patches already applied and then this one are applied to the copy,
    // and the copy is installed over the product as a repair, cabinets the
    // package lacks taken from the patches. The store then records
    // "OriginalPackage", "Patches" (codes, ';') and "Patch.<code>" (its
    // cached copy). PatchOpenFailed for a file that is no patch,
    // PatchTargetNotFound when no target is installed or none has a
    // transform; else as installPackage.
    static uint32_t applyPatch(const QString& patch, const QMap<QString, QString>& properties, QString* error = nullptr);
    // Takes a patch off: the product is installed again from its original
    // package with the other patches. UnknownProduct, UnknownPatch.
    static uint32_t removePatch(const QString& productCode, const QString& patchCode, QString* error = nullptr);

private:
    // The product store folder of one transaction, opened from the top once
    // (when first needed) and handed to every step that works in the store.
    struct Store;
    struct InstallOptions {
        bool patched = false;               // a patched copy: any version goes over the installed one
        QStringList cabinetSources;         // patches whose streams hold cabinets the package lacks
        QList<QPair<QString, QString>> extraValues;  // more values for the store
        QStringList keepPackages;           // cached files a repair must not drop
    };
    static uint32_t patchProduct(const QString& product, const MsiPatchFile* newPatch, const QString& newPatchPath, const QString& dropCode,
                                 const QMap<QString, QString>& properties, QString* error);
    static Settled settle(Store& store);
    // *startRestart: the result is RestartRequired and the restart may be started.
    static uint32_t install(const QString& package, const QMap<QString, QString>& properties, QString& productCode,
                            QString& productName, MsiUiReporter& ui, QString* error, bool* reinstalling,
                            const InstallOptions& options, Store& store, bool* startRestart = nullptr);
    // kept: what the product replacing this one wrote in its places (stays).
    static uint32_t remove(const QString& productCode, QString& productName, MsiUiReporter& ui, QString* error, Store& store,
                           const MsiProductRecord::Kept* kept = nullptr, bool* startRestart = nullptr,
                           const QMap<QString, QString>& properties = QMap<QString, QString>());
};
