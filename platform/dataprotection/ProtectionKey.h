#pragma once

#include <QByteArray>
#include <QString>

// The 32-byte key of one data-protection scope, kept in a file of mode 0600.
// The key identifier (the first 8 bytes of SHA-256 of the key) goes into each
// blob, so that a blob of another key is told apart from a damaged one.
class ProtectionKey {
public:
    static constexpr int kKeySize = 32;
    static constexpr int kIdSize = 8;

    ProtectionKey() = default;
    ~ProtectionKey();
    ProtectionKey(const ProtectionKey&) = delete;
    ProtectionKey& operator=(const ProtectionKey&) = delete;

    // Reads the key file; false with *error when it is missing, unreadable,
    // a link, not a regular file, owned by an account other than root or the
    // caller, writable by group or others, or not exactly 32 bytes.
    static bool load(const QString& path, ProtectionKey& key, QString* error);
    // Reads the key file, creating it first (with its folder) when missing.
    // Creation is safe against other processes creating it at the same time:
    // the key is written to a private temporary file and linked into place
    // only when complete, so every process ends up with the same key.
    static bool loadOrCreate(const QString& path, ProtectionKey& key, QString* error);

    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(m_key.constData()); }
    QByteArray id() const { return m_id; }

private:
    void assign(const QByteArray& key);
    QByteArray m_key;
    QByteArray m_id;
};
