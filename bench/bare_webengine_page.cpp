// The reference for the desktop UI's start-up benchmark: a bare Qt WebEngine
// window of the UI's size showing one address, nothing else.
//   bare_webengine_page <url>
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("bare webengine page"));
    view.resize(800, 800);
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return app.exec();
}

// Under AddressSanitizer: the web engine frees one of its own objects at
// teardown through a pointer of another size (as in the browser host).
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
