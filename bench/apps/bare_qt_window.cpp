// The baseline of the start-up benchmark: a bare Qt Widgets window of the
// messenger's size, filled blue, shown until the process is ended.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget w;
  w.setWindowTitle(QStringLiteral("bare"));
  w.setStyleSheet(QStringLiteral("background:#2060f0"));
  w.resize(380, 612);
  w.show();
  return app.exec();
}
