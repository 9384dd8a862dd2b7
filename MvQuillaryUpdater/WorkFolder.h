#pragma once

#include <string>

// The updater's work folder: the temporary folder ($TMPDIR or /tmp) joined
// with "MvQuillaryUpdater". It holds the feed document, the downloaded
// installer with its signature and the work-folder log. Because the
// installer that is run comes from here, the folder must be the updater's
// own: a real directory (not a link) owned by the updater's account, which
// prepare() makes exactly mode 0700.
class WorkFolder {
public:
    // The folder's path (whether or not it exists).
    static std::string path();
    // Creates the folder when missing and accepts it only as described
    // above. False with the reason in error otherwise; the result is kept
    // for the process, so later calls answer the same.
    static bool prepare(std::string& error);
    // path() joined with name.
    static std::string file(const std::string& name);
};
