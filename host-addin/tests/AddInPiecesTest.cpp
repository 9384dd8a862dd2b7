// The add-in's small pieces: size texts, the product table and the
// validation reply.
#include "ProductTable.h"
#include "SizeText.h"
#include "TokenValidationReply.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

TEST(AddInSizeText, UnitsAndRounding) {
    const struct {
        qint64 bytes;
        const char* text;
    } table[] = {{0, "0 bytes"},          {-5, "-5 bytes"},         {1023, "1023 bytes"},
                 {1024, "1.0 KB"},        {1536, "1.5 KB"},         {1048575, "1024.0 KB"},
                 {1048576, "1.0 MB"},     {1073741823, "1024.0 MB"}, {1073741824, "1.0 GB"},
                 {5368709120LL, "5.0 GB"}};
    for (const auto& row : table) EXPECT_EQ(SizeText(row.bytes), row.text) << row.bytes;
}

TEST(AddInProductTable, RowsPerProductAndServer) {
    const struct {
        int product;
        size_t rows;
        const wchar_t* line;
        bool oauth2[3];
        const wchar_t* master;
    } table[] = {{1, 3, L"Threnic", {true, true, true}, L"Ardith"},
                 {2, 3, L"MelverinTessary", {false, false, false}, L"Quennet"},
                 {3, 3, L"PnSettingTessary", {false, false, true}, L""},
                 {4, 2, L"Kelnora", {false, false, false}, L""},
                 {5, 2, L"Vistrel", {false, false, false}, L""}};
    const QRegularExpression base64("^[A-Za-z0-9+/]{171}=$");
    for (const auto& row : table) {
        const std::vector<ProductRow> rows = ProductTable::rows(row.product);
        ASSERT_EQ(rows.size(), row.rows) << row.product;
        for (size_t s = 0; s < rows.size(); ++s) {
            const ProductRow& r = rows[s];
            EXPECT_EQ(r.server, static_cast<int>(s));
            EXPECT_EQ(r.productLineCode, row.line);
            EXPECT_EQ(r.scope, L"data:read");
            EXPECT_EQ(r.zelMaster, row.master);
            EXPECT_TRUE(base64.match(QString::fromStdWString(r.consumerKey)).hasMatch());
            EXPECT_TRUE(base64.match(QString::fromStdWString(r.consumerSecret)).hasMatch());
            EXPECT_NE(r.consumerKey, r.consumerSecret);
            EXPECT_EQ(!r.oauth2Key.empty(), row.oauth2[s]) << row.product << " " << s;
            EXPECT_EQ(!r.oauth2Secret.empty(), row.oauth2[s]);
            if (!r.oauth2Key.empty()) {
                EXPECT_TRUE(base64.match(QString::fromStdWString(r.oauth2Key)).hasMatch());
            }
        }
    }
    EXPECT_EQ(ProductTable::rows(1)[2].featureName, L"Threnic_Feature_Dev");
    EXPECT_EQ(ProductTable::rows(2)[0].featureName, L"Tessary_Feature_Production");
    EXPECT_EQ(ProductTable::rows(1)[1].featureVersion, L"1.2.0");
    EXPECT_TRUE(ProductTable::rows(0).empty());
    EXPECT_TRUE(ProductTable::rows(6).empty());
}

TEST(AddInProductTable, NamesMatchWithoutCase) {
    EXPECT_EQ(ProductTable::fromName(L"vistrel"), 5);
    EXPECT_EQ(ProductTable::fromName(L"GAVELIN"), 4);
    EXPECT_EQ(ProductTable::fromName(L"Threnic "), 0);
    EXPECT_EQ(ProductTable::fromName(L""), 0);
    EXPECT_EQ(ProductTable::name(3), L"Plinthic");
    EXPECT_EQ(ProductTable::name(9), L"");
}

TEST(AddInTokenValidationReply, InnerAccessTokenMembersWin) {
    TokenValidationReply reply;
    ASSERT_TRUE(reply.parse(R"({"scope":"outer","expires_in":5,"client_id":"c","access_token":{"scope":"inner",)"
                            R"("expires_in":99,"firstname":"Ada"},"lastname":"Byron","quoridid":"U1"})"));
    EXPECT_EQ(reply.text(), "Successfully validated OAuth2 token.\n\nToken scope: inner\nToken expires in: 99 seconds\n"
                            "Client id: c\nQuorid id: U1\n\tName: Ada Byron");
    TokenValidationReply empty;
    ASSERT_TRUE(empty.parse("{}"));
    EXPECT_EQ(empty.text(), "Successfully validated OAuth2 token.\n\nToken scope: \nToken expires in: 0 seconds\n"
                            "Client id: \nQuorid id: \n\tName:  ");
    TokenValidationReply flat;
    ASSERT_TRUE(flat.parse(R"({"access_token":"a string","scope":"s"})"));
    EXPECT_EQ(flat.scope, "s");
    for (const char* bad : {"", "[]", "\"text\"", "{", "<xml/>", "{\"a\":1}x"}) EXPECT_FALSE(TokenValidationReply().parse(bad)) << bad;
}
