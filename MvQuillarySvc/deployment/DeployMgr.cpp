/*
 * Keeps two INI files and a batch script consistent with each other: the list of updates chosen
 * for a deployment, the JSON record of each known update, and the script section that installs the
 * chosen ones. The class caches no update data, so a query reads the INI again and sees what the
 * last write left there. Script generation joins both sources: it takes the identifiers from the
 * targeted list, looks up each downloaded package in the records and has DeploymentCommand build
 * the line. Loading records also depends on the product identifier set, which has to be filled
 * first.
 */
#include "DeployMgr.h"

#include "ZelReader.h"

#include "CommandLine.h"
#include "DeploymentCommand.h"
#include "DeploymentScript.h"
#include "IniReader.h"
#include "IniWriter.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "SettingManager.h"

#include <QFileInfo>
#include <QTextStream>

namespace {

const QString kUpdates = QStringLiteral("UPDATES");  // section and list key of both INI files

// The guard matters with KeepEmptyParts, where splitting an empty string would give a list of one
// empty identifier. For "a;;b" that mode gives three pieces, SkipEmptyParts two.
QStringList joinedList(const QString& text, Qt::SplitBehavior behavior) {
    if (text.isEmpty()) return {};
    return text.split(QLatin1Char(';'), behavior);
}

}  // namespace

DeployMgr::DeployMgr(SettingManager* settingManager) : m_settingManager(settingManager) {
    m_paths = DeploymentPaths::fromIni(CommandLine::instance()->parameter(QStringLiteral("deployment"), QString()).toString());
    if (m_settingManager) m_settingManager->setValue(QStringLiteral("DownloadManager/Location"), m_paths.downloadFolder);
    QYLOG(INFO, QStringLiteral("DeployMgr::DeployMgr: deployment \"%1\" in %2: updates INI %3, script %4, downloads to %5")
                    .arg(m_paths.deploymentName, m_paths.folder, m_paths.updatesIni,
                         m_paths.script.isEmpty() ? QStringLiteral("(none)") : m_paths.script, m_paths.downloadFolder));
}

// ---- Targeted updates

QStringList DeployMgr::getTargetedUpdates() const {
    return joinedList(IniReader(m_paths.deploymentIni).value(kUpdates, kUpdates), Qt::KeepEmptyParts);
}

bool DeployMgr::isTargetedUpdate(const QString& updateId) const { return getTargetedUpdates().contains(updateId); }

void DeployMgr::writeTargetedUpdates(const QStringList& updateIds) {
    Holdmark::IniWriter writer(m_paths.deploymentIni);
    // A refused setValue skips the flush. Either failure ends in the same log line, and callers
    // are not told.
    if (!writer.setValue(kUpdates, kUpdates, updateIds.join(QLatin1Char(';'))) || !writer.flush())
        QYLOG(ERROR, QStringLiteral("DeployMgr::writeTargetedUpdates: %1").arg(writer.errorString()));
}

void DeployMgr::setTargetedUpdates(const QStringList& updateIds) {
    // The write has to come first, because writeUpdateCommands reads the targeted list back from
    // the INI instead of taking it from here.
    writeTargetedUpdates(updateIds);
    updateScript();
}

void DeployMgr::removeTargetedUpdates(const QSet<QString>& updateIds) {
    QStringList targeted = getTargetedUpdates();
    if (targeted.isEmpty()) return;
    targeted.removeIf([&](const QString& id) { return updateIds.contains(id); });
    writeTargetedUpdates(targeted);
    updateScript();
}

void DeployMgr::retainTargetedUpdates(const QSet<QString>& updateIds) {
    QStringList targeted = getTargetedUpdates();
    targeted.removeIf([&](const QString& id) { return !updateIds.contains(id); });
    // The script keeps its old commands, including those of dropped updates, until something calls
    // updateScript.
    writeTargetedUpdates(targeted);
}

// ---- Recorded updates

QStringList DeployMgr::recordedUpdates() const {
    return joinedList(IniReader(m_paths.updatesIni).value(kUpdates, kUpdates), Qt::SkipEmptyParts);
}

// An absent or empty record gives an empty map, so lookups built on this see missing members and
// not an error. Each call opens the INI and parses the JSON again.
QVariantMap DeployMgr::recordedMap(const QString& updateId) const {
    QVariantMap map;
    const QString json = IniReader(m_paths.updatesIni).value(kUpdates, updateId);
    if (!json.isEmpty()) MvQuillaryUtil::JsonToQVariantMap(json, map);
    return map;
}

// Consults the list, not the records. An update stored through saveRecord alone still counts as
// new, since only saveRecords extends the list.
bool DeployMgr::isNewUpdate(const QString& updateId) const { return !recordedUpdates().contains(updateId); }

QVariant DeployMgr::getUpdateValue(const QString& updateId, const QString& member) const {
    return recordedMap(updateId).value(member);
}

int DeployMgr::getUpdateState(const QString& updateId) const {
    return getUpdateValue(updateId, QStringLiteral("state")).toInt();
}

// The output arguments keep the caller's values when a member or the whole entry is missing, so
// callers must initialise them.
void DeployMgr::getUpdateFileInfo(const QString& updateId, QString& commandLine, int& errorCode) const {
    const QVariantMap map = recordedMap(updateId);
    QVariantList files = map.value(QStringLiteral("files")).toList();
    if (files.isEmpty()) files = map.value(QStringLiteral("file")).toList();
    if (files.isEmpty()) return;
    const QVariantMap entry = files.first().toMap();
    if (entry.contains(QStringLiteral("commandLine"))) commandLine = entry.value(QStringLiteral("commandLine")).toString();
    if (entry.contains(QStringLiteral("errorCode"))) errorCode = entry.value(QStringLiteral("errorCode")).toInt();
}

bool DeployMgr::saveRecord(const QString& updateId, const QVariantMap& data) {
    // The list key shares the section with the records: a record under it
    // would replace the list.
    if (updateId.trimmed().isEmpty() || updateId.trimmed().compare(kUpdates, Qt::CaseInsensitive) == 0) {
        QYLOG(ERROR, QStringLiteral("DeployMgr::saveAsset: refused the update identifier \"%1\"").arg(updateId));
        return false;
    }
    // Both conditions are needed. Replacing the record could lose the "downloadedFile" path that
    // writeUpdateCommands relies on, but once the file is gone the record is stale and new data
    // may overwrite it.
    if (getUpdateState(updateId) == 7 &&
        QFileInfo::exists(getUpdateValue(updateId, QStringLiteral("downloadedFile")).toString())) {
        return true;  // the recorded download survives
    }
    QString json;
    // The conversion runs before the INI is opened for writing, so a map that cannot be converted
    // leaves the stored record as it was.
    if (!MvQuillaryUtil::QVariantToJson(data, json)) {
        QYLOG(ERROR, QStringLiteral("DeployMgr::saveAsset: the asset %1 has no JSON form").arg(updateId));
        return false;
    }
    Holdmark::IniWriter writer(m_paths.updatesIni);
    if (!writer.setValue(kUpdates, updateId, json) || !writer.flush()) {
        QYLOG(ERROR, QStringLiteral("DeployMgr::saveAsset: %1").arg(writer.errorString()));
        return false;
    }
    return true;
}

// Starts from the stored list with duplicates dropped, then adds what was saved. With "a;b;a"
// stored and records b and c passed in, b is skipped, c is saved and the list becomes "a;b;c".
void DeployMgr::saveRecords(const QList<QPair<QString, QVariantMap>>& records) {
    QStringList recorded;
    for (const QString& id : recordedUpdates())
        if (!recorded.contains(id)) recorded.append(id);
    for (const auto& record : records) {
        // Records already listed are not refreshed here. Because saved identifiers join the list
        // at once, a second record with the same identifier in this batch is skipped too.
        if (recorded.contains(record.first)) continue;
        // An update whose record could not be saved stays off the list, so it still counts as new
        // and a later call tries it again.
        if (saveRecord(record.first, record.second)) recorded.append(record.first);
    }
    // The list is written after the records, so an interruption can leave a record that is not
    // listed but not a new list entry without its record. It is written even when nothing was
    // added.
    Holdmark::IniWriter writer(m_paths.updatesIni);
    if (!writer.setValue(kUpdates, kUpdates, recorded.join(QLatin1Char(';'))) || !writer.flush())
        QYLOG(ERROR, QStringLiteral("DeployMgr::saveAssets: %1").arg(writer.errorString()));
}

QList<QVariantMap> DeployMgr::loadRecords() const {
    QList<QVariantMap> maps;
    for (const QString& id : recordedUpdates()) {
        const QVariantMap map = recordedMap(id);
        // With an empty product set nothing matches, so loadTargetedZELs has to run before this.
        if (m_targetedZels.contains(map.value(QStringLiteral("zel")).toString())) maps.append(map);
    }
    return maps;
}

// ---- Installed products of the deployment

QStringList DeployMgr::getZELIdentifiers() {
    // An empty list doubles as the mark for "not read yet". Once identifiers are found they stay
    // for the life of the object, even if the deployment INI changes.
    if (m_zelIdentifiers.isEmpty()) {
        ZELList products;
        ZelReader::getDeploymentProducts(m_paths.deploymentIni, products);
        ZelReader::getZelValues(products, m_zelIdentifiers);
        QYLOG(DEBUG, QStringLiteral("DeployMgr::getZELList: ") + m_zelIdentifiers.join(QStringLiteral(", ")));
    }
    return m_zelIdentifiers;
}

void DeployMgr::loadTargetedZELs() {
    // Nothing clears the set after it is filled, so later calls return here.
    if (!m_targetedZels.isEmpty()) return;
    const QStringList ids = getZELIdentifiers();
    m_targetedZels = QSet<QString>(ids.cbegin(), ids.cend());
    QYLOG(DEBUG, QStringLiteral("DeployMgr::loadTargetedZELs: ") + ids.join(QStringLiteral(", ")));
}

// ---- Deployment script

void DeployMgr::updateScript() {
    QString error;
    if (!DeploymentScript::rewrite(m_paths.script, [this](QTextStream& stream) { writeUpdateCommands(stream); }, &error))
        QYLOG(ERROR, QStringLiteral("DeployMgr::updateScript: %1").arg(error));
}

void DeployMgr::writeUpdateCommands(QTextStream& stream) {
    const QString& end = DeploymentScript::kLineEnd;
    stream << DeploymentScript::kStartLine << end;
    for (const QString& id : getTargetedUpdates()) {
        const QString file = getUpdateValue(id, QStringLiteral("downloadedFile")).toString();
        // Targeted updates that are not downloaded yet are passed over without a log entry. They
        // enter the script at the first rewrite after their package exists.
        if (file.isEmpty() || !QFileInfo::exists(file)) continue;
        QString commandLine;
        int errorCode = 0;
        getUpdateFileInfo(id, commandLine, errorCode);
        QString command;
        if (!DeploymentCommand::forPackage(file, m_paths.adminImageLocation, commandLine, command)) {
            QYLOG(ERROR, QStringLiteral("DeployMgr::writeUpdateCommands: left out update %1: its package path or "
                                        "command line cannot be written into the script safely")
                             .arg(id));
            // One rejected update does not stop the section: the remaining commands and the finish
            // line are still written.
            continue;
        }
        stream << end << command << end;
    }
    stream << end << DeploymentScript::kFinishLine << end;
}
