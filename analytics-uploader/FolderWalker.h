#pragma once

#include "WalkEntry.h"
#include "WildcardFilter.h"

#include <string>

// A small recursive folder walker: lists a folder, filters the names through
// a wildcard list, hands every entry to a callback, walks into subfolders and
// counts the entries (at any depth) whose names pass the filter.
//
// Entries are examined without following links: a symbolic link is handed to
// the callback as a link and never walked into, so a walk stays inside the
// folder it was started on. Subfolders are opened from their parent's
// descriptor (O_NOFOLLOW), so a folder swapped for a link meanwhile is not
// entered either. Walks go at most MaxDepth folders deep; deeper folders are
// handed to the callback but not entered.
class FolderWalker {
public:
    // What the callback answers for an entry.
    enum Result {
        Continue = 0,      // go on
        StopFolder = 1,    // stop listing the current folder; its walk returns the count so far
        SkipSubfolder = 2, // do not walk into this entry (a folder)
    };
    using Callback = int (*)(const WalkEntry& entry, void* data);

    static constexpr int MaxDepth = 64;

    // callback may be null (the walk only counts); data is handed to it
    // unchanged. filter is a wildcard list as WildcardFilter takes it.
    FolderWalker(Callback callback, void* data, const std::string& filter = std::string());

    // Walks path: a folder (its entries, at any depth), or a single file (one
    // entry carrying its size and times). A missing path gives no entry and 0.
    // Returns the number of entries whose names passed the filter. A folder
    // is handed to the callback twice: before its content and, unless the
    // callback skipped it, after (then with hasFindData false).
    int walk(const std::string& path);

private:
    int walkFile(const std::string& path);
    int walkOpenFolder(int folderFd, const std::string& base, int depth);

    Callback m_callback;
    void* m_data;
    WildcardFilter m_filter;
};
