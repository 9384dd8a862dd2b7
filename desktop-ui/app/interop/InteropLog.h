#pragma once
// The lines the page-callable objects and their handlers write to the UI
// log (CLogger): each call writes text as one line of its level; nothing
// when there is no UI log.
class InteropLog {
public:
    static void debug(const char* text);
    static void warn(const char* text);
    static void error(const char* text);
};
