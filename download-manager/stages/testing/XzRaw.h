#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Inputs for the LZMA2 tests and benchmarks, made by the real xz tool.
namespace XzRaw {

using Bytes = std::vector<uint8_t>;

// Raw LZMA2 chunks of data as `xz --format=raw --lzma2=dict=<dictSize>,<options>`
// writes them (options may be empty). Empty when xz fails.
Bytes compress(const Bytes& data, uint64_t dictSize, const std::string& options = std::string());

// The stage's input format: the property byte, then the raw chunks.
Bytes package(uint8_t prop, const Bytes& chunks);

// The smallest property byte whose dictionary holds dictSize bytes.
uint8_t propFor(uint64_t dictSize);

// Deterministic sample data of the given size.
Bytes text(size_t size, uint32_t seed = 1);
Bytes random(size_t size, uint32_t seed = 1);
// A real binary (the running program's own file, repeated to the size).
Bytes binary(size_t size);

// Reads a whole file (empty when it cannot be read) and writes one.
Bytes readFile(const std::string& path);
bool writeFile(const std::string& path, const Bytes& data);

// Runs a shell command; true when it exits with 0.
bool shell(const std::string& command);

}  // namespace XzRaw
