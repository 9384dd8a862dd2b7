// Downloads one package through the web downloader and prints the result:
//   web_download_driver <web-install folder> <root URL> <file> <unpacked size> <packed size>
// Exit status 0 when the result is 0, else 1. The resume tests kill it
// mid-download and run it again.
#include "WebHost.h"
#include "web/CWebUtil.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: web_download_driver <folder> <root URL> <file> <unpacked> <packed>\n");
        return 2;
    }
    WebHost host;
    host.webFolder = QString::fromLocal8Bit(argv[1]).toStdWString();
    host.sourceRoot = host.webFolder;
    host.rootUrl = QString::fromLocal8Bit(argv[2]).toStdWString();
    CWebUtil web(&host);
    Download* download = nullptr;
    unsigned long result = web.DownloadPackage(L"APP", host.rootUrl, QString::fromLocal8Bit(argv[3]).toStdWString(),
                                               std::strtoull(argv[4], nullptr, 10), std::strtoull(argv[5], nullptr, 10),
                                               false, download);
    if (result == 0 && download) result = web.Wait(download);
    std::printf("result %lu\n", result);
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
}
