// Every test of the page objects runs with shell dialogs that the user
// cancels at once (no window is shown); a test that needs answers puts its
// own in their place.
#include "CShellDialogs.h"

#include <gtest/gtest.h>

namespace {

class CancelledDialogs : public CShellDialogs {
public:
    QString saveFile(QWidget*, const QString&) override { return QString(); }
    QString openFile(QWidget*) override { return QString(); }
    QString pickFolder(QWidget*, const QString&) override { return QString(); }
    void message(QWidget*, const QString&, const QString&) override {}
};

class Environment : public ::testing::Environment {
public:
    void SetUp() override { CShellDialogs::setCurrent(&m_dialogs); }
    void TearDown() override { CShellDialogs::setCurrent(nullptr); }

private:
    CancelledDialogs m_dialogs;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace
