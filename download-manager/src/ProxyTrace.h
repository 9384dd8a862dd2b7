#pragma once

#include <string>

// The proxy manager's step trace. Lines go to the standard error stream, and
// only when the environment variable MLVN_ENABLE_DEBUG_STRING is "TRUE" (in
// any case) when the library is loaded. A line is
// "Melverin   MlvnProxyManager   <level tag>   <message>". Callers never
// pass a password: it is always traced as "****".
namespace ProxyTrace {

enum Level { Trace = 0, Debug = 1, Info = 2, Error = 3, Fatal = 4 };

// The variable's value (at most 1024 characters) compared case-insensitively
// with "TRUE" gives true, with "FALSE" false; missing, empty, longer or any
// other value gives fallback.
bool readEnvFlag(const char* name, bool fallback);

// Whether tracing is on (read once, at load).
bool enabled();

// The line for a level and message: tags "[TRACE]", "[DEBUG]", "[INFO]",
// "[ERROR]", "[FATAL]", any other level "[INFO]"; the message is cut to 1024
// bytes.
std::string line(int level, const std::string& message);

// Writes the line when tracing is on.
void trace(int level, const std::string& message);

}  // namespace ProxyTrace
