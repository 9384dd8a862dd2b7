#pragma once

#include <string>

// The updater's command line: "-deployment <folder>" switches to deployment
// mode (the installer only extracts its files into the folder), "-debug" is
// accepted and ignored, anything else is ignored. A process-wide record made
// on first use; parse() fills it.
class UpdaterCommandLine {
public:
    static UpdaterCommandLine& instance();

    // Parses text, the command line after the program name. Options begin
    // with "-"; the text is cut at each "-" that follows a blank outside
    // double quotes (scanning from the second character), every option
    // trimmed of blanks. An unmatched double quote ends the cutting.
    // Case-sensitive.
    void parse(const std::string& text);
    // The text the program's arguments stand for: argv[1..] joined by blanks,
    // an argument holding blanks (and no quote) put in double quotes.
    static std::string join(int argc, char** argv);

    bool deployment() const { return m_deployment; }
    // The folder given with -deployment, as written (quotes stay); empty otherwise.
    const std::string& installFolder() const { return m_installFolder; }

    void reset();

private:
    void takeOption(const std::string& option);

    bool m_deployment = false;
    std::string m_installFolder;
    bool m_expectingValue = false;
};
