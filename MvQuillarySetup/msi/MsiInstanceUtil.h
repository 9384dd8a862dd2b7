#pragma once

#include <cstdint>
#include <string>

// Installed products with several instances.
// True when the product information "InstanceType" of the product is "1".
bool IsMultiInstanceProduct(const std::wstring& productCode);
// Copies the cached package of the installed instance to the temporary
// folder, writes the instance's product code into the copy and gives the
// copy's path; 0 or a Windows error code.
uint32_t PrepareInstancePackage(const std::wstring& productCode, std::wstring& path);
