#pragma once

#include <QString>

class Asset;

// What the machine says of an asset's install when the service did not get
// the install program's result (the program or its proxy ended without
// reporting, the installer was killed, or the service itself was killed
// while the install was handed out). It is read from what the install
// leaves when it went through, never from what a program claims:
// - a package (".msi"): the installer's product store holds a product whose
//   record gives the SHA-256 of the package it was installed from
//   (PackageSha256: the installer caches the package without its cabinets
//   and records the whole package's digest before it records the product),
//   or whose cached package (LocalPackage, or OriginalPackage of a patched
//   one) has the very bytes of the asset's downloaded file (a package the
//   installer cached whole); a product installed from the same folder out
//   of another package, an earlier download of the asset, is not this
//   install;
// - a patch (".msp"): a product of the store holds a cached copy of that
//   patch (its "Patch.<code>" entry) with the very bytes of the file;
// - a product (product-like assets: products, services with mask 2, upgrade
//   releases): the installed-product registry lists it, as a successful
//   install's result is checked;
// - anything else (a program, the patch wrapper): it cannot be told.
// The downloaded file is opened without following a link and read only
// when it is a regular file; a store entry is compared by size before any
// byte is read.
class InstallOutcome {
public:
    enum class Verdict {
        Installed,     // the install went through
        NotInstalled,  // it did not
        Unknown,       // nothing on the machine tells
    };

    static Verdict of(const Asset& asset, bool productLike);
    // Whether the installed-product registry lists the product asset id (its
    // normalised identifier or package identifier, without regard to case).
    static bool isProductInstalled(const QString& id);
    // Whether two regular files hold the same bytes (neither followed
    // through a link).
    static bool sameContent(const QString& a, const QString& b);
    // The SHA-256 of a regular file (not followed through a link) in
    // lower-case hex; empty when it cannot be read.
    static QString sha256Of(const QString& file);
    static const char* text(Verdict verdict);
};
