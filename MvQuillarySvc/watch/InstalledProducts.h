#pragma once

#include "ZelRecord.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

// The vendor's products installed on the machine, grouped by product line and
// release ("<prodLineCode>&<release>" -> list of product entries), and the
// applications among them (under the one key "applications"). Rebuilt whole
// by initialize() from the installed-product registry; empty before the first
// rebuild. Main thread only.
class InstalledProducts : public QObject {
    Q_OBJECT
public:
    InstalledProducts() = default;
    ~InstalledProducts() override = default;

    // Rebuilds both tables. Always true.
    virtual bool initialize();
    virtual QVariantMap products() const;
    virtual QVariantMap applications() const;
    // The first entry (in key order, then list order) whose "zel2" (or, when
    // absent, "zel") equals identifier ignoring case.
    virtual bool findProductByZel(const QString& identifier, QVariantMap& out) const;
    // False when the table is empty or lacks key; true otherwise, with out
    // the key's first entry (every value of the table is a list).
    virtual bool getProduct(const QString& key, QVariantMap& out) const;
    virtual bool getProductList(const QString& key, QVariantList& out) const;
    // The first application whose normalised "id" equals id ignoring case.
    virtual bool getApplication(const QString& id, QVariantMap& out) const;
    // Whether "<prodLineCode>&<release>" is a key (case-sensitive).
    virtual bool contains(const QString& prodLineCode, const QString& release) const;
    virtual bool isExcludedApplication(const ZelRecord& record) const;
    virtual bool hasApplicationCode(const ZelRecord& record) const;

    // Builds both tables from records (the registry's installed products, in
    // their order); initialize() passes what the reader gives.
    void rebuild(const ZELList& records);

private:
    QVariantMap m_products;
    QVariantMap m_applications;
};
