#pragma once

#include "install/InstallerMessage.h"

#include <cstdint>
#include <string>
#include <vector>

// The installer runs of the product installs, over the installer layer
// (platform/msi), in this process. Property texts are the installer's
// (" NAME=value" items, quoted values with doubled quotes inside); a text
// that does not parse is refused with 1639 before anything runs. Each run
// appends its outcome to the log file set by EnableLog (opened without
// following a link, created private, only a regular file).
namespace InstallerCalls {

// Install states of ConfigureProduct.
constexpr int StateAbsent = 2;
constexpr int StateDefault = 5;

// Installs the package with the properties (MsiInstallProduct).
uint32_t InstallProduct(const std::wstring& package, const std::wstring& propertyText);
// Configures an installed product: StateAbsent removes it (1605 for a
// product that is not installed); StateDefault re-installs it with the
// properties from the package the installer cached for it (1605 for a
// product that is not installed).
uint32_t ConfigureProduct(const std::wstring& productCode, int installLevel, int installState,
                          const std::wstring& propertyText);
// Applies a patch to one installed product, and takes it off again.
uint32_t ApplyPatch(const std::wstring& patch, const std::wstring& productCode, const std::wstring& propertyText);
uint32_t RemovePatch(const std::wstring& patch, const std::wstring& productCode, const std::wstring& propertyText);
// The target product codes of a patch (its summary's template: codes
// separated by ";"); false when the patch cannot be read.
bool GetPatchTargets(const std::wstring& patch, std::wstring& targets);
// 5 installed, -1 unknown.
int QueryProductState(const std::wstring& productCode);
// A value of the installed product's information; false when there is none.
bool GetProductInfo(const std::wstring& productCode, const std::wstring& property, std::wstring& value);

// The installed products that hold the component (its clients).
void ComponentClients(const std::wstring& componentId, std::vector<std::wstring>& out);

// The log of the following runs: mode (empty: none) and file.
void EnableLog(const std::wstring& mode, const std::wstring& file);

// The installer mutex of the package and patch runs (the installer layer's
// own, so the setup's hold and the layer's nest on this thread): taken for
// at most the time-out (setTimeout; default ten minutes), given back on every
// way out. A wait that times out or fails leaves it not owned.
class ExecuteLock {
public:
    ExecuteLock();
    ~ExecuteLock();
    ExecuteLock(const ExecuteLock&) = delete;
    ExecuteLock& operator=(const ExecuteLock&) = delete;
    bool owned() const { return m_owned; }
    // Process-wide; a negative value restores the default.
    static void setTimeout(int64_t milliseconds);

private:
    struct Impl;
    Impl* m_impl;
    bool m_owned = false;
};

// The installer's external UI handler (process-wide, as the installer
// layer keeps it) while this lives: every message of the kinds filter names
// goes to handler(context, type, text); the setting before comes back when
// it ends. A null handler removes the handler for the time.
class UiScope {
public:
    UiScope(InstallUiHandlerFn handler, void* context, uint32_t filter);
    ~UiScope();
    UiScope(const UiScope&) = delete;
    UiScope& operator=(const UiScope&) = delete;

private:
    struct Previous;
    Previous* m_previous;
};

}  // namespace InstallerCalls
