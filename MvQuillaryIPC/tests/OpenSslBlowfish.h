#pragma once

// OpenSSL's own Blowfish CBC over the suite's key and vector: the reference
// the library's cipher is compared with.
#include "IPCSettings.h"

#include <QByteArray>

#define OPENSSL_API_COMPAT 0x10101000L
#include <openssl/blowfish.h>

#include <cstring>

// direction: BF_ENCRYPT or BF_DECRYPT.
inline QByteArray openSslCbc(const QByteArray& in, int direction) {
    BF_KEY key;
    const QByteArray& keyBytes = IPCSettings::blowfishKey();
    BF_set_key(&key, int(keyBytes.size()), reinterpret_cast<const unsigned char*>(keyBytes.constData()));
    unsigned char vector[8];
    memcpy(vector, IPCSettings::blowfishVector().constData(), 8);
    QByteArray out(in.size(), Qt::Uninitialized);
    BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(in.constData()), reinterpret_cast<unsigned char*>(out.data()),
                   long(in.size()), &key, vector, direction);
    return out;
}
