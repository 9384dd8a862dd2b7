#pragma once

#include <QString>

// "updates.ini" in the folder of a product's downloaded package: tells the
// setup engine which updates to apply with the product, in which order, and
// each update's consumable-unit data. Sections:
//   [UPDATES_SEQUENCE] UPDATES_SEQUENCE=<normalised ids joined with ",">
//   [UPDATES]          <normalised update id>=<its item as compact JSON>
// Written through the profile-INI layer as UTF-16LE with a byte-order mark,
// which the setup engine's INI reader reads as well.
class ChainUpdatesFile {
public:
    // The file's path for a package file: "updates.ini" in its absolute folder.
    static QString pathFor(const QString& packageFile);
    // Deletes an existing file in every case, then writes the chain entry of
    // assetId from chainText (the product-updates reply: product id ->
    // {"ids": [...], "cuData": {id: item}}). No file for an empty text, an
    // unparsable one (logged) or an empty "ids" list. True when a file was written.
    static bool save(const QString& chainText, const QString& assetId, const QString& packageFile);
};
