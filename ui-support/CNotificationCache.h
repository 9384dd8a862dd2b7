#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <vector>

// Notification texts (JSON documents) held for the UI's page while it cannot
// take them yet, in the order added; duplicates stay. The cache is bounded:
// when a text would take it past MaxTexts texts or MaxBytes bytes, the oldest
// texts are dropped first (and counted in droppedCount); a single text larger
// than MaxBytes is not kept at all. One instance a process, used from the UI
// thread only (no lock).
class CNotificationCache {
public:
    static constexpr size_t MaxTexts = 1000;
    static constexpr size_t MaxBytes = 8 * 1024 * 1024;

    // Creates the singleton, empty, when there is none.
    static void initialize();
    // The singleton, created empty on first use.
    static CNotificationCache* instance();
    // Destroys the singleton with its texts; a later instance() is empty.
    static void uninitialize();

    virtual ~CNotificationCache();

    // Appends a copy of text (see the bounds above).
    void add(const std::string& text);
    // Appends a copy of every cached text, in order, to out; out is not
    // emptied first and the cache keeps its texts.
    void getAll(std::list<std::string>& out) const;
    void getAll(std::vector<std::string>& out) const;
    // Removes every text.
    void clear();

    // Texts dropped by the bounds since the cache was made.
    size_t droppedCount() const { return m_dropped; }

private:
    CNotificationCache() = default;
    CNotificationCache(const CNotificationCache&) = delete;
    CNotificationCache& operator=(const CNotificationCache&) = delete;

    std::list<std::string> m_texts;
    size_t m_bytes = 0;
    size_t m_dropped = 0;
};
