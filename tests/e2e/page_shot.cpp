// page_shot PAGE.html OUT.png [WIDTH HEIGHT]: loads a local HTML file in Qt
// WebEngine, the page engine the messenger's chat window uses, and saves what
// the view shows as a PNG once the page has loaded and its picture has
// settled. The journeys use it to look at pages the program writes (the HTML
// export); it needs a display (the journey's Xvfb).
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>

// Under the sanitizers: Chromium's own allocations trip ASan's new/delete
// size check, and the web engine leaves its globals at exit; neither is
// this tool's to find.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0:detect_leaks=0";
}

namespace {

// A picture that is one colour all over is a page not yet drawn.
bool Blank(const QImage& aImage) {
  if (aImage.isNull()) return true;
  const QRgb first = aImage.pixel(0, 0);
  for (int y = 0; y < aImage.height(); y += 7)
    for (int x = 0; x < aImage.width(); x += 7)
      if (aImage.pixel(x, y) != first) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: page_shot PAGE.html OUT.png [WIDTH HEIGHT]\n");
    return 2;
  }
  // Chromium's renderer sandbox cannot start for root; the page is a local
  // file the program wrote.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QApplication app(argc, argv);
  const QString page = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  const QString out = QString::fromLocal8Bit(argv[2]);
  const int width = argc == 5 ? std::atoi(argv[3]) : 900;
  const int height = argc == 5 ? std::atoi(argv[4]) : 700;

  QWebEngineView view;
  view.resize(width, height);
  view.show();
  int result = 1;
  QImage last;
  QTimer settle;
  settle.setInterval(150);
  // Saved when two pictures in a row are the same and not blank: the page's
  // pictures and fonts are in.
  QObject::connect(&settle, &QTimer::timeout, [&] {
    const QImage now = view.grab().toImage();
    if (!Blank(now) && now == last) {
      settle.stop();
      result = now.save(out, "PNG") ? 0 : 1;
      if (result != 0) std::fprintf(stderr, "page_shot: cannot write %s\n", argv[2]);
      app.quit();
      return;
    }
    last = now;
  });
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool aOk) {
    if (!aOk) {
      std::fprintf(stderr, "page_shot: %s did not load\n", argv[1]);
      app.quit();
      return;
    }
    settle.start();
  });
  // A page that never settles is a failure, not a hang.
  QTimer::singleShot(60000, &app, [&] {
    std::fprintf(stderr, "page_shot: the page did not settle\n");
    app.quit();
  });
  view.load(QUrl::fromLocalFile(page));
  app.exec();
  return result;
}
