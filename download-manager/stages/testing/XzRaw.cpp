/*
 * Makes input for LZMA2 tests: sample bytes come from seeded generators or the running program's
 * own file, compress() passes them through the xz program by way of temporary files, and package()
 * puts the property byte in front of the resulting chunks. Failures show as empty results or
 * false, not as exceptions of its own.
 */
#include "XzRaw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

#include "Lzma2Decoder.h"

namespace XzRaw {

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

Bytes compress(const Bytes& data, uint64_t dictSize, const std::string& options) {
    char dir[] = "/tmp/xzrawXXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    Bytes result;
    // With dictSize 1048576 and options "lc=0" the filter reads dict=1048576,lc=0. If either step
    // fails, result stays empty, and the folder is removed in both cases.
    if (writeFile(in, data) &&
        shell("xz --format=raw --lzma2=dict=" + std::to_string(dictSize) + (options.empty() ? "" : "," + options) +
              " -c '" + in + "' > '" + out + "'"))
        result = readFile(out);
    shell("rm -rf '" + std::string(dir) + "'");
    return result;
}

Bytes package(uint8_t prop, const Bytes& chunks) {
    Bytes out(chunks.size() + 1);
    out[0] = prop;
    std::copy(chunks.begin(), chunks.end(), out.begin() + 1);
    return out;
}

uint8_t propFor(uint64_t dictSize) {
    // Sizes grow with the property, so the first match is the smallest. For 1 MiB the answer is
    // 16; one byte more gives 17, which stands for 1.5 MiB.
    for (uint8_t p = 0; p <= 40; ++p)
        if (Lzma2Decoder::dictionarySize(p) >= dictSize) return p;
    return 40;
}

Bytes text(size_t size, uint32_t seed) {
    static const char* words[] = {"package", "update", "download", "the", "of", "and", "stream", "block",
                                  "checkpoint", "resume", "folder", "file", "data", "record", "header",
                                  "archive", "service", "product", "install", "version", "\n"};
    // The standard fixes this generator's output, and plain remainders are used instead of library
    // distributions, so a seed gives the same bytes everywhere.
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 16);
    while (out.size() < size) {
        const char* w = words[rng() % (sizeof(words) / sizeof(words[0]))];
        while (*w) out.push_back(static_cast<uint8_t>(*w++));
        out.push_back(rng() % 7 == 0 ? ',' : ' ');
        if (rng() % 50 == 0) {
            const std::string n = std::to_string(rng() % 100000);
            out.insert(out.end(), n.begin(), n.end());
        }
    }
    // The last round can overshoot by up to 15 bytes: a 10-letter word, a separator and 5 digits
    // add 16. The reserve covers that, and the excess is cut here.
    out.resize(size);
    return out;
}

Bytes random(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

Bytes binary(size_t size) {
    char path[4096];
    // readlink adds no terminating null, so the path is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    Bytes self = n > 0 ? readFile(std::string(path, static_cast<size_t>(n))) : Bytes();
    // An empty source would keep the loop below from ever ending.
    if (self.empty()) self = random(4096);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) out.insert(out.end(), self.begin(), self.begin() + std::min(self.size(), size - out.size()));
    return out;
}

}  // namespace XzRaw
