/*
 * Formats each event with the appender's layout and writes it to standard error, provided a tracer
 * was found at construction. Attaching or detaching a debugger later changes nothing.
 */
#include "DebugOutputAppender.h"

#include <log4cplus/layout.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

DebugOutputAppender::DebugOutputAppender() : m_attached(debuggerAttached()) {}

// log4cplus needs this call in the derived destructor, while the overridden close() can still be
// reached.
DebugOutputAppender::~DebugOutputAppender() { destructorImpl(); }

void DebugOutputAppender::close() { closed = true; }

bool DebugOutputAppender::debuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix is ten characters long and stol skips the tab after it: "TracerPid:\t1234"
        // gives 1234, hence true, and 0 means no tracer.
        if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
    }
    return false;
}

void DebugOutputAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
    if (!m_attached) return;
    std::ostringstream line;
    layout->formatAndAppend(line, event);
    std::fputs(line.str().c_str(), stderr);
}
