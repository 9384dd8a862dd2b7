// A page's synchronous call of the UI's object (page -> host -> UI -> host ->
// page) beside a bare web-channel round trip into the host, both timed by
// the page itself in the real browser host. Prints the time per call of each
// and their ratio. Runs on the X server DISPLAY names, or on a private one.
//   browser_call_bench [calls]   (default 2000)
#include "BrowserProxy.h"
#include "CallResult.h"
#include "TitleChangedEventHandler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Melverin::BrowserComponents;

namespace {

class Echo : public ScriptableObject {
 public:
  CallResult invoke(JsonRpcProxy*, const char*, const char* params) override {
    return CallResult::createSuccessResult(params);
  }
  void release() override { delete this; }
};

ScriptableObject* makeEcho(JsonRpcProxy*, void*) { return new Echo; }

struct Title : TitleChangedEventHandler {
  void handle(BrowserWindowProxy*, const std::wstring& t) override { title = QString::fromStdWString(t); }
  QString title;
};

const char kPage[] = R"(<!DOCTYPE html><html><head><title>start</title></head><body><script>
async function run(n) {
  for (let i = 0; i < 100; i++) { await MvSkerrow_Interop.echo(i); await __pn_ping(i); }
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await MvSkerrow_Interop.echo(i);
  const t1 = performance.now();
  for (let i = 0; i < n; i++) await __pn_ping(i);
  const t2 = performance.now();
  document.title = "done " + (t1 - t0) / n + " " + (t2 - t1) / n;
}
run(CALLS);
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  QProcess x;
  if (!std::getenv("DISPLAY")) {
    x.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                     QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!x.waitForReadyRead(10000))
      return 2;
    qputenv("DISPLAY", ":" + x.readLine().trimmed());
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  // The channels' sockets and everything machine-wide stay below the folder.
  qputenv("QUILLARY_ROOT", folder.path().toLocal8Bit());
  const QString pagePath = folder.path() + QStringLiteral("/bench.html");
  QFile page(pagePath);
  page.open(QIODevice::WriteOnly);
  page.write(QByteArray(kPage).replace("CALLS", QByteArray::number(calls)));
  page.close();

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t parent = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  xcb_map_window(c, parent);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  Title title;
  // The page is a file of a temporary folder, outside the host's defaults.
  const std::wstring allowFiles = L"--allowed-origin=file:" + folder.path().toStdWString();
  std::unique_ptr<BrowserProxy> proxy(BrowserProxy::create(L"pnwebbrowser/pnwebbrowser", allowFiles.c_str(), nullptr));
  if (!proxy)
    return 3;
  proxy->registerScriptableObject("MvSkerrow_Interop", makeEcho, nullptr);
  BrowserWindowProxy* window =
      proxy->createBrowserWindow(parent, (QStringLiteral("file://") + pagePath).toStdWString().c_str());
  if (!window)
    return 4;
  window->addEventHandler(&title);
  QDeadlineTimer deadline(300000);
  while (!title.title.startsWith(QLatin1String("done")) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const QStringList parts = title.title.split(QLatin1Char(' '));
  if (parts.size() != 3)
    return 5;
  const double ui = parts[1].toDouble() * 1000, bare = parts[2].toDouble() * 1000;
  std::printf("page call of the UI's object: %.1f us per call\n", ui);
  std::printf("bare web-channel call:        %.1f us per call\n", bare);
  std::printf("ratio: %.2f (goal: at most 2)\n", bare > 0 ? ui / bare : 0.0);
  window->removeEventHandler(&title);
  delete window;
  proxy.reset();
  xcb_disconnect(c);
  return 0;
}
