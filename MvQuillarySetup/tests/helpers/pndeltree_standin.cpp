// Stands in for the media's folder-removal program: waits until the setup
// process that holds the removal mutex has ended, then deletes the folder
// named by its argument.
#include "mutex/NamedMutex.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    NamedMutex mutex;
    if (mutex.open(QStringLiteral("_PNDELTREE_{45E2D6BC-5F88-40A2-981C-715D781995C2}")) == NamedMutex::Error::None)
        mutex.wait(60000);
    return QDir(QString::fromLocal8Bit(argv[1])).removeRecursively() ? 0 : 1;
}
