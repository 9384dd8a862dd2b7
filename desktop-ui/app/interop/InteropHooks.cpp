#include "InteropHooks.h"

#include "CMvSkerrowApp.h"
#include "CMvSkerrowDlg.h"
#include "CSkerrowSettings.h"

#include <QMessageBox>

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

bool storeAccepts(const std::wstring& key, const std::wstring& path, std::wstring& message) {
    message.clear();
    CSkerrowSettings* settings = CSkerrowSettings::instance();
    int code = 0;
    return settings && settings->validateSetting(key, path, code);
}

}  // namespace

InteropHooks::InteropHooks() {
    confirmRestart = askBeforeRestart;
    exportSettings = [] { return false; };
    importSettings = [] { return false; };
    validateFolder = storeAccepts;
    selectFolder = [](const std::wstring&, const std::wstring&, std::wstring&, std::vector<std::wstring>&) {
        return false;
    };
}

InteropHooks& InteropHooks::instance() {
    static InteropHooks hooks;
    return hooks;
}

void InteropHooks::reset() {
    instance() = InteropHooks();
}
