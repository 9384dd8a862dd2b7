// A command line of the update feed written into the deployment script: the
// feed's text must never add a command, redirect or expand anything but a
// "%NAME%" reference once cmd reads the written line.
#include "DeploymentCommand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool isName(QChar c, bool first) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           c == QLatin1Char('_') || (!first && c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Reads line as cmd's batch parser does and aborts on an expansion other
// than %NAME% or on an operator outside quotes.
void check(const QString& line) {
    QString text;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i) != QLatin1Char('%')) {
            text += line.at(i);
            continue;
        }
        if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('%')) {
            text += QLatin1Char('%');
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < line.size() && isName(line.at(end), end == i + 1)) ++end;
        if (end == i + 1 || end >= line.size() || line.at(end) != QLatin1Char('%')) std::abort();
        i = end;  // a reference: its name holds no operator
    }
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) quoted = !quoted;
        if (quoted) continue;
        if (c == QLatin1Char('^')) {
            if (i + 1 == text.size()) std::abort();  // would join the next line
            ++i;
            continue;
        }
        if (QStringLiteral("&|<>()").contains(c) || (c.unicode() < 0x20 && c != QLatin1Char('\t'))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString out;
    if (DeploymentCommand::escapedArguments(text, out)) check(out);
    return 0;
}
