// quillary-update-service: the update-service stand-in.
//   quillary-update-service --catalogue DIR [--port N] [--cert PEM --key PEM] [--port-file FILE]
// Listens on 127.0.0.1 (port 0: any free port), prints "listening on PORT"
// and writes the port to FILE when given; HTTPS with --cert and --key.
#include "UpdateServiceServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"catalogue", "catalogue folder", "dir"});
    parser.addOption({"port", "port", "n", "0"});
    parser.addOption({"cert", "certificate (PEM)", "file"});
    parser.addOption({"key", "private key (PEM)", "file"});
    parser.addOption({"port-file", "file receiving the port", "file"});
    parser.process(app);
    if (!parser.isSet("catalogue")) {
        std::fprintf(stderr, "usage: quillary-update-service --catalogue DIR [--port N] [--cert PEM --key PEM]\n");
        return 2;
    }
    UpdateServiceServer server(parser.value("catalogue"));
    if (parser.isSet("cert")) {
        QFile cert(parser.value("cert")), key(parser.value("key"));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the certificate or key\n");
            return 2;
        }
        server.setTls(QSslCertificate(&cert, QSsl::Pem), QSslKey(&key, QSsl::Ec, QSsl::Pem));
    }
    if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(parser.value("port").toUInt()))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    if (parser.isSet("port-file")) {
        QFile f(parser.value("port-file"));
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::number(server.serverPort()));
    }
    std::printf("listening on %u\n", server.serverPort());
    std::fflush(stdout);
    return app.exec();
}
