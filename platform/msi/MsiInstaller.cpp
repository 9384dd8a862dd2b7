#include "msi/MsiInstaller.h"

#include "files/DirectoryHandle.h"
#include "files/DirectoryTree.h"
#include "msi/MsiCabinetStaging.h"
#include "msi/MsiCachedPackage.h"
#include "msi/MsiSharedDatabases.h"
#include "msi/MsiExecuteActions.h"
#include "msi/MsiFileInstaller.h"
#include "msi/MsiFilePlacer.h"
#include "msi/MsiInstallComponents.h"
#include "msi/MsiInstallJournal.h"
#include "msi/MsiInstallStep.h"
#include "msi/MsiInterruptedTransactions.h"
#include "msi/MsiPackageCopy.h"
#include "msi/MsiPatchFile.h"
#include "msi/MsiProductRecord.h"
#include "msi/MsiProductStore.h"
#include "msi/MsiProductStoreWriter.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiRecord.h"
#include "msi/MsiRecordedRemoval.h"
#include "msi/MsiRegistryWriter.h"
#include "msi/MsiRollback.h"
#include "msi/MsiSession.h"
#include "msi/MsiShortcutWriter.h"
#include "msi/MsiStagingFolder.h"
#include "msi/MsiStoreFolder.h"
#include "msi/MsiTransactionEnd.h"
#include "msi/MsiTransactionLock.h"
#include "msi/MsiUiReporter.h"
#include "msi/MsiWrittenChanges.h"

#include <QFileInfo>
#include <QSet>

#include <memory>

namespace {

struct SessionCloser {
    MsiHandle session = 0;
    MsiHandle db = 0;
    ~SessionCloser()
    {
        if (db) MsiRecord::closeHandle(db);
        if (session) MsiSession::close(session);
    }
};

}  // namespace

struct MsiInstaller::Store {
    DirectoryHandle folder;
    QString why;  // why it could not be opened
    bool opened = false;
    // The store folder, opened on the first call; invalid (with why) when it
    // cannot be.
    const DirectoryHandle& open()
    {
        if (!opened) folder = MsiStoreFolder::openStore(&why);
        opened = true;
        return folder;
    }
};

MsiInstaller::Settled MsiInstaller::settle(Store& store)
{
    Settled settled;
    const DirectoryHandle& folder = store.open();
    if (!folder.isValid()) return settled;
    const MsiInterruptedTransactions::Outcome outcome = MsiInterruptedTransactions::settle(folder);
    settled.rolledBack = outcome.rolledBack;
    settled.finished = outcome.finished;
    settled.unsettled = outcome.unsettled + outcome.notPutBack;
    settled.removedPackages = outcome.removedPackages;
    // An upgrade that went through but was killed before the older versions
    // were taken off: they go now, as the upgrade would have taken them off
    // (what the new product wrote in their places stays).
    for (const MsiInterruptedTransactions::Outcome::Replacement& r : outcome.replacements) {
        const MsiProductRecord::Kept kept = MsiProductRecord::keptOf(r.productCode);
        QStringList failures;
        for (const QString& old : r.replaced) {
            if (MsiProductStore::queryProductState(old) != 5) continue;
            MsiUiReporter quiet{MsiExternalUi::Setting{}};
            QString oldName, why;
            const uint32_t removed = remove(old, oldName, quiet, &why, store, &kept);
            MsiTransactionEnd::logEvent(old);
            if (succeeded(removed)) settled.replaced << old;
            else failures << old + QLatin1String(": ") + why;
        }
        int err = 0;
        if (failures.isEmpty()) {
            DirectoryTree::removeEntry(folder, r.staging, err);
        } else {
            folder.rename(r.staging, QLatin1String("unsettled-") + r.staging, err);
            settled.unsettled << r.staging + QLatin1String(": the products it replaces cannot be removed: ") + failures.join(QLatin1String("; "));
        }
    }
    return settled;
}

uint32_t MsiInstaller::settleInterrupted(Settled* settled)
{
    MsiTransactionLock lock;
    if (!lock.take()) return AnotherInstallRunning;
    Store store;
    const Settled s = lock.outermost() ? settle(store) : Settled();
    if (settled) *settled = s;
    if (!store.folder.isValid() && lock.outermost()) return InstallFailure;
    return MsiResult::Success;
}

uint32_t MsiInstaller::installPackage(const QString& package, const QMap<QString, QString>& properties, QString* error)
{
    MsiTransactionLock lock;
    if (!lock.take()) return MsiInstallStep::fail(error, QStringLiteral("another installation is running"), AnotherInstallRunning);
    MsiUiReporter ui;
    QString productCode, productName, why;
    bool reinstall = false, restart = false;
    Store store;
    if (lock.outermost()) settle(store);
    uint32_t result = install(package, properties, productCode, productName, ui, &why, &reinstall, InstallOptions(), store, &restart);
    if (error) *error = why;
    if (productCode.isEmpty() || result == AlreadyInstalled) return MsiTransactionEnd::withRestart(result, restart);
    return MsiTransactionEnd::finish(ui, reinstall ? QStringLiteral("Configuration") : QStringLiteral("Installation"), productCode, productName,
                                     result, why, restart);
}

uint32_t MsiInstaller::installTransformed(const QString& package, const QMap<QString, QString>& properties, QString* error)
{
    const QString transforms = properties.value(QStringLiteral("TRANSFORMS")).trimmed();
    if (transforms.isEmpty()) return installPackage(package, properties, error);
    MsiTransactionLock lock;
    if (!lock.take()) return MsiInstallStep::fail(error, QStringLiteral("another installation is running"), AnotherInstallRunning);
    Store store;
    if (lock.outermost()) settle(store);
    const DirectoryHandle& storeFolder = store.open();
    MsiStagingFolder staging;
    if (!staging.make(storeFolder, store.why, error)) return InstallFailure;
    QString copy;
    const uint32_t made = MsiPackageCopy::transformed(package, transforms, staging.folder(), copy, error);
    if (made != MsiResult::Success) return made;
    MsiUiReporter ui;
    QString productCode, productName, why;
    bool reinstall = false, restart = false;
    // The copy's source is the package's own folder, and the package there
    // what a repair reads the files from.
    QMap<QString, QString> withSource = properties;
    if (!withSource.contains(QStringLiteral("SourceDir"))) withSource.insert(QStringLiteral("SourceDir"), QFileInfo(package).absolutePath() + QLatin1Char('/'));
    if (!withSource.contains(QStringLiteral("OriginalDatabase"))) withSource.insert(QStringLiteral("OriginalDatabase"), QFileInfo(package).absoluteFilePath());
    const uint32_t result = install(copy, withSource, productCode, productName, ui, &why, &reinstall, InstallOptions(), store, &restart);
    if (error) *error = why;
    if (productCode.isEmpty() || result == AlreadyInstalled) return MsiTransactionEnd::withRestart(result, restart);
    return MsiTransactionEnd::finish(ui, reinstall ? QStringLiteral("Configuration") : QStringLiteral("Installation"), productCode, productName,
                                     result, why, restart);
}

uint32_t MsiInstaller::removeProduct(const QString& productCode, QString* error) { return removeProduct(productCode, {}, error); }

uint32_t MsiInstaller::removeProduct(const QString& productCode, const QMap<QString, QString>& properties, QString* error)
{
    MsiTransactionLock lock;
    if (!lock.take()) return MsiInstallStep::fail(error, QStringLiteral("another installation is running"), AnotherInstallRunning);
    MsiUiReporter ui;
    QString productName, why;
    Store store;
    if (lock.outermost()) settle(store);
    bool restart = false;
    const uint32_t result = remove(productCode, productName, ui, &why, store, nullptr, &restart, properties);
    if (error) *error = why;
    if (result == MsiResult::UnknownProduct) return MsiTransactionEnd::withRestart(result, restart);
    return MsiTransactionEnd::finish(ui, QStringLiteral("Removal"), productCode.trimmed().toUpper(), productName, result, why, restart);
}

void MsiInstaller::setMutexTimeout(std::int64_t milliseconds) { MsiTransactionLock::setTimeout(milliseconds); }

void MsiInstaller::setRestartStarter(const std::function<bool()>& starter) { MsiTransactionEnd::setRestartStarter(starter); }

uint32_t MsiInstaller::install(const QString& package, const QMap<QString, QString>& properties, QString& productCode,
                               QString& productName, MsiUiReporter& ui, QString* error, bool* reinstalling,
                               const InstallOptions& options, Store& store, bool* startRestart)
{
    // The package is opened once; its cached copy (the package without its
    // cabinets) is made from that open file while the install reads it
    // (MsiCachedPackage).
    MsiCachedPackage cache;
    if (!cache.open(package)) return MsiInstallStep::fail(error, QStringLiteral("cannot open the package %1").arg(package), PackageOpenFailed);
    const QString opened = cache.opened();
    // The store is opened once for the whole transaction: the cached copy
    // and the staging folder are made in this one open folder, and the
    // record is written while it is held.
    const DirectoryHandle& storeFolder = store.open();
    SessionCloser handles;
    // The setup that runs this install may hold a reading of this very file,
    // unchanged (MsiSharedDatabases): the session reads that one, when no
    // other account can change the file.
    const MsiHandle shared = cache.onlyOurs() ? MsiSharedDatabases::find(FileIdentity::of(cache.info()), opened) : 0;
    const uint32_t sessionOpened = MsiSession::openPackage(shared ? MsiDatabase::handleName(shared) : opened, handles.session);
    if (shared) MsiRecord::closeHandle(shared);
    if (sessionOpened != MsiResult::Success)
        return MsiInstallStep::fail(error, QStringLiteral("cannot open the package %1").arg(package), PackageOpenFailed);
    // The session opened the package through /proc: its source is still the
    // folder the package lies in, unless the caller names another.
    if (!properties.contains(QStringLiteral("SourceDir")))
        MsiSession::setProperty(handles.session, QStringLiteral("SourceDir"), QFileInfo(package).absolutePath() + QLatin1Char('/'));
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) MsiSession::setProperty(handles.session, it.key(), it.value());
    productCode = MsiSession::property(handles.session, QStringLiteral("ProductCode")).trimmed().toUpper();
    if (productCode.isEmpty()) return MsiInstallStep::fail(error, QStringLiteral("the package %1 has no product code").arg(package));
    // The same version again is a repair: everything is written again and
    // what the earlier install wrote that this one does not is taken away.
    // Another version under the same product code is refused.
    const bool reinstall = MsiProductStore::queryProductState(productCode) == 5;
    QList<QPair<QString, QString>> earlier;
    if (reinstall) {
        QString version;
        MsiProductStore::getProductInfo(productCode, QStringLiteral("VersionString"), version);
        if (!options.patched && version != MsiSession::property(handles.session, QStringLiteral("ProductVersion")))
            return MsiInstallStep::fail(error, QStringLiteral("another version of the product %1 is installed").arg(productCode), AlreadyInstalled);
        earlier = MsiProductRecord::entriesOf(productCode);
    }
    if (reinstalling) *reinstalling = reinstall;
    productName = MsiSession::property(handles.session, QStringLiteral("ProductName"));
    ui.send(MsiExternalUi::InstallStart, QStringLiteral("1: %1 2: %2").arg(productName, productCode));
    ui.commonData(MsiSession::property(handles.session, QStringLiteral("ProductLanguage")).toInt(), 1252);
    if (ui.cancelled()) return MsiInstallStep::cancelled(error);
    handles.db = MsiSession::activeDatabase(handles.session);
    cache.startCopy(storeFolder, store.why, MsiCabinetStaging::cabinetStreams(handles.db));
    // What the package asks is decided before anything is written: its
    // refusals end the install here, with nothing to take back.
    MsiExecuteActions actions(handles.session, handles.db, ui, MsiExecuteActions::Mode::Install, productCode);
    if (MsiSession::sequence(handles.session, QStringLiteral("InstallExecuteSequence"),
                             [&actions](const MsiSession::Action& a) { return actions.run(a); })
        != MsiResult::Success)
        return MsiInstallStep::fail(error, actions.failure().isEmpty() ? QStringLiteral("the execute sequence of %1 failed").arg(package) : actions.failure());
    if (ui.cancelled()) return MsiInstallStep::cancelled(error);

    const QHash<QString, MsiInstallComponents::Component> components = MsiInstallComponents::read(handles.session, handles.db);
    MsiFileInstaller files(handles.session, handles.db, components);
    if (!files.read(actions.asked(QStringLiteral("InstallFiles")), error)) return InstallFailure;

    MsiStagingFolder staging;
    MsiInstallJournal journal;
    {
        QString why;
        if (!staging.make(storeFolder, store.why, &why) || !journal.begin(staging.folder(), MsiInstallJournal::Kind::Install, productCode, &why))
            return MsiInstallStep::fail(error, why);
    }
    QHash<QString, QString> stagedName;  // file key -> staged name
    MsiProductRecord::Source source = MsiProductRecord::sourceOf(handles.session, handles.db, package, properties, earlier);
    const uint32_t staged = MsiCabinetStaging::stage(handles.db, opened, cache.info(), files.sequences(), options.cabinetSources,
                                                     MsiCabinetStaging::Source{source.earlierPackage, source.earlierPackageCode, source.earlierSha256},
                                                     staging.path(), stagedName, error);
    if (staged != MsiResult::Success) return staged;

    // From here on what is written is taken back on a failure or a cancel:
    // what this install added goes, what it replaced or removed comes back.
    MsiWrittenChanges written;
    MsiRollback rollback(staging.folder(), &journal);
    auto abandon = [&](const QString& why, uint32_t code = InstallFailure) {
        written.undo();
        rollback.restore();
        return MsiInstallStep::fail(error, why, code);
    };
    auto cancelled = [&]() { return abandon(QStringLiteral("the installation was cancelled"), UserExit); };

    // The progress bar: a tick a byte of the files (scaled down when that
    // passes the record's 32-bit fields) and one a registry row.
    const MsiRegistryWriter registry(handles.session, handles.db, actions.asked(QStringLiteral("WriteRegistryValues")));
    const qint64 totalBytes = files.totalBytes();
    const qint64 scale = totalBytes / (qint64(1) << 30) + 1;
    ui.progressReset(totalBytes / scale + registry.rowCount() + 1);
    if (ui.cancelled()) return cancelled();

    // Running programs that use files about to be replaced: the user may
    // close them first, go on, or cancel before anything is written.
    if (!files.askFilesInUse(ui)) return cancelled();
    MsiFilePlacer placer(staging.folder(), &journal, written.folders);
    QString why;
    uint32_t step = files.createFolders(actions.asked(QStringLiteral("CreateFolders")), placer, why);
    if (step == MsiResult::Success) step = files.place(stagedName, placer, rollback, ui, scale, written, why);
    if (step != MsiResult::Success) return abandon(why, step);
    files.holdSharedFolders(written);
    step = registry.write(components, ui, rollback, journal, written, why);
    if (step == MsiResult::Success)
        step = MsiShortcutWriter::write(handles.session, handles.db, actions.asked(QStringLiteral("CreateShortcuts")), components,
                                        files.installedPath(), staging.folder(), placer, rollback, ui, written, why);
    if (step != MsiResult::Success) return abandon(why, step);

    // A repair takes away what the earlier install wrote and this one did not
    // (unless another product holds its component), and keeps its folders and keys.
    QString earlierPackage;
    if (reinstall) {
        for (const auto& kv : earlier)
            if (kv.first.compare(QLatin1String("LocalPackage"), Qt::CaseInsensitive) == 0) earlierPackage = kv.second;
        if (!MsiRecordedRemoval::removeLeftovers(productCode, earlier, written, rollback, why)) return abandon(why);
    }
    MsiFileInstaller::removeAskedFolders(handles.session, handles.db, actions, MsiExecuteActions::Mode::Install,
                                         [&](const QString& c) { return components.contains(c); });

    ui.actionStart(QStringLiteral("PublishProduct"), QStringLiteral("Publishing product information"));
    if (ui.cancelled()) return cancelled();
    const QString cached = cache.wait();
    if (cached.isEmpty()) return abandon(cache.why());
    // Everything the record will cover has its undo on disk before it is
    // written: the record is what tells a later start that this went through
    // (once the products it replaces are gone).
    bool journaled = true;
    for (const MsiExecuteActions::Replaced& old : actions.replacedProducts())
        if (MsiProductStore::queryProductState(old.productCode) == 5) journaled = journaled && journal.replaces(old.productCode);
    if (!journaled || !journal.package(cached) || (journal.holdsPreviousState() && !journal.sync()))
        return abandon(QStringLiteral("cannot write the rollback journal"));
    QSet<QString> ids;
    for (const MsiInstallComponents::Component& c : components) ids.insert(c.id);
    if (!source.kept) source.sha256 = cache.digest();
    const QList<QPair<QString, QString>> values =
        MsiProductRecord::of(handles.session, handles.db, package, cached, source, options.extraValues, ids, written);
    const auto unrecord = [&] {
        if (reinstall) {
            MsiProductStoreWriter::recordProduct(storeFolder, productCode, earlier);
        } else {
            MsiProductStoreWriter::forgetProduct(storeFolder, productCode);
        }
    };
    QString recordWhy;
    if (!MsiProductStoreWriter::recordProduct(storeFolder, productCode, values, &recordWhy)) {
        unrecord();
        return abandon(recordWhy);
    }
    // The products this one replaces go once it is recorded (what it wrote
    // in their places stays); when one cannot go, this install is taken back.
    if (!actions.replacedProducts().isEmpty()) {
        ui.actionStart(QStringLiteral("RemoveExistingProducts"), QStringLiteral("Removing applications"));
        const MsiProductRecord::Kept kept = written.kept();
        for (const MsiExecuteActions::Replaced& old : actions.replacedProducts()) {
            if (MsiProductStore::queryProductState(old.productCode) != 5) continue;
            MsiUiReporter quiet{MsiExternalUi::Setting{}};
            QString oldName, oldWhy;
            const uint32_t removed = remove(old.productCode, oldName, quiet, &oldWhy, store, &kept);
            MsiTransactionEnd::logEvent(old.productCode);
            // A restart the removal asks for is this install's to ask for,
            // as its own REBOOT allows.
            if (removed == RestartRequired) actions.scheduleRestart();
            if (succeeded(removed) || old.ignoreFailure) continue;
            unrecord();
            return abandon(QStringLiteral("the product %1, which this one replaces, cannot be removed: %2").arg(old.productCode, oldWhy));
        }
    }
    cache.keep();
    if (!earlierPackage.isEmpty() && earlierPackage != cached && !options.keepPackages.contains(earlierPackage))
        MsiProductStoreWriter::dropCachedPackage(storeFolder, earlierPackage);
    ui.progressStep(1);
    const MsiExecuteActions::Restart restart = actions.restart();
    if (startRestart) *startRestart = restart == MsiExecuteActions::Restart::Start;
    return restart == MsiExecuteActions::Restart::None ? MsiResult::Success : RestartRequired;
}

uint32_t MsiInstaller::remove(const QString& productCode, QString& productName, MsiUiReporter& ui, QString* error, Store& store,
                              const MsiProductRecord::Kept* kept, bool* startRestart, const QMap<QString, QString>& properties)
{
    const QString code = productCode.trimmed().toUpper();
    if (MsiProductStore::queryProductState(code) != 5) return MsiInstallStep::fail(error, QStringLiteral("the product %1 is not installed").arg(code), MsiResult::UnknownProduct);
    MsiProductStore::getProductInfo(code, QStringLiteral("ProductName"), productName);
    ui.send(MsiExternalUi::InstallStart, QStringLiteral("1: %1 2: %2").arg(productName, code));
    QString language;
    MsiProductStore::getProductInfo(code, QStringLiteral("Language"), language);
    ui.commonData(language.toInt(), 1252);
    if (ui.cancelled()) return MsiInstallStep::fail(error, QStringLiteral("the removal was cancelled"), UserExit);

    // The removal's walk of the cached package's sequence (REMOVE=ALL): its
    // refusals end it before anything is taken away. Without the cached
    // package the product's record alone guides the removal.
    SessionCloser handles;
    std::unique_ptr<MsiExecuteActions> actions;
    if (MsiSession::openProduct(code, handles.session) == MsiResult::Success) {
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) MsiSession::setProperty(handles.session, it.key(), it.value());
        MsiSession::setProperty(handles.session, QStringLiteral("REMOVE"), QStringLiteral("ALL"));
        handles.db = MsiSession::activeDatabase(handles.session);
        actions = std::make_unique<MsiExecuteActions>(handles.session, handles.db, ui, MsiExecuteActions::Mode::Removal, code);
        if (MsiSession::sequence(handles.session, QStringLiteral("InstallExecuteSequence"),
                                 [&actions](const MsiSession::Action& a) { return actions->run(a); })
            != MsiResult::Success)
            return MsiInstallStep::fail(error, actions->failure().isEmpty() ? QStringLiteral("the execute sequence of the product %1 failed").arg(code)
                                                                 : actions->failure());
        if (ui.cancelled()) return MsiInstallStep::fail(error, QStringLiteral("the removal was cancelled"), UserExit);
    }

    const DirectoryHandle& storeFolder = store.open();
    MsiStagingFolder staging;
    MsiInstallJournal journal;
    if (!staging.make(storeFolder, store.why, error) || !journal.begin(staging.folder(), MsiInstallJournal::Kind::Removal, code, error))
        return InstallFailure;
    MsiRollback rollback(staging.folder(), &journal);
    auto takeBack = [&](const QString& why, uint32_t result) {
        rollback.restore();
        return MsiInstallStep::fail(error, why, result);
    };

    QString why;
    const QList<QPair<QString, QString>> entries = MsiProductRecord::entriesOf(code);
    const uint32_t removed = MsiRecordedRemoval::remove(code, entries, kept, rollback, ui, why);
    if (removed != MsiResult::Success) return takeBack(why, removed);
    if (actions)
        MsiFileInstaller::removeAskedFolders(handles.session, handles.db, *actions, MsiExecuteActions::Mode::Removal, [&](const QString& component) {
            int installed = 0, action = 0;
            return MsiSession::getComponentState(handles.session, component, installed, action) == MsiResult::Success
                   && installed == MsiSession::Local && action != MsiSession::Local;
        });
    if (!journal.sync()) return takeBack(QStringLiteral("cannot write the rollback journal"), InstallFailure);
    QString forgetWhy;
    if (!MsiProductStoreWriter::forgetProduct(storeFolder, code, &forgetWhy)) return takeBack(forgetWhy, InstallFailure);
    ui.progressStep(1);
    const MsiExecuteActions::Restart restart = actions ? actions->restart() : MsiExecuteActions::Restart::None;
    if (startRestart) *startRestart = restart == MsiExecuteActions::Restart::Start;
    return restart == MsiExecuteActions::Restart::None ? MsiResult::Success : RestartRequired;
}

uint32_t MsiInstaller::applyPatch(const QString& patch, const QMap<QString, QString>& properties, QString* error)
{
    MsiPatchFile file;
    uint32_t result = MsiPatchFile::read(patch, file, error);
    if (result != MsiResult::Success) return result;
    result = PatchTargetNotFound;
    for (const QString& target : file.targets) {
        if (MsiProductStore::queryProductState(target) != 5) continue;
        QString why;
        const uint32_t r = patchProduct(target, &file, patch, QString(), properties, &why);
        if (r == PatchTargetNotFound) continue;
        if (error) *error = why;
        return r;
    }
    if (error) *error = QStringLiteral("the patch %1 applies to no installed product").arg(patch);
    return result;
}

uint32_t MsiInstaller::removePatch(const QString& productCode, const QString& patchCode, QString* error)
{
    const QString product = productCode.trimmed().toUpper();
    if (MsiProductStore::queryProductState(product) != 5) return MsiInstallStep::fail(error, QStringLiteral("the product %1 is not installed").arg(product), MsiResult::UnknownProduct);
    QString patches;
    MsiProductStore::getProductInfo(product, QStringLiteral("Patches"), patches);
    if (!MsiPatchFile::listOf(patches).contains(patchCode.trimmed().toUpper()))
        return MsiInstallStep::fail(error, QStringLiteral("the patch %1 is not applied to %2").arg(patchCode, product), UnknownPatch);
    return patchProduct(product, nullptr, QString(), patchCode.trimmed().toUpper(), {}, error);
}

uint32_t MsiInstaller::patchProduct(const QString& product, const MsiPatchFile* newPatch, const QString& newPatchPath, const QString& dropCode,
                                    const QMap<QString, QString>& properties, QString* error)
{
    MsiTransactionLock lock;
    if (!lock.take()) return MsiInstallStep::fail(error, QStringLiteral("another installation is running"), AnotherInstallRunning);
    Store store;
    if (lock.outermost()) settle(store);
    QString original, local, applied;
    MsiProductStore::getProductInfo(product, QStringLiteral("OriginalPackage"), original);
    MsiProductStore::getProductInfo(product, QStringLiteral("LocalPackage"), local);
    MsiProductStore::getProductInfo(product, QStringLiteral("Patches"), applied);
    if (original.isEmpty()) original = local;
    // The patches that stay, each from its cached copy, then the new one.
    QList<QPair<QString, QString>> kept;  // code, cached path
    QList<QPair<QString, QString>> earlierPatchCopies;
    for (const QString& code : MsiPatchFile::listOf(applied)) {
        QString cachedCopy;
        MsiProductStore::getProductInfo(product, QLatin1String("Patch.") + code, cachedCopy);
        earlierPatchCopies << qMakePair(code, cachedCopy);
        if (code == dropCode || (newPatch && code == newPatch->code)) continue;
        kept << qMakePair(code, cachedCopy);
    }
    const DirectoryHandle& storeFolder = store.open();
    MsiStagingFolder staging;
    if (!staging.make(storeFolder, store.why, error)) return InstallFailure;
    QString copy;
    QStringList sources;
    const uint32_t made = MsiPackageCopy::patched(original, kept, newPatch, newPatchPath, product, staging.folder(), copy, sources, error);
    if (made != MsiResult::Success) return made;

    InstallOptions options;
    options.patched = true;
    options.keepPackages << original;
    QString newCached;
    if (newPatch) {
        QString why;
        newCached = MsiProductStoreWriter::cachePackage(storeFolder, newPatchPath, newPatch->code, &why);
        if (newCached.isEmpty()) return MsiInstallStep::fail(error, why);
        kept << qMakePair(newPatch->code, newCached);
        sources.last() = newCached;
    }
    QStringList codes;
    for (const auto& k : kept) {
        codes << k.first;
        options.keepPackages << k.second;
        options.extraValues << qMakePair(QLatin1String("Patch.") + k.first, k.second);
    }
    options.cabinetSources = sources;
    const bool patchedNow = !kept.isEmpty();
    if (patchedNow) {
        options.extraValues << qMakePair(QStringLiteral("OriginalPackage"), original) << qMakePair(QStringLiteral("Patches"), codes.join(QLatin1Char(';')));
    } else {
        options.keepPackages.removeAll(original);
    }

    // The product's source stays the one it was installed from, not the
    // folder of the patched copy or of the cached package.
    QMap<QString, QString> withSource = properties;
    QString source;
    if (!withSource.contains(QStringLiteral("SourceDir"))
        && MsiProductStore::getProductInfo(product, QStringLiteral("InstallSource"), source) == MsiResult::Success && !source.isEmpty())
        withSource.insert(QStringLiteral("SourceDir"), source + QLatin1Char('/'));
    MsiUiReporter ui;
    QString productCode, productName, why;
    bool reinstall = false, restart = false;
    const uint32_t result = install(patchedNow ? copy : original, withSource, productCode, productName, ui, &why, &reinstall, options, store, &restart);
    if (error) *error = why;
    if (!succeeded(result)) {
        MsiProductStoreWriter::dropCachedPackage(storeFolder, newCached);
    } else {
        // Copies of patches the product no longer names (taken off, or
        // applied again from a new copy) go.
        QStringList named;
        for (const auto& k : kept) named << k.second;
        for (const auto& e : earlierPatchCopies)
            if (!named.contains(e.second)) MsiProductStoreWriter::dropCachedPackage(storeFolder, e.second);
        // The cached copies no longer named stay nowhere.
        QString nowLocal;
        MsiProductStore::getProductInfo(product, QStringLiteral("LocalPackage"), nowLocal);
        if (!patchedNow && original != nowLocal) MsiProductStoreWriter::dropCachedPackage(storeFolder, original);
    }
    return MsiTransactionEnd::finish(ui, QStringLiteral("Configuration"), product, productName, result, why, restart);
}
