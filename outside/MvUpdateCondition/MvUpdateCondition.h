#pragma once

// The update-condition library: whether an update applies to an installed
// product (conditions) and whether it is installed already (verifications).
// Both take the product-information JSON (may be empty) and the expression
// as JSON, both NUL-terminated UTF-8, and return 1 (yes), 0 (no) or a
// negative value (cannot tell).
extern "C" {
int MvUpdateCheckVerification(const char* productInfo, const char* verifications);
int MvUpdateCheckCondition(const char* productInfo, const char* conditions);
}
