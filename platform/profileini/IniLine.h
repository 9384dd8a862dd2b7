#pragma once

#include "profileini/IniNameSeed.h"

#include <QStringView>

#include <cstdint>

// How the profile functions read one line of an INI file, and how they
// compare names. The parts of a line are views into the text given, so
// reading a line allocates nothing.
struct IniLine {
    enum Kind { Blank, Comment, Section, Entry } kind = Blank;
    QStringView name;   // section name or key, blanks trimmed
    QStringView value;  // entry value after the first "=", blanks trimmed (empty without "=")

    // Leading and trailing blanks are ignored, ";" starts a comment, "[" a
    // section header (name up to the last "]"), anything else is a key with
    // an optional "=value".
    static IniLine classify(QStringView raw);
    // The cheap test for a header: the first character after blanks is "[".
    static bool isHeader(QStringView raw);
    // Sections and keys compare without regard to case.
    static bool sameName(QStringView a, QStringView b);
    // A hash that agrees with sameName: names that compare equal hash alike
    // under one seed. Keyed by the seed (SipHash-1-3 over the case-folded
    // characters), so that without the seed no one can tell which names
    // share bits of their hashes; tables take IniNameSeed::process().
    static uint32_t nameHash(QStringView name, const IniNameSeed& seed);
    // The next line of the text from at to end, without its ending (LF,
    // CR LF or a lone CR; a last line without an ending counts); at moves
    // past the ending. False when at is end.
    static bool nextLine(const char16_t*& at, const char16_t* end, QStringView& line) {
        if (at == end) return false;
        const char16_t* p = at;
        while (p != end && *p != u'\n' && *p != u'\r') ++p;
        line = QStringView(at, p - at);
        if (p != end) {
            if (*p == u'\r' && p + 1 != end && p[1] == u'\n') ++p;
            ++p;
        }
        at = p;
        return true;
    }
};
