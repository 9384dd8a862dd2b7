/*
 * Formats trace lines and writes them to standard error when an environment flag, read once at
 * load, is on; readEnvFlag also serves another switch of the proxy code.
 */
#include "ProxyTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Until this initialiser has run the value is false, so trace calls from initialisers that run
// earlier write nothing.
const bool g_enabled = ProxyTrace::readEnvFlag("MLVN_ENABLE_DEBUG_STRING", false);

}  // namespace

namespace ProxyTrace {

bool readEnvFlag(const char* name, bool fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value || std::strlen(value) > 1024) return fallback;
    if (strcasecmp(value, "TRUE") == 0) return true;
    if (strcasecmp(value, "FALSE") == 0) return false;
    return fallback;
}

bool enabled() { return g_enabled; }

std::string line(int level, const std::string& message) {
    static const char* const tags[] = {"[TRACE]", "[DEBUG]", "[INFO]", "[ERROR]", "[FATAL]"};
    const char* tag = level >= 0 && level <= 4 ? tags[level] : "[INFO]";
    return std::string("Melverin   MlvnProxyManager   ") + tag + "   " + message.substr(0, 1024) + "\n";
}

void trace(int level, const std::string& message) {
    if (!g_enabled) return;
    const std::string text = line(level, message);
    // One call per line, so lines from several threads do not mix.
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace ProxyTrace
