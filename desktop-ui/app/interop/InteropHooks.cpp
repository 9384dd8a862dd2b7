#include "InteropHooks.h"

#include "CMvSkerrowApp.h"
#include "CMvSkerrowDlg.h"
#include "CSettingsBridge.h"

#include <QMessageBox>

#include <list>

namespace {

bool askBeforeRestart() {
    CMvSkerrowApp* app = CMvSkerrowApp::instance();
    CMvSkerrowDlg* window = app ? app->mainWindow() : nullptr;
    if (!window)
        return false;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Restart the computer"),
                    QStringLiteral("Restart the computer now? Unsaved work in other programs may be lost."),
                    QMessageBox::Yes | QMessageBox::No, window);
    box.setObjectName(QStringLiteral("MvSkerrowRestartQuestion"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool chooseFolder(const std::wstring& key, const std::wstring& oldPath, std::wstring& path,
                  std::vector<std::wstring>& messages) {
    std::list<std::wstring> shown;
    const bool chosen = CSettingsBridge::selectFolder(CSettingsBridge::FolderRequest{key, oldPath}, path, shown);
    messages.assign(shown.begin(), shown.end());
    return chosen;
}

}  // namespace

InteropHooks::InteropHooks() {
    confirmRestart = askBeforeRestart;
    exportSettings = [] { return CSettingsBridge::exportSettings(); };
    importSettings = [] { return CSettingsBridge::importSettings(); };
    validateFolder = CSettingsBridge::validateFolder;
    selectFolder = chooseFolder;
}

InteropHooks& InteropHooks::instance() {
    static InteropHooks hooks;
    return hooks;
}

void InteropHooks::reset() {
    instance() = InteropHooks();
}
