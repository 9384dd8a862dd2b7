#include "UpdaterCommandLine.h"

#include <vector>

namespace {

std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return std::string();
    const std::size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

// Step 1: the options, each trimmed.
std::vector<std::string> cut(const std::string& text) {
    std::vector<std::string> options;
    std::size_t start = 0;
    std::size_t i = 1;
    while (i < text.size()) {
        if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string::npos) break;  // unmatched: the rest is the last option
            i = close + 1;
            continue;
        }
        // Only a "-" after a blank begins an option: one inside a word (a
        // folder such as /srv/my-image) is part of it.
        if (text[i] == '-' && text[i - 1] == ' ') {
            // Up to, not including, the character before the "-" (the blank
            // that separates the options).
            options.push_back(trimmed(text.substr(start, i - 1 - start)));
            start = i;
        }
        ++i;
    }
    if (start < text.size()) options.push_back(trimmed(text.substr(start)));
    return options;
}

}  // namespace

UpdaterCommandLine& UpdaterCommandLine::instance() {
    static UpdaterCommandLine commandLine;
    return commandLine;
}

void UpdaterCommandLine::reset() { *this = UpdaterCommandLine(); }

std::string UpdaterCommandLine::join(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        const std::string argument = argv[i];
        // An argument with blanks stays one option, as it would be written
        // in a quoted command line.
        if (argument.find(' ') != std::string::npos && argument.find('"') == std::string::npos)
            text += '"' + argument + '"';
        else
            text += argument;
    }
    return text;
}

void UpdaterCommandLine::parse(const std::string& text) {
    for (const std::string& option : cut(text)) takeOption(option);
}

void UpdaterCommandLine::takeOption(const std::string& option) {
    // Step 3.
    if (option.empty() || option[0] != '-') {
        if (m_expectingValue && !option.empty()) {
            m_installFolder = option;
            m_expectingValue = false;
        }
        return;
    }
    // Step 2.
    const std::string body = option.substr(1);
    const std::size_t blank = body.find(' ');
    const std::string name = blank == std::string::npos ? body : body.substr(0, blank);
    const std::string value = blank == std::string::npos ? std::string() : trimmed(body.substr(blank + 1));
    if (name == "deployment") {
        m_deployment = true;
        m_expectingValue = true;
    } else if (name != "debug") {
        m_expectingValue = false;
    }
    if (m_expectingValue && !value.empty()) {
        m_installFolder = value;
        m_expectingValue = false;
    }
}
