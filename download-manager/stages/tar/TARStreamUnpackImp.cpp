#include "TARStreamUnpackImp.h"

#include "BlobIo.h"
#include "DestTree.h"
#include "SafePath.h"
#include "StageStatus.h"

#include <cstring>
#include <fstream>
#include <unistd.h>
#include <vector>

int TARStreamUnpackImp::setDestDir(const std::string& path) {
    if (path.empty()) return -1;
    m_destDir = path;
    while (m_destDir.size() > 1 && m_destDir.back() == '/') m_destDir.pop_back();
    return 0;
}

int TARStreamUnpackImp::setCopyList(const std::string& path) {
    if (path.empty()) return -1;
    m_copyList = path;
    return 0;
}

int TARStreamUnpackImp::copyListed(const std::string& name) {
    std::ifstream list(m_copyList);
    DestTree tree;
    DestTree::Parts fromFolder;
    std::string fromLeaf;
    if (!list || !tree.open(m_destDir) || !tree.resolveEntry(name, &fromFolder, &fromLeaf)) return -1;
    const int from = tree.openFolder(fromFolder, false);
    if (from < 0) return -1;
    int result = 0;
    std::string line;
    while (std::getline(list, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.compare(0, tab, name) != 0 || tab != name.size()) continue;
        std::string target = line.substr(tab + 1);
        while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
        // A target outside the destination folder is refused, not copied;
        // its folders are made only after that check.
        DestTree::Parts toFolder;
        std::string toLeaf;
        if (!tree.resolveEntry(target, &toFolder, &toLeaf)) {
            m_status = StageStatus::TarBadName;
            result = -1;
            continue;
        }
        const int to = tree.openFolder(toFolder, true);
        if (to < 0 || !SafePath::copyFileAt(from, fromLeaf, to, toLeaf)) result = -1;
        if (to >= 0) ::close(to);
    }
    ::close(from);
    return result;
}

int64_t TARStreamUnpackImp::saveCheckpoint(void* buffer, unsigned* size) {
    std::vector<uint8_t> b;
    BlobIo::put<uint32_t>(b, kVersion);
    BlobIo::put<uint32_t>(b, m_status);
    BlobIo::putText(b, m_destDir);
    BlobIo::putText(b, m_copyList);
    const unsigned given = size ? *size : 0;
    if (size) *size = static_cast<unsigned>(b.size());
    if (buffer && given >= b.size()) std::memcpy(buffer, b.data(), b.size());
    return static_cast<int64_t>(b.size());
}

bool TARStreamUnpackImp::loadCheckpoint(const void* blob, unsigned size) {
    BlobIo::Reader r{static_cast<const uint8_t*>(blob), blob ? size : 0};
    if (r.get<uint32_t>() != kVersion) return false;
    const uint32_t status = r.get<uint32_t>();
    std::string dest = r.text();
    std::string list = r.text();
    if (!r.ok) return false;
    // A destination set by the owner stays: a record naming another folder
    // (damaged, or planted) is refused rather than unpacked elsewhere.
    std::string trimmed = dest;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (!m_destDir.empty() && trimmed != m_destDir) return false;
    if (!m_copyList.empty() && list != m_copyList) return false;
    m_status = status;
    m_destDir = trimmed;
    m_copyList = list;
    return true;
}
