#pragma once

#include <set>
#include <vector>

class CProduct;
class ISetupManager;

// Answers whether one product of a setup needs another (as a prerequisite,
// postrequisite or shared requisite, directly or through a chain), whether a
// product's install or admin-install selection may be changed, and in which
// order products and their requisites are installed. One per setup; it reads
// the products' requisite lists and states at the time of each call and owns
// nothing. Every walk remembers the products it has passed, so requisite
// lists that name each other always end.
class CDependencyManager {
public:
    // Requisite kinds, as the setup INI's requisite keys are numbered.
    enum Kind { PREREQUISITE = 0, POSTREQUISITE = 1, SHAREDREQUISITE = 2 };

    // Stores manager (may be null) and registers as its dependency manager.
    explicit CDependencyManager(ISetupManager* manager);

    // True when b stands in a's list of that kind, or in the list of a
    // product that a's list names, transitively. False when b is null, a is b,
    // or a is origin (the product where the search began; null: a itself).
    bool HasPrerequisite(const CProduct* a, const CProduct* b, const CProduct* origin = nullptr) const;
    bool HasPostrequisite(const CProduct* a, const CProduct* b, const CProduct* origin = nullptr) const;
    bool HasSharedRequisite(const CProduct* a, const CProduct* b, const CProduct* origin = nullptr) const;
    bool HasRequisite(int kind, const CProduct* a, const CProduct* b, const CProduct* origin = nullptr) const;

    // False for a blocked product, a state or action CANT_INSTALL, an action
    // SKIP_INSTALL, or a product installed in some version; a sub-component
    // is also false when a selected product needs it as a pre- or
    // postrequisite, or (when neither) as a shared requisite.
    bool IsInstallEnabled(CProduct* product) const;
    // False for a postrequisite of a selected product, a product some product
    // asked to admin-install, an action INSTALL or CANT_INSTALL, a state
    // CANT_INSTALL or an action SKIP_INSTALL.
    bool IsAdminInstallEnabled(CProduct* product) const;

    // The products and their requisites in install order: each product's
    // prerequisites and shared requisites (in list order, their own first)
    // before it, its postrequisites after it; every product once (first
    // place wins). False, with out holding the order so far, when products
    // need each other before themselves (a prerequisite or shared-requisite
    // cycle); *cycle then names a product of the cycle.
    bool GetInstallOrder(const std::vector<CProduct*>& products, std::vector<CProduct*>& out,
                         const CProduct** cycle = nullptr) const;

    // Products are never listed deeper than this; a longer chain counts as a
    // cycle.
    static constexpr int kMaxDepth = 256;

private:
    bool search(int kind, const CProduct* a, const CProduct* b, const CProduct* origin,
                std::set<const CProduct*>& visited) const;
    bool place(CProduct* product, std::vector<CProduct*>& out, std::set<const CProduct*>& done,
               std::set<const CProduct*>& active, const CProduct** cycle, int depth) const;

    ISetupManager* m_manager = nullptr;
};
