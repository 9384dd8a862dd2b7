#pragma once

#include <algorithm>

#include "DeploymentPaths.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class QTextStream;
class SettingManager;

// The deployment (administrative image) mode of the service: the deployment
// INI named by the switch `deployment` (targeted updates, SETUP values), the
// image's updates INI (the updates recorded for it, each as the JSON text of
// its asset's property map) and the update section of its deployment script.
// Created in deployment mode only, after the setting manager; its paths are
// fixed at construction. A plain class, owned by the service and used on the
// service's main thread only. Missing files and keys read as empty values;
// writes report nothing (failures are logged).
class DeployMgr {
public:
    // Reads the deployment INI named by the command line's `deployment`
    // switch, derives the paths and stores the download folder under
    // "DownloadManager/Location" (unprotected), replacing any earlier value.
    // settingManager is not owned and must outlive this object.
    explicit DeployMgr(SettingManager* settingManager);
    DeployMgr(const DeployMgr&) = delete;
    DeployMgr& operator=(const DeployMgr&) = delete;

    // ---- Targeted updates (deployment INI, UPDATES / UPDATES)
    // The value split at ";" (empty pieces kept); empty for an empty value.
    QStringList getTargetedUpdates() const;
    bool isTargetedUpdate(const QString& updateId) const;  // exact comparison
    // Writes the list joined with ";", then rewrites the script.
    void setTargetedUpdates(const QStringList& updateIds);
    // Writes the list back without updateIds (order kept), then rewrites the
    // script; an empty list is left alone.
    void removeTargetedUpdates(const QSet<QString>& updateIds);
    // Writes the list back reduced to updateIds (order kept), also when that
    // leaves it empty; the script is not rewritten.
    void retainTargetedUpdates(const QSet<QString>& updateIds);

    // ---- Recorded updates (updates INI, section UPDATES)
    // True when updateId is not in the recorded list (key UPDATES).
    bool isNewUpdate(const QString& updateId) const;
    // The member of the update's recorded map; invalid when the key, the
    // member or valid JSON is missing.
    QVariant getUpdateValue(const QString& updateId, const QString& member) const;
    int getUpdateState(const QString& updateId) const;  // "state", 0 when missing
    // "commandLine" and "errorCode" of the first entry of "files" (of "file"
    // when "files" is empty), each set only when present.
    void getUpdateFileInfo(const QString& updateId, QString& commandLine, int& errorCode) const;

    // Assets are the asset layer's values: AssetT has id() (text), data()
    // (its property map) and a constructor from a property map.
    // Records the asset's map unless it is recorded in state 7 (downloaded)
    // and its recorded "downloadedFile" exists.
    template <class AssetT>
    void saveAsset(const AssetT& asset) {
        saveRecord(asset.id(), asset.data());
    }
    // Records every asset not yet in the recorded list and adds it to the
    // list; the list is then written back (recorded order, new ones after).
    // AssetMap: a QHash or QMap from identifier to AssetT.
    template <class AssetMap>
    void saveAssets(const AssetMap& assets) {
        QList<QPair<QString, QVariantMap>> records;
        for (auto it = assets.cbegin(); it != assets.cend(); ++it) records.append({it.value().id(), it.value().data()});
        // A hash has no stable order: new updates are listed by identifier.
        std::sort(records.begin(), records.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        saveRecords(records);
    }
    // Appends an asset for every recorded update whose "zel" is one of the
    // targeted installed-product identifiers (see loadTargetedZELs).
    template <class AssetT>
    void loadAssets(QList<AssetT>& assets) {
        for (const QVariantMap& map : loadRecords()) assets.append(AssetT(map));
    }

    // The same operations on property maps.
    // False when nothing was written because the record is refused (an empty
    // identifier, the list key "UPDATES", a map without JSON form, a name
    // the INI cannot hold) or could not be written; true when written or
    // when the recorded download was kept.
    bool saveRecord(const QString& updateId, const QVariantMap& data);
    void saveRecords(const QList<QPair<QString, QVariantMap>>& records);
    QList<QVariantMap> loadRecords() const;

    // ---- Installed products of the deployment
    // Identifiers of the deployment's products, read once through the
    // product reader and cached (an empty result is read again next time).
    QStringList getZELIdentifiers();
    // Fills the targeted installed-product set from getZELIdentifiers when it
    // is empty.
    void loadTargetedZELs();
    QSet<QString> targetedZELs() const { return m_targetedZels; }

    // ---- Deployment script
    // Rewrites the script's update section (nothing when there is no script).
    void updateScript();
    // Writes the update section: the start line, an empty line and the
    // install command of every targeted update whose recorded package
    // exists, then an empty line and the finish line. A package whose path
    // or command line cannot be written safely is left out (logged).
    void writeUpdateCommands(QTextStream& stream);

    QString deploymentName() const { return m_paths.deploymentName; }
    QString deploymentIniPath() const { return m_paths.deploymentIni; }
    QString updatesIniPath() const { return m_paths.updatesIni; }
    QString scriptPath() const { return m_paths.script; }
    QString adminImageLocation() const { return m_paths.adminImageLocation; }
    QString downloadFolder() const { return m_paths.downloadFolder; }

private:
    QStringList recordedUpdates() const;
    QVariantMap recordedMap(const QString& updateId) const;
    void writeTargetedUpdates(const QStringList& updateIds);

    DeploymentPaths m_paths;
    QStringList m_zelIdentifiers;  // cache of the deployment's installed products
    QSet<QString> m_targetedZels;
    SettingManager* m_settingManager = nullptr;
};
