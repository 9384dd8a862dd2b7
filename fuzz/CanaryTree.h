#pragma once

// A private scratch folder for targets that unpack: a destination two levels
// below it, and canary folders (each holding a file) at every level above the
// destination, so an escape anywhere in the tree shows.
#include <string>

class CanaryTree {
public:
    // Makes the tree in a new folder of TMPDIR (else /tmp) named from prefix.
    // False when it cannot be made.
    bool make(const char* prefix);
    bool made() const { return !m_scratch.empty(); }
    // The destination (not made: the stage makes it).
    const std::string& destination() const { return m_dest; }
    // True when nothing in the scratch folder outside the destination was
    // added, changed or removed since make().
    bool unchanged() const;
    // Removes the destination and everything in it.
    void clearDestination() const;

private:
    std::string listing() const;
    std::string m_scratch;
    std::string m_dest;
    std::string m_expected;
};
