#include "TARStreamUnpackImp.h"

#include "BlobIo.h"
#include "SafePath.h"
#include "StageStatus.h"

#include <cstring>
#include <fstream>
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
    std::string from;
    if (!list || !SafePath::joinInside(m_destDir, name, &from)) return -1;
    const std::string realDest = SafePath::realPath(m_destDir);
    int result = 0;
    std::string line;
    while (std::getline(list, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.compare(0, tab, name) != 0 || tab != name.size()) continue;
        std::string target = line.substr(tab + 1);
        while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
        std::string to;
        // A target outside the destination folder is refused, not copied.
        if (!SafePath::joinInside(m_destDir, target, &to) || !SafePath::makeFolders(SafePath::parentOf(to)) ||
            !SafePath::folderInside(realDest, SafePath::parentOf(to))) {
            m_status = StageStatus::TarBadName;
            result = -1;
            continue;
        }
        if (!SafePath::copyFile(from, to)) result = -1;
    }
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
    m_status = status;
    m_destDir = dest;
    m_copyList = list;
    return true;
}
