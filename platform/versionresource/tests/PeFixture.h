#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

// Builds small PE images with a version resource, byte by byte, for the
// version reader's tests: a DOS header, a PE header (PE32 or PE32+), one
// ".rsrc" section holding the resource directory (RT_VERSION, id 1, one
// language) and a VS_VERSIONINFO with fixed info, string table and translation.
struct PeFixture {
    bool pe32Plus = false;
    uint32_t signature = 0xFEEF04BDu;
    uint16_t version[4] = {7, 0, 7, 232};
    uint16_t productVersion[4] = {7, 0, 7, 0};
    // Strings of the one string table, and the translations listed.
    QString tableKey = QStringLiteral("040904b0");
    QList<QPair<QString, QString>> strings = {{"CompanyName", "Melverin, Inc"}, {"FileVersion", "7.0.7.232"}};
    QList<QPair<uint16_t, uint16_t>> translations = {{0x0409, 0x04B0}};
    bool withResources = true;

    QByteArray build() const;
    // Offset in the image of the VS_VERSIONINFO block and of its fixed info.
    int versionInfoOffset() const;
    int fixedInfoOffset() const;

    // A VS_VERSIONINFO-style block: key, value (text when type is 1), children.
    static QByteArray block(const QString& key, const QByteArray& value, uint16_t type, uint16_t valueLength,
                            const QList<QByteArray>& children);
};
