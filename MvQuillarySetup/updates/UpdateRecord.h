#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One update of the chained-updates file "updates.ini", as its JSON record
// gives it. Every member is optional: a missing one is empty or 0.
struct UpdateRecord {
    std::wstring id;             // "id"
    std::wstring identity;       // "prodLineCode" & "prodVersion" & "prodMasterId"
    std::wstring newzel;         // "newzel"
    std::wstring downloadedFile; // "downloadedFile"
    std::wstring displayName;    // "displayName"
    std::wstring conditions;     // "conditions" as compact JSON text
    std::wstring verifications;  // "verifications" as compact JSON text
    std::wstring commandLine;    // files[0].commandLine
    std::wstring errorCode;      // files[0].errorCode as text
    std::wstring url;            // files[0].url
    std::vector<std::wstring> zels;        // installed products the update applies to
    std::vector<std::wstring> dependency;  // updates it waits for
    std::vector<std::wstring> supercedes;
    uint32_t size = 0;           // files[0].size
};
