#pragma once

#include <log4cplus/appender.h>

// The log's second appender, standing for the debugger output: while a
// debugger (a tracer such as gdb or strace) is attached to the process, each
// formatted line goes to standard error; without one the lines go nowhere,
// as debugger output does on the desktop it stands for. Whether a debugger
// is attached is looked up when the appender is made.
class DebugOutputAppender : public log4cplus::Appender {
public:
    DebugOutputAppender();
    ~DebugOutputAppender() override;
    void close() override;

    // True when /proc/self/status names a tracer.
    static bool debuggerAttached();

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    bool m_attached = false;
};
