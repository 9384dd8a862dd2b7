/*
 * Builds a sample folder tree on disk, packs it with tar and compares trees, mostly by running
 * shell commands. Paths go into those commands between single quotes, so a path holding a single
 * quote would break them. Work files for packing and counting are named after root with a suffix,
 * so they lie beside the tree and never become part of it.
 */
#include "SampleTree.h"

#include "XzRaw.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace SampleTree {

namespace {

bool put(const std::string& path, const std::vector<uint8_t>& data) { return XzRaw::writeFile(path, data); }

std::vector<uint8_t> textOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

std::string tempFolder(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp writes the chosen name over the six X's, so it needs a writable, null-terminated
    // copy of the pattern. An empty string means that no folder was made.
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

bool make(const std::string& root, size_t bulkBytes) {
    // 120 + 1 + 90 + 1 + 60 makes 272 characters below root, and the first name alone exceeds 100
    // bytes.
    const std::string longDir = root + "/" + std::string(120, 'd') + "/" + std::string(90, 'e') + "/" +
                                std::string(60, 'f');
    bool ok = XzRaw::shell("mkdir -p '" + root + "/docs/empty' '" + root + "/empty-top' '" + longDir + "' '" +
                           root + "/bin'");
    ok = ok && put(root + "/docs/readme.txt", XzRaw::text(100000, 31));
    ok = ok && put(root + "/docs/odd.bin", XzRaw::random(1234, 32));
    ok = ok && put(root + "/docs/zero", {});
    ok = ok && put(root + "/bin/text.dat", XzRaw::text(bulkBytes, 33));
    ok = ok && put(root + "/bin/noise.dat", XzRaw::random(bulkBytes / 3, 34));
    ok = ok && put(longDir + "/" + std::string(110, 'n') + ".txt", textOf("deep and long\n"));
    ok = ok && put(root + "/readonly.txt", textOf("do not change\n"));
    // The mode changes only after the content is written, as a read-only file could not be opened
    // for writing by an ordinary user.
    ok = ok && chmod((root + "/readonly.txt").c_str(), 0444) == 0;
    ok = ok && put(root + "/zz-target.txt", textOf("a hard link made before its target in archive order?\n"));
    ok = ok && link((root + "/docs/readme.txt").c_str(), (root + "/zz-hard-to-readme").c_str()) == 0;
    // In name order aa-hard-to-target comes before zz-target.txt, while docs/readme.txt comes
    // before zz-hard-to-readme, so both orders occur in one archive.
    ok = ok && link((root + "/zz-target.txt").c_str(), (root + "/aa-hard-to-target").c_str()) == 0;
    ok = ok && symlink("docs/readme.txt", (root + "/link-to-readme").c_str()) == 0;
    ok = ok && symlink("../docs", (root + "/bin/link-to-docs").c_str()) == 0;
    ok = ok && symlink(std::string(120, 'd').c_str(), (root + "/link-to-long").c_str()) == 0;
    return ok;
}

uint64_t fileBytes(const std::string& root) {
    const std::string out = root + ".size";
    // s+0 prints 0 rather than an empty line when the tree has no regular files.
    XzRaw::shell("find '" + root + "' -type f -printf '%s\\n' | awk '{s+=$1} END {print s+0}' > '" + out + "'");
    const std::vector<uint8_t> text = XzRaw::readFile(out);
    unlink(out.c_str());
    return std::strtoull(std::string(text.begin(), text.end()).c_str(), nullptr, 10);
}

std::vector<uint8_t> pack(const std::string& root, const std::string& format) {
    const std::string out = root + ".tar";
    std::vector<uint8_t> tar;
    if (XzRaw::shell("tar --format=" + format + " --sort=name -cf '" + out + "' -C '" + root + "' ."))
        tar = XzRaw::readFile(out);
    unlink(out.c_str());
    return tar;
}

bool same(const std::string& a, const std::string& b) {
    // Symbolic links are compared by their target text instead of being followed. Modes and hard
    // link counts are not compared, and an error in diff also gives false.
    return XzRaw::shell("diff -r --no-dereference '" + a + "' '" + b + "' > /dev/null");
}

}  // namespace SampleTree
