/*
 * Builds the JSON client-state document in two forms, one for the running service and one for a
 * deployment. Both createClientState overloads gather the user, service, machine and product data
 * as nested maps, then hand the whole map to finishDocument, which adds the timestamp and nonce
 * and turns it into UTF-8 text. Data passes through arguments alone, so no call depends on an
 * earlier one. The service form stops at the first identity it cannot obtain, before any product
 * is read; the deployment form does without token and device and can fail only in serialising.
 */
#include "ClientStateDocument.h"

#include "DeployMgr.h"
#include "JsonWriter.h"
#include "Logging.h"
#include "MvQuillarySvcUtil.h"
#include "SdsManager.h"
#include "SessionManager.h"
#include "SettingManager.h"
#include "SysInfoUtil.h"
#include "ZelReader.h"

#include <QDateTime>
#include <QUuid>

namespace {

// createUserProfile stores the token under this key and finishDocument masks it by the same key.
// If the two names ever differed, the token would reach the log.
const QString kOauthToken = QStringLiteral("oauthToken");
const QString kProducts = QStringLiteral("products");
const QString kProducts2 = QStringLiteral("products2");

// QUuid::toString already adds the braces, so the result has 38 characters: 36 hex digits and
// hyphens plus two braces.
QString newBracedUuid() { return QUuid::createUuid().toString().toUpper(); }

// Holds the members both forms share; the service form adds deviceId to the returned map
// afterwards. Without a setting manager the version is an empty string, not a missing member.
QVariantMap quillaryProfile(const QString& clientId, SettingManager* settingManager, const QString& sdsId) {
    return {{QStringLiteral("sdsId"), sdsId},
            {QStringLiteral("clientVersion"), settingManager ? settingManager->version() : QString()},
            {QStringLiteral("clientType"), MvQuillarySvcUtil::getAppIdFromClientId(clientId)}};
}

QVariantMap hardwareProfile() { return {{QStringLiteral("processor"), SysInfoUtil::getProcessorFamily()}}; }

// The installed products split by source: package entries under
// "products", registry-library entries under "products2".
QVariantMap installedProducts(const ZELList& records) {
    // Both lists are written even when empty. The source test has to agree with
    // createProductEntry: source 0 goes to products under the key zel, any other source to
    // products2 under zel2.
    QVariantList products, products2;
    for (const ZelRecord& record : records) {
        QVariantMap entry;
        createProductEntry(entry, record);
        (record.source != 0 ? products2 : products).append(entry);
    }
    return {{kProducts, products}, {kProducts2, products2}};
}

// An asset is sorted by whether its zel2 is filled, not by a source number. One with both zel2 and
// newzel appears only under products2, and its newzel is not reported.
QVariantMap pendingProducts(const QList<Asset>& assets) {
    QVariantList products, products2;
    for (const Asset& asset : assets) {
        QVariantMap entry{{QStringLiteral("lastUpdatedDate"), asset.value(QStringLiteral("lastUpdatedDate")).toString()}};
        const QString zel2 = asset.value(QStringLiteral("zel2")).toString();
        if (!zel2.isEmpty()) {
            entry.insert(QStringLiteral("zel2"), zel2);
            products2.append(entry);
        } else {
            // An asset without "newzel" is reported with a null identifier.
            const QVariant newZel = asset.value(QStringLiteral("newzel"));
            // Calling toString on a missing value would give an empty string; the null QVariant
            // keeps the member present but without a value.
            entry.insert(QStringLiteral("zel"), newZel.isNull() ? QVariant() : QVariant(newZel.toString()));
            products.append(entry);
        }
    }
    return {{kProducts, products}, {kProducts2, products2}};
}

// Replaces document[object][member], when present, by a mask.
void maskMember(QVariantMap& document, const QString& object, const QString& member) {
    // toMap returns a copy, so the changed inner map has to be inserted into the document again
    // for the mask to take effect. A missing object yields an empty map and ends at the contains
    // check.
    QVariantMap inner = document.value(object).toMap();
    if (!inner.contains(member)) return;
    inner.insert(member, QStringLiteral("***"));
    document.insert(object, inner);
}

// Step common to both forms: the timestamp and a new nonce, then the text.
bool finishDocument(QVariantMap& document, QByteArray& body, QString& nonce) {
    // Both values are set here, last of all, so each document gets its own. The nonce also goes
    // back to the caller, which needs it to recognise the reply.
    document.insert(QStringLiteral("timeStamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    nonce = newBracedUuid();
    document.insert(QStringLiteral("nonce"), nonce);
    QString text;
    if (!JsonWriter::write(document, text)) {
        body.clear();
        QYLOG(ERROR, QStringLiteral("createClientState: failed to serialize clientState"));
        return false;
    }
    body = text.toUtf8();
    // The logged copy leaves the secrets out: the sign-in token and the
    // device identifier.
    QVariantMap logged = document;
    // The masks go into a copy taken after body was filled, so the text to be sent keeps the real
    // values. The deployment form has neither member, and maskMember then changes nothing.
    maskMember(logged, QStringLiteral("userProfile"), kOauthToken);
    maskMember(logged, QStringLiteral("quillaryProfile"), QStringLiteral("deviceId"));
    QString loggedText;
    JsonWriter::write(logged, loggedText);
    QYLOG(DEBUG, QStringLiteral("Client state:\n") + loggedText);
    return true;
}

void addInstallLanguage(QVariantMap& userProfile, const QString& clientId, SettingManager* settingManager) {
    // An unknown language leaves prodLangLocale out altogether, unlike lang in createUserProfile,
    // which is written even when empty.
    const QString language = settingManager ? settingManager->getInstallLanguage(clientId) : QString();
    if (!language.isEmpty()) userProfile.insert(QStringLiteral("prodLangLocale"), language);
}

}  // namespace

bool createUserProfile(QVariantMap& userProfile, const QString& clientId, SettingManager* settingManager,
                       SessionManager* sessionManager, bool withToken) {
    userProfile.insert(QStringLiteral("mvUserId"), sessionManager ? sessionManager->getMvUserId(clientId) : QString());
    userProfile.insert(QStringLiteral("vorxGuid"), sessionManager ? sessionManager->getVorxGuid(clientId) : QString());
    userProfile.insert(QStringLiteral("nativeUserName"), MvQuillarySvcUtil::getNativeUserName(clientId));
    userProfile.insert(QStringLiteral("lang"), settingManager ? settingManager->getLocale(clientId) : QString());
    // A missing session manager counts as not signed in, so the profile is accepted without a
    // token. The token is fetched only after these tests, which is why the deployment form never
    // asks for one.
    if (!withToken || !sessionManager || !sessionManager->isSignedIn(clientId)) return true;
    const QString token = sessionManager->getValidSessionToken(clientId);
    // By now the other members are already in userProfile, so after a false result the map is
    // partly filled.
    if (token.isEmpty()) {
        QYLOG(ERROR, QStringLiteral("createUserProfile: access token is invalid or expired"));
        return false;
    }
    userProfile.insert(kOauthToken, token);
    return true;
}

bool createOsProfile(QVariantMap& osProfile) {
    osProfile.insert(QStringLiteral("compDescription"), SysInfoUtil::getComputerDescription());
    osProfile.insert(QStringLiteral("compName"), SysInfoUtil::getComputerName());
    osProfile.insert(QStringLiteral("name"), SysInfoUtil::getOsName());
    osProfile.insert(QStringLiteral("platform"), SysInfoUtil::getPlatform());
    osProfile.insert(QStringLiteral("sysType"), SysInfoUtil::getSystemType());
    osProfile.insert(QStringLiteral("version"), SysInfoUtil::getOsVersion());
    return true;
}

void createProductEntry(QVariantMap& entry, const ZelRecord& record) {
    entry.insert(record.source == 0 ? QStringLiteral("zel") : QStringLiteral("zel2"), record.identifier);
    entry.insert(QStringLiteral("line"), record.prodLineCode);
    entry.insert(QStringLiteral("version"), record.release);
    // Only source 1 carries its package. A record with source 1 and packageZel "P" gets packages =
    // [{zel2: "P"}]; one with source 2 is keyed by zel2 as well but has no packages member.
    if (record.source == 1 && !record.packageZel.isEmpty())
        entry.insert(QStringLiteral("packages"), QVariantList{QVariantMap{{QStringLiteral("zel2"), record.packageZel}}});
}

bool getUninstalledAssets(SdsManager* sdsManager, QList<Asset>& assets) {
    QList<Asset> all;
    if (!sdsManager || !sdsManager->findAssets(all, QString(), QString())) return false;
    // The caller's list is cleared only once the store has been read, so a failure leaves it as it
    // was.
    assets.clear();
    for (const Asset& asset : std::as_const(all))
        if (asset.state() != 14) assets.append(asset);
    return true;
}

bool createClientState(SdsManager* sdsManager, const QString& clientId, SettingManager* settingManager,
                       SessionManager* sessionManager, QByteArray& body, QString& nonce) {
    // 1-2. Who the user is, with the sign-in token.
    QVariantMap userProfile;
    if (!createUserProfile(userProfile, clientId, settingManager, sessionManager, true)) return false;
    addInstallLanguage(userProfile, clientId, settingManager);

    // 3-4. The service: store identifier, version, client type, device.
    QString unused, version, sdsId;
    // This also rejects a null sdsManager, which is why the code further down uses the pointer
    // without testing it again.
    if (!sdsManager || !sdsManager->getSdsId(unused, version, sdsId)) {
        QYLOG(ERROR, QStringLiteral("createClientState: getVersion failed"));
        return false;
    }
    QVariantMap quillary = quillaryProfile(clientId, settingManager, sdsId);
    const QString deviceId = sessionManager ? sessionManager->getDeviceId(clientId) : QString();
    if (deviceId.isEmpty()) {
        QYLOG(ERROR, QStringLiteral("createClientState: failed to get device id."));
        return false;
    }
    quillary.insert(QStringLiteral("deviceId"), deviceId);

    // 5. The machine.
    QVariantMap osProfile;
    createOsProfile(osProfile);

    // 6-7. Installed products and the assets still to install. A store that
    // cannot list its assets reports no pending products.
    ZELList records;
    ZelReader::getInstalledProducts(records, true);
    QList<Asset> assets;
    if (!getUninstalledAssets(sdsManager, assets))
        QYLOG(ERROR, QStringLiteral("createClientState: the assets could not be read"));

    // 8-9. The document and the client's tags.
    QVariantMap document{
        {QStringLiteral("userProfile"), userProfile},
        {QStringLiteral("quillaryProfile"), quillary},
        {QStringLiteral("osProfile"), osProfile},
        {QStringLiteral("hardwareProfile"), hardwareProfile()},
        {QStringLiteral("softwareProfile"),
         QVariantMap{{QStringLiteral("installed"), installedProducts(records)}, {QStringLiteral("pending"), pendingProducts(assets)}}}};
    // The lookup fills a map that itself has a tags member; only that member's value is copied,
    // which avoids nesting tags inside tags.
    QVariantMap tags;
    if (sdsManager->findTags(clientId, tags) && !tags.isEmpty())
        document.insert(QStringLiteral("tags"), tags.value(QStringLiteral("tags")));

    // 10-11. Timestamp, nonce, text.
    return finishDocument(document, body, nonce);
}

bool createClientState(DeployMgr* deployMgr, const QString& clientId, SettingManager* settingManager,
                       SessionManager* sessionManager, QByteArray& body, QString& nonce) {
    QVariantMap userProfile;
    // The result can be ignored: without a token request createUserProfile has no path that
    // returns false.
    createUserProfile(userProfile, clientId, settingManager, sessionManager, false);
    addInstallLanguage(userProfile, clientId, settingManager);
    QVariantMap osProfile;
    createOsProfile(osProfile);
    ZELList records;
    // Without a deployment manager the records stay empty, and the document is still produced with
    // two empty product lists.
    if (deployMgr) ZelReader::getDeploymentProducts(deployMgr->deploymentIniPath(), records);
    QVariantMap document{
        {QStringLiteral("userProfile"), userProfile},
        {QStringLiteral("quillaryProfile"), quillaryProfile(clientId, settingManager, newBracedUuid())},
        {QStringLiteral("osProfile"), osProfile},
        {QStringLiteral("hardwareProfile"), hardwareProfile()},
        {QStringLiteral("softwareProfile"), QVariantMap{{QStringLiteral("installed"), installedProducts(records)}}}};
    return finishDocument(document, body, nonce);
}
