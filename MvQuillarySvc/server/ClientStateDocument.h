#pragma once

#include "Asset.h"
#include "ZelRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

class DeployMgr;
class SdsManager;
class SessionManager;
class SettingManager;

// The client-state document: who the client is (user, service, machine) and
// which of the vendor's products are installed or waiting to be installed,
// as the JSON object the update service reads. Built from QVariantMaps, so
// every object's members are written in ascending order of their keys:
//   hardwareProfile, nonce, osProfile, quillaryProfile, softwareProfile,
//   tags (service form, when the client has tags), timeStamp, userProfile.
// Every builder runs on the main thread, reads its sources synchronously
// and logs its failures; none keeps state.

// The service form. True with body the serialised document and nonce the
// one written into it. False (nothing sent by the caller) when the user is
// signed in without a valid token, the store has no identifier, the client
// has no device identifier, or the document does not serialise; nonce is
// then unchanged. The logged copy of the body holds neither the token nor
// the device identifier.
bool createClientState(SdsManager* sdsManager, const QString& clientId, SettingManager* settingManager,
                       SessionManager* sessionManager, QByteArray& body, QString& nonce);
// The deployment form: the deployment's products, a new store identifier
// for each document, no token, device, pending products or tags.
bool createClientState(DeployMgr* deployMgr, const QString& clientId, SettingManager* settingManager,
                       SessionManager* sessionManager, QByteArray& body, QString& nonce);

// Fills the userProfile members; withToken adds "oauthToken" for a signed-in
// user. False only when a token is asked for, the user is signed in and no
// valid token is available.
bool createUserProfile(QVariantMap& userProfile, const QString& clientId, SettingManager* settingManager,
                       SessionManager* sessionManager, bool withToken);
// Fills the osProfile members; always true.
bool createOsProfile(QVariantMap& osProfile);
// One product entry of an installed-product record.
void createProductEntry(QVariantMap& entry, const ZelRecord& record);

// The assets of the service that are not installed (state other than 14),
// in the store's order: the `_Asset` documents read through sdsManager.
// False when the store cannot be read.
bool getUninstalledAssets(SdsManager* sdsManager, QList<Asset>& assets);
