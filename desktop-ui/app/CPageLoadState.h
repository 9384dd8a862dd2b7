#pragma once

// Whether the page has finished loading: false from creation and whenever a
// load starts, true after each completed load. One per process, made on
// first use, deleted with the main window. UI thread only.
class CPageLoadState {
public:
    static CPageLoadState* instance();
    static void destroyInstance();
    bool isLoaded() const { return m_loaded; }
    void setLoaded(bool loaded) { m_loaded = loaded; }

private:
    bool m_loaded = false;
};
