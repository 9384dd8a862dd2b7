#pragma once

// The installed-product registry library's interface as its callers use it.
// Every function returns 0 on success. Texts are UTF-16, zero-terminated.
#include <cstdint>

extern "C" {

// The fixed-layout record filled by GetInstalledAll and GetDeploymentData:
// 8324 bytes, little-endian; each text ends at its first zero character.
struct Zel2Record {
    char16_t identifier[260];        // offset 0
    char16_t productName[260];       // 520
    char16_t productCode[260];       // 1040
    char16_t upgradeCode[260];       // 1560
    char16_t buildNumber[260];       // 2080
    int32_t unitType;                // 2600
    char16_t installDir[260];        // 2604
    char16_t packageZel[260];        // 3124
    char16_t prodLineCode[260];      // 3644
    char16_t release[520];           // 4164
    char16_t thirdPart[1300];        // 5204
    char16_t shortcutName[260];      // 7804
};
static_assert(sizeof(Zel2Record) == 8324, "Zel2Record is 8324 bytes");

// The result of GetInstalledPackageZel after the last package.
enum { ZEL2_NO_MORE_ITEMS = 259 };

int InitInstalled(int32_t* count, bool verbose);
int GetInstalledAll(int32_t index, Zel2Record* record);
int GetInstalledPackageZel(int32_t index, char16_t* buffer, int32_t capacity);
int GetUnitTypeString(int32_t unitType, char16_t* buffer, int32_t capacity);
int InitDeployment(const char16_t* deploymentIni, int32_t* count, bool verbose);
int GetDeploymentData(int32_t index, Zel2Record* record);
int UnInit();

// Fills record with the installed product whose product code is productCode
// (compared without regard to case), after InitInstalled. 0 when found, 1605
// when no installed product has that code, 87 for a missing argument or
// before InitInstalled.
int GetInstalledZel2ForProductCode(const char16_t* productCode, Zel2Record* record);

// Writes the products of installed.json into the machine registry (64-bit
// view) as the installed-product registry keeps them for other readers: one
// key a product below "SOFTWARE\Melverin\Zel2" (or, for a product with
// "wow6432": true, "SOFTWARE\Wow6432Node\Melverin\Zel2"), named by its
// identifier, with the texts "UnitType" ("unitTypeText", else made from the
// unit type's name: "APP - Application", "COM - Component"), "PRODUCTLINE"
// (prodLineCode), "ProductName", "ProductCode" and "RELEASE". Keys of earlier
// publications are replaced. 0 on success.
int PublishInstalledToRegistry();

}  // extern "C"
