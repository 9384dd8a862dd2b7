/*
 * Builds a product's configuration rows from constants and from keys computed on demand, so
 * nothing is stored between calls. rows() chooses the servers and the fields that apply; fields
 * that do not apply stay empty.
 */
#include "ProductTable.h"

#include <QCryptographicHash>
#include <QString>

namespace {

// The keys and secrets are kept as seeds and expanded here, so the texts of
// 172 Base64 characters are not in the binary as they are.
std::wstring key(int product, int server, const char* what) {
    // The result depends on this text alone: changing its prefix, order or separators changes
    // every key. The added '+' below gives the second 64 bytes a different digest.
    const QByteArray seed = QByteArray("ThrenicWebServices:") + QByteArray::number(product) + ':' +
                            QByteArray::number(server) + ':' + what;
    const QByteArray bytes = QCryptographicHash::hash(seed, QCryptographicHash::Sha512) +
                             QCryptographicHash::hash(seed + '+', QCryptographicHash::Sha512);
    return QString::fromLatin1(bytes.toBase64()).toStdWString();  // 128 bytes: 172 characters
}

}  // namespace

std::wstring ProductTable::name(int product) {
    static const wchar_t* const names[] = {L"Threnic", L"Tessary", L"Plinthic", L"Gavelin", L"Vistrel"};
    return product >= FirstProduct && product <= LastProduct ? names[product - 1] : L"";
}

// Empty text matches no name and gives 0.
int ProductTable::fromName(const std::wstring& text) {
    for (int product = FirstProduct; product <= LastProduct; ++product)
        if (QString::fromStdWString(text).compare(QString::fromStdWString(name(product)), Qt::CaseInsensitive) == 0)
            return product;
    return 0;
}

std::vector<ProductRow> ProductTable::rows(int product) {
    std::vector<ProductRow> rows;
    if (product < FirstProduct || product > LastProduct) return rows;
    // Products 4 and 5 have servers 0 and 1 only; the others also have server 2. The features
    // array needs an entry for the highest server of products 1 and 2.
    const int servers = product >= 4 ? 2 : 3;
    static const wchar_t* const features[] = {L"_Feature_Production", L"_Feature_Staging", L"_Feature_Dev"};
    for (int server = 0; server < servers; ++server) {
        ProductRow row;
        row.server = server;
        row.consumerKey = key(product, server, "key");
        row.consumerSecret = key(product, server, "secret");
        row.scope = L"data:read";
        // Product 1 has OAuth2 keys on all its servers, product 3 on server 2 only.
        const bool oauth2 = product == 1 || (product == 3 && server == 2);
        if (oauth2) {
            row.oauth2Key = key(product, server, "oauth2key");
            row.oauth2Secret = key(product, server, "oauth2secret");
        }
        switch (product) {
        case 1:
        case 2:
            row.productLineCode = product == 1 ? L"Threnic" : L"MelverinTessary";
            row.zelRelease = L"2017";
            row.zelMaster = product == 1 ? L"Ardith" : L"Quennet";
            row.zelBuild = L"1.2.3";
            // Product 2 on server 1 gives "Tessary_Feature_Staging".
            row.featureName = name(product) + features[server];
            row.featureVersion = L"1.2.0";
            break;
        case 3: row.productLineCode = L"PnSettingTessary"; break;
        case 4: row.productLineCode = L"Kelnora"; break;
        default: row.productLineCode = L"Vistrel"; break;
        }
        rows.push_back(row);
    }
    return rows;
}
