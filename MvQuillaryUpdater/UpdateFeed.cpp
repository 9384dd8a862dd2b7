/*
 * Reads the update feed from disk and picks out the version, the installer address and the
 * transfer limits. Every public reader takes the same path: readBounded loads the file, rootOf
 * parses it and checks the root, and a small helper extracts the value. A failure on the way
 * becomes a null root, which the helpers turn into empty texts or defaults, so callers get no
 * separate error. Elements belong to their XMLDocument, which therefore has to outlive the root
 * pointer in each method.
 */
#include "UpdateFeed.h"

#include "UpdaterConfig.h"

#include <tinyxml2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

const char* const UpdateFeed::Platform = "windows";

namespace {

const char kRoot[] = "installerInformation";

// The file's bytes when it is a plain file of at most maxBytes, read without
// ever holding more than that; false otherwise.
bool readBounded(const std::string& path, long long maxBytes, std::vector<char>& text) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOFOLLOW refuses a
    // symbolic link as the last part of the path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    // Tested on the open descriptor, so the file examined is the file read. The bound is
    // inclusive: with 1048576, a file of exactly that size passes and one byte more fails.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxBytes;
    if (ok) {
        text.assign(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (ok && done < text.size()) {
            // A read may deliver less than asked, so the loop continues from where the last one
            // stopped.
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            // Zero means the file became shorter than fstat reported; a partial document is
            // refused as a whole.
            if (n <= 0) ok = false;
            else done += static_cast<std::size_t>(n);
        }
        char more;
        if (ok && ::read(fd, &more, 1) != 0) ok = false;  // it grew meanwhile
    }
    ::close(fd);
    return ok;
}

// The document's root element when the file loads and the root has the right
// name; null otherwise.
const XMLElement* rootOf(XMLDocument& document, const std::string& path, long long maxBytes) {
    std::vector<char> text;
    if (!readBounded(path, maxBytes, text)) return nullptr;
    // Parse works on its own copy of the bytes, so the elements stay valid after text is gone. An
    // empty file fails here.
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return nullptr;
    const XMLElement* root = document.RootElement();
    return root && std::string(root->Name()) == kRoot ? root : nullptr;
}

std::string textOf(const XMLElement* element) {
    // Accepting null lets callers chain lookups without testing each step. An element such as
    // <version/> has no text and reads like a missing one.
    const char* text = element ? element->GetText() : nullptr;
    return text ? std::string(text) : std::string();
}

// The values of the document whose root is root (which may be null).
std::string versionOf(const XMLElement* root) {
    return root ? textOf(root->FirstChildElement("version")) : std::string();
}

std::string installerUrlOf(const XMLElement* root) {
    if (!root) return std::string();
    const XMLElement* list = root->FirstChildElement("downloadLocationList");
    const XMLElement* location = list ? list->FirstChildElement("downloadLocation") : nullptr;
    const std::string url = textOf(location ? location->FirstChildElement("url") : nullptr);
    // A file name is useless without its base address, so the platform list is not consulted.
    if (url.empty()) return std::string();
    const XMLElement* files = root->FirstChildElement("platformFileList");
    if (!files) return std::string();
    // Entries may have any element name; only their children count.
    for (const XMLElement* entry = files->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
        // White space is kept in the text, so "windows " or "Windows" does not match.
        if (textOf(entry->FirstChildElement("platform")) != UpdateFeed::Platform) continue;
        const std::string fileName = textOf(entry->FirstChildElement("filename"));
        // An entry without a file name does not end the search; a later one for the same platform
        // may still supply it.
        if (fileName.empty()) continue;
        // Joined as they stand: "base/" and "setup.run" give "base/setup.run", but "base" gives
        // "basesetup.run".
        return url + fileName;
    }
    return url;
}

// The text of downloadOptions/<name> under root (which may be null), or
// defaultValue when a step is missing or the element is empty.
std::string optionOf(const XMLElement* root, const char* name, const std::string& defaultValue) {
    const XMLElement* options = root ? root->FirstChildElement("downloadOptions") : nullptr;
    const std::string text = textOf(options ? options->FirstChildElement(name) : nullptr);
    return text.empty() ? defaultValue : text;
}

// Each option falls back on its own: a feed with only downloadTime 600 gives 1024, 900 and 600.
// These texts repeat the defaults in TransferOptions, so both places must change together.
// maxBytes is not taken from the feed and stays 0.
TransferOptions transferOptionsOf(const XMLElement* root) {
    TransferOptions options;
    options.lowSpeedLimit = atolLike(optionOf(root, "downloadLowSpeedLimit", "1024"));
    options.lowSpeedTime = atolLike(optionOf(root, "downloadLowSpeedTime", "900"));
    options.timeout = atolLike(optionOf(root, "downloadTime", "18000"));
    return options;
}

}  // namespace

UpdateFeed::UpdateFeed(std::string path, long long maxBytes) : m_path(std::move(path)), m_maxBytes(maxBytes) {}

UpdateFeed::Values UpdateFeed::read() const {
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const XMLElement* root = rootOf(document, m_path, m_maxBytes);
    Values values;
    values.serverVersion = versionOf(root);
    values.installerUrl = installerUrlOf(root);
    values.installerOptions = transferOptionsOf(root);
    return values;
}

// Parses the file anew, as the other single getters do. Values fetched one by one can come from
// different states of the file if it is replaced in between; read() avoids that.
std::string UpdateFeed::getServerVersion() const {
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    return versionOf(rootOf(document, m_path, m_maxBytes));
}

std::string UpdateFeed::getInstallerUrl() const {
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    return installerUrlOf(rootOf(document, m_path, m_maxBytes));
}

std::string UpdateFeed::getDownloadOption(const std::string& name, const std::string& defaultValue) const {
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    return optionOf(rootOf(document, m_path, m_maxBytes), name.c_str(), defaultValue);
}

TransferOptions UpdateFeed::installerTransferOptions() const {
    // One read of the file for all three options.
    XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    return transferOptionsOf(rootOf(document, m_path, m_maxBytes));
}
