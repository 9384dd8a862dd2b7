#pragma once

#include <cstdint>

// The installer result codes that count as a successful install (0, 3010
// restart required, 1641 restart started) and uninstall (those and 1605,
// the product was not installed).
inline bool IsInstallSuccess(uint32_t result)
{
    return result == 0 || result == 3010 || result == 1641;
}

inline bool IsUninstallSuccess(uint32_t result)
{
    return IsInstallSuccess(result) || result == 1605;
}
