#pragma once

#include <QString>

// Installed-product identifiers. The package form has four parts joined by
// "&" (product line, release, a third part, build number: L1&2015&X&B42);
// the registry form has no "&" and may be written in curly braces.

// The identifier in the form used for comparisons: unchanged when it
// contains "&"; otherwise without any "{" or "}".
QString normalizeZel(const QString& zel);

class ZelReader {
public:
    // A package-form identifier without its build number: when the text holds
    // "&" three times or more, every part but the last joined again with "&"
    // (L1&2015&X&B42 gives L1&2015&X); any other text unchanged.
    static QString getZelWithoutBuild(const QString& zel);
};
