// Entry point of every test program. Before any test runs it moves every
// machine-wide and per-user place into a fresh temporary folder, so no test
// touches the real /var, /etc or the user's home, and removes it afterwards
// (unless QUILLARY_KEEP_TEST_ROOT is set, for looking at what a test left).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv) {
    // Short prefix: local socket paths must stay under 108 bytes.
    QTemporaryDir tempRoot(QStringLiteral("/tmp/qy-XXXXXX"));
    if (!tempRoot.isValid()) return 2;
    const QString root = tempRoot.path() + QStringLiteral("/root");
    const QString home = tempRoot.path() + QStringLiteral("/home");
    QDir().mkpath(root);
    QDir().mkpath(home);
    QDir().mkpath(tempRoot.path() + QStringLiteral("/tmp"));
    setenv("QUILLARY_ROOT", root.toLocal8Bit().constData(), 1);
    setenv("HOME", home.toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").toLocal8Bit().constData(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").toLocal8Bit().constData(), 1);
    setenv("XDG_STATE_HOME", (home + "/.local/state").toLocal8Bit().constData(), 1);
    setenv("TMPDIR", (tempRoot.path() + "/tmp").toLocal8Bit().constData(), 1);
    // The user's own sockets (XDG_RUNTIME_DIR/quillary) stay in the test's folder too.
    QDir().mkpath(tempRoot.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(tempRoot.path() + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("XDG_RUNTIME_DIR", (tempRoot.path() + "/runtime").toLocal8Bit().constData(), 1);
    if (std::getenv("QUILLARY_KEEP_TEST_ROOT")) tempRoot.setAutoRemove(false);

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
