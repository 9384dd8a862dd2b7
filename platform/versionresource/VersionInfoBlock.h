#pragma once

#include "versionresource/ByteView.h"

#include <QString>

#include <cstdint>

// One block of a VS_VERSIONINFO tree: length, value length, type, a UTF-16
// key, the value and child blocks, each aligned to 4 bytes. Parsing stays
// inside the bytes given; a damaged block gives false. The children are not
// parsed here (the fixed file info is the root block's value).
class VersionInfoBlock {
public:
    // Parses the block at the start of bytes (its own length bounds it).
    static bool parse(const ByteView& bytes, VersionInfoBlock& block);

    QString key() const { return m_key; }
    uint16_t type() const { return m_type; }  // 1 text, 0 binary
    ByteView value() const { return m_value; }
    // The bytes of the child blocks (after the value, up to the block's end).
    ByteView childBytes() const { return m_children; }

private:
    QString m_key;
    uint16_t m_type = 0;
    ByteView m_value;
    ByteView m_children;
};
