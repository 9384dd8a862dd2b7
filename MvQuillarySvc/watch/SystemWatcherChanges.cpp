// The asset-state half of SystemWatcher: what vanished or changed products do
// to the stored assets, and the periodic check of every asset's conditions
// and verifications through the update-condition library.
#include "SystemWatcher.h"

#include "InstalledProducts.h"
#include "JsonWriter.h"
#include "Logging.h"
#include "MvQuillaryUtil.h"
#include "MvUpdateCondition.h"
#include "SdsHandler.h"
#include "SdsManager.h"
#include "ZelReader.h"

#include <QSet>

namespace {

const QString kState = QStringLiteral("state");
const QString kVerifications = QStringLiteral("verifications");

bool hasVerifications(const QVariantMap& asset) {
    return asset.contains(kVerifications) && !asset.value(kVerifications).isNull();
}

// A member as JSON text; empty when absent, null or not serialisable.
QString memberJson(const QVariantMap& asset, const QString& name) {
    const QVariant v = asset.value(name);
    if (!asset.contains(name) || v.isNull() || !v.isValid()) return QString();
    QString out;
    return JsonWriter::write(v, out) ? out : QString();
}

}  // namespace

QStringList SystemWatcher::zelsOfAsset(const QVariantMap& asset) {
    if (asset.contains(QStringLiteral("zels"))) return asset.value(QStringLiteral("zels")).toStringList();
    const QVariant zel = asset.value(QStringLiteral("zel"));
    if (!zel.isValid() || zel.isNull()) return {};
    return zel.toStringList();
}

bool SystemWatcher::isSameProductLine(const QString& a, const QString& b) {
    return a.split(QLatin1Char('&')).first() == b.split(QLatin1Char('&')).first();
}

QString SystemWatcher::zelBuild(const QString& zel) {
    const QStringList parts = zel.split(QLatin1Char('&'));
    return parts.size() == 4 ? parts[3] : QString();
}

int SystemWatcher::compareVersions(const QString& a, const QString& b) { return MvQuillaryUtil::compareVersionParts(a, b); }

void SystemWatcher::dispatchZelChanges(const QStringList& storedZels, const QStringList& currentZels) {
    const QSet<QString> stored(storedZels.cbegin(), storedZels.cend());
    const QSet<QString> current(currentZels.cbegin(), currentZels.cend());
    for (const QString& q : stored) {
        if (current.contains(q)) continue;
        if (q.contains(QLatin1Char('&'))) {
            const QString base = ZelReader::getZelWithoutBuild(q);
            QString successor;
            for (const QString& t : current)
                if (ZelReader::getZelWithoutBuild(t) == base) {
                    successor = t;
                    break;
                }
            if (!successor.isEmpty())
                processZEL1Changed(q, successor);
            else
                processZELRemoved(q, true);
            continue;
        }
        const QMap<QString, QVariantMap> assets = readAssets();
        for (auto it = assets.constBegin(); it != assets.constEnd(); ++it) {
            if (hasVerifications(it.value())) continue;
            // The asset of exactly this product: "A1" is not "A12".
            if (normalizeZel(it.value().value(QStringLiteral("zel2")).toString()).compare(normalizeZel(q), Qt::CaseInsensitive) != 0)
                continue;
            processZEL2Changed(q, it.key(), it.value());
            break;
        }
    }
}

void SystemWatcher::processZEL1Changed(const QString& oldZel, const QString& newZel) {
    const QString oldB = zelBuild(oldZel), newB = zelBuild(newZel);
    const bool downgrade = compareVersions(oldB, newB) > 0;
    if (downgrade) processZELRemoved(oldZel, false);
    const QMap<QString, QVariantMap> assets = readAssets();
    for (auto it = assets.constBegin(); it != assets.constEnd(); ++it) {
        QVariantMap asset = it.value();
        if (hasVerifications(asset)) continue;
        const QStringList zels = zelsOfAsset(asset);
        const QString nz = asset.value(QStringLiteral("newzel")).toString();
        const QString s = asset.value(kState).toString();
        const QString id = asset.value(QStringLiteral("id")).toString();
        for (const QString& z : zels) {
            if (!isSameProductLine(z, oldZel)) continue;
            if (!downgrade) {
                if (s == QLatin1String("14")) break;
                if (!nz.isEmpty()) {
                    if (ZelReader::getZelWithoutBuild(z) == ZelReader::getZelWithoutBuild(oldZel) &&
                        compareVersions(zelBuild(nz), newB) <= 0) {
                        asset.insert(kState, QStringLiteral("14"));
                        QYLOG(DEBUG, QStringLiteral("SystemWatcher::processZEL1Changed: id=%1, state=%2").arg(id).arg(14));
                        if (rewriteAsset(it.key(), asset)) emit assetInstalled(id);
                        break;
                    }
                } else if (z == oldZel) {
                    removeAsset(it.key());
                    break;
                }
            } else if ((!nz.isEmpty() && compareVersions(newB, zelBuild(nz)) < 0) || (nz.isEmpty() && z == newZel)) {
                asset.insert(kState, QStringLiteral("8"));
                QYLOG(DEBUG, QStringLiteral("SystemWatcher::processZEL1Changed: id=%1, state=%2").arg(id).arg(8));
                rewriteAsset(it.key(), asset);
                break;
            }
        }
    }
}

void SystemWatcher::processZEL2Changed(const QString& zel, const QString& assetKey, QVariantMap asset) {
    const QString unitType = asset.value(QStringLiteral("unitType")).toString();
    const bool entitled = unitType.compare(QLatin1String("prd"), Qt::CaseInsensitive) == 0 ||
                          (unitType.compare(QLatin1String("service"), Qt::CaseInsensitive) == 0 &&
                           (asset.value(QStringLiteral("serviceType")).toInt() & 6) != 0);
    const QString id = asset.value(QStringLiteral("id")).toString();
    asset.insert(kState, QStringLiteral("8"));
    if (entitled) {
        QYLOG(DEBUG, QStringLiteral("SystemWatcher::processZEL2Changed: %1 is entitled product").arg(zel));
        if (m_installedProducts && m_installedProducts->contains(asset.value(QStringLiteral("prodLineCode")).toString(),
                                                                 asset.value(QStringLiteral("prodVersion")).toString())) {
            QYLOG(DEBUG, QStringLiteral("SystemWatcher::processZEL2Changed: %1 is installed product, do not remove it").arg(zel));
            return;
        }
        if (rewriteAsset(assetKey, asset))
            QYLOG(DEBUG, QStringLiteral("SystemWatcher::processZEL2Changed: id=%1, state=%2").arg(id).arg(8));
        return;
    }
    const bool stillKnown =
        m_manager && !m_manager->normalizeZels(asset.value(QStringLiteral("zels")).toStringList(), true).isEmpty();
    // Removal and write-back are one batch: a crash never loses the asset.
    const bool done = stillKnown ? rewriteAsset(assetKey, asset) : removeAsset(assetKey);
    if (stillKnown && done) QYLOG(DEBUG, QStringLiteral("SystemWatcher::processZEL2Changed: id=%1, state=%2").arg(id).arg(8));
}

void SystemWatcher::processZELRemoved(const QString& zel, bool stripBuild) {
    const QString target = stripBuild ? ZelReader::getZelWithoutBuild(zel) : zel;
    const QMap<QString, QVariantMap> assets = readAssets();
    for (auto it = assets.constBegin(); it != assets.constEnd(); ++it) {
        QVariantMap asset = it.value();
        const QStringList zels = zelsOfAsset(asset);
        bool matches = false;
        for (const QString& z : zels)
            if ((stripBuild ? ZelReader::getZelWithoutBuild(z) : z) == target) matches = true;
        if (!matches) continue;
        const bool keep = !hasVerifications(asset) && m_manager && !m_manager->normalizeZels(zels, true).isEmpty();
        if (!keep) {
            removeAsset(it.key());
            continue;
        }
        asset.insert(kState, QStringLiteral("8"));
        if (rewriteAsset(it.key(), asset))
            QYLOG(DEBUG, QStringLiteral("SystemWatcher::processZELRemoved: id=%1, state=%2")
                             .arg(asset.value(QStringLiteral("id")).toString())
                             .arg(8));
    }
}

void SystemWatcher::checkConditions() {
    QYLOG(TRACE, QStringLiteral("SystemWatcher::checkConditions"));
    bool changed = false;
    const QMap<QString, QVariantMap> assets = readAssets();
    for (auto it = assets.constBegin(); it != assets.constEnd(); ++it) {
        QVariantMap asset = it.value();
        const QString key = it.key();
        const QStringList zels = zelsOfAsset(asset);
        const QString s = asset.value(kState).toString();
        const QByteArray v = memberJson(asset, kVerifications).toUtf8();
        const QByteArray c = memberJson(asset, QStringLiteral("conditions")).toUtf8();
        const bool service = asset.value(QStringLiteral("unitType")).toString() == QLatin1String("service") &&
                             (asset.value(QStringLiteral("serviceType")).toInt() & 5) != 0;
        int installedCheck = -1, applicableCheck = -1;
        if (service) {
            if (!v.isEmpty()) installedCheck = std::max(-1, MvUpdateCheckVerification("", v.constData()));
            if (!c.isEmpty()) applicableCheck = std::max(-1, MvUpdateCheckCondition("", c.constData()));
        } else {
            for (const QString& z : zels) {
                const qsizetype amp = z.lastIndexOf(QLatin1Char('&'));
                const QByteArray p = m_handler->get(m_handler->makeKey(QStringLiteral("_ProdInfo"), amp >= 0 ? z.left(amp) : z)).toUtf8();
                if (!v.isEmpty() && installedCheck != 1)
                    installedCheck = std::max(installedCheck, MvUpdateCheckVerification(p.constData(), v.constData()));
                if (!c.isEmpty() && applicableCheck != 1)
                    applicableCheck = std::max(applicableCheck, MvUpdateCheckCondition(p.constData(), c.constData()));
            }
        }

        auto setState = [&](const char* state, const QString& message) {
            asset.insert(kState, QString::fromLatin1(state));
            if (writeAsset(key, asset)) changed = true;
            QYLOG(TRACE, message);
        };
        if (!v.isEmpty() && installedCheck == 1) {
            if (s != QLatin1String("14")) {
                QYLOG(TRACE, QStringLiteral("assetKey:") + key + QStringLiteral(" state is not 14, mark as installed now"));
                asset.insert(kState, QStringLiteral("14"));
                if (writeAsset(key, asset)) {
                    changed = true;
                    emit assetInstalled(asset.value(QStringLiteral("id")).toString());
                }
                QYLOG(TRACE, QStringLiteral("SystemWatcher::checkConditions: installedCheck==1, asset=%1, state=14").arg(key));
            }
            continue;
        }
        if (!v.isEmpty() && installedCheck == 0) {
            if (s == QLatin1String("14")) {
                QYLOG(TRACE, QStringLiteral("assetKey:") + key + QStringLiteral(" state is 14, mark as not installed now"));
                setState("0", QStringLiteral("SystemWatcher::checkConditions: installedCheck==0, asset=%1, state=0").arg(key));
            }
            if (applicableCheck == 0 && s != QLatin1String("-1"))
                setState("-1", QStringLiteral("SystemWatcher::checkConditions: applicableCheck==0, asset=%1, state=-1").arg(key));
            else if (applicableCheck == 1 && (s == QLatin1String("-1") || s == QLatin1String("14")))
                setState("0", QStringLiteral("SystemWatcher::checkConditions: applicableCheck==1, asset=%1, state=0").arg(key));
            continue;
        }
        if (installedCheck == -1) {
            if (applicableCheck == 0 && s != QLatin1String("-1") && s != QLatin1String("14"))
                setState("-1", QStringLiteral("SystemWatcher::checkConditions: applicableCheck==0, asset=%1, state=-1").arg(key));
            else if (applicableCheck == 1 && s == QLatin1String("-1"))
                setState("0", QStringLiteral("SystemWatcher::checkConditions: applicableCheck==1, asset=%1, state=0").arg(key));
        }
    }
    if (changed) {
        QYLOG(TRACE, QStringLiteral("SystemWatcher::checkConditions: assetChanged is emitted"));
        emit assetChanged();
    }
}
