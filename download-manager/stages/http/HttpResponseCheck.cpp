#include "HttpResponseCheck.h"

#include <cctype>

namespace HttpResponseCheck {

bool contentRangeStart(const std::string& raw, uint64_t* start) {
    static const char kName[] = "content-range:";
    size_t lineStart = 0;
    while (lineStart < raw.size()) {
        size_t end = raw.find('\n', lineStart);
        if (end == std::string::npos) end = raw.size();
        const std::string line = raw.substr(lineStart, end - lineStart);
        lineStart = end + 1;
        if (line.size() < sizeof(kName) - 1) continue;
        bool match = true;
        for (size_t i = 0; i + 1 < sizeof(kName) && match; ++i)
            match = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
        if (!match) continue;
        size_t p = sizeof(kName) - 1;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        if (line.compare(p, 6, "bytes ") != 0) return false;
        p += 6;
        uint64_t v = 0;
        size_t digits = 0;
        for (; p < line.size() && std::isdigit(static_cast<unsigned char>(line[p])); ++p, ++digits) {
            if (v > (UINT64_MAX - 9) / 10) return false;
            v = v * 10 + uint64_t(line[p] - '0');
        }
        if (digits == 0 || p >= line.size() || line[p] != '-') return false;
        *start = v;
        return true;
    }
    return false;
}

bool accept(int status, const std::string& raw, bool rangeAsked, uint64_t position) {
    if (!rangeAsked) return status == 200;
    if (status == 200) return position == 0;
    uint64_t start = 0;
    return status == 206 && contentRangeStart(raw, &start) && start == position;
}

}  // namespace HttpResponseCheck
