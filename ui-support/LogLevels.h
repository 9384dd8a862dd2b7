#pragma once

#include <string>

// The UI log's level numbers (a bit per level) and the log4cplus levels they
// stand for:
//   0 OFF (60000)  1 FATAL (50000)  2 ERROR (40000)  4 WARN (30000)
//   8 INFO (20000; also any number not listed)  16 DEBUG (10000)  32 TRACE (0)
//   64 DEBUGDEV (70000)  128 TEST (90000)  256 PERF (80000)  -1 not set (-1)
// The three extra levels have names of their own, registered with log4cplus
// once per process by registerExtraLevels.
class LogLevels {
public:
    static int toLog4cplus(int level);
    // The other way: every log4cplus level not listed (20000 included) gives 8.
    static int fromLog4cplus(int log4cplusLevel);
    // SK_LOG_LEVEL's text, compared without regard to case: Verbose or Trace
    // 32, Debug 16, Info 8, Warn 4, Error 2, Fatal 1; anything else 16.
    static int fromEnvironmentText(const std::string& text);
    // Registers the names DEBUGDEV, TEST and PERF; later calls do nothing.
    static void registerExtraLevels();
};
