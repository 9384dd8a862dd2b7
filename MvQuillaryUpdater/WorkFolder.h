#pragma once

#include <string>

// The updater's work folder. It holds the feed document, the downloaded
// installer with its signature and the work-folder log, and the installer
// that is run comes from here, so it lies where no other account can make
// it first: for root (the service's account) in the service's data folder,
// <ProgramData>/Melverin/SDS/MvQuillaryUpdater; for another account in its
// own data folder, <localAppData>/MvQuillaryUpdater. The temporary folder is
// never used: any account may create names there.
class WorkFolder {
public:
    // The folder's path (whether or not it exists).
    static std::string path();
    // Creates the folder (and missing parents) when missing and accepts it
    // only when every folder on its path, from "/" down, belongs to root or
    // the updater's account and no other account may write there (or, as
    // /tmp, has the sticky bit), and it is a real directory (not a link)
    // owned by the updater's account; its mode is then made exactly 0700.
    // False with the reason in error otherwise; the result is kept for the
    // process, so later calls answer the same.
    static bool prepare(std::string& error);
    // path() joined with name.
    static std::string file(const std::string& name);
};
