#include "CanaryTree.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every entry below folder (the subtree skip left out) with its type, size
// and link text, one line each; at most 8 levels deep.
void list(const std::string& folder, const std::string& skip, std::string& out, int depth = 0) {
    if (depth > 8) return;
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        if (path == skip) continue;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        char link[256] = {};
        if (S_ISLNK(st.st_mode)) (void)readlink(path.c_str(), link, sizeof(link) - 1);
        out += path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + link + "\n";
        if (S_ISDIR(st.st_mode)) list(path, skip, out, depth + 1);
    }
    closedir(d);
}

void canary(const std::string& folder) {
    mkdir(folder.c_str(), 0755);
    if (FILE* f = fopen((folder + "/keep").c_str(), "w")) {
        fputs("canary\n", f);
        fclose(f);
    }
}

}  // namespace

bool CanaryTree::make(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    m_scratch = pattern;
    canary(m_scratch + "/canary");
    mkdir((m_scratch + "/l1").c_str(), 0755);
    canary(m_scratch + "/l1/canary");
    mkdir((m_scratch + "/l1/l2").c_str(), 0755);
    canary(m_scratch + "/l1/l2/canary");
    m_dest = m_scratch + "/l1/l2/dest";
    m_expected = listing();
    return true;
}

std::string CanaryTree::listing() const {
    std::string out;
    list(m_scratch, m_dest, out);
    return out;
}

bool CanaryTree::unchanged() const { return listing() == m_expected; }

void CanaryTree::clearDestination() const {
    std::system(("chmod -R u+w '" + m_dest + "' 2>/dev/null; rm -rf '" + m_dest + "'").c_str());
}
