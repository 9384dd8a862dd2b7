#pragma once

#include <cstdint>
#include <string>

// Installed products with several instances, and where a product was
// installed from.

// True when the product information "InstanceType" of the product is "1".
bool IsMultiInstanceProduct(const std::wstring& productCode);
// For an installed instance of a multi-instance product: copies its cached
// package ("LocalPackage") into the user's private temporary folder under
// the cached package's file name, writes the instance's product code into
// the copy and sets path to it. A missing cached package is first restored
// from "InstallSource" + "PackageName". Results: 0 (for a product that is
// not multi-instance: nothing done, path unchanged); the product store's
// error when a value cannot be read; 13 when the cached package cannot be
// restored, or when it cannot be copied (path is then the cached package);
// 266 when a file of that name is in the way and cannot be removed; the
// installer's error when the copy cannot be opened; 1603 when the product
// code cannot be written.
uint32_t PrepareInstancePackage(const std::wstring& productCode, std::wstring& path);
// True when the product's "InstallSource" lies on a removable drive or a
// CD-ROM; false when it does not or cannot be read.
bool IsInstallSourceRemovable(const std::wstring& productCode);
