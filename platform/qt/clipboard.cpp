/*
 * Puts text, HTML turned into text, or an image on the clipboard by handing a closure to the GUI
 * thread. Each closure owns its data, because a queued one runs after the setter has returned.
 * Without a QGuiApplication the request is dropped.
 */
#include "platform/qt/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextDocument>
#include <QThread>

namespace vorel {

namespace {

// Runs aFn on the GUI thread: at once there, queued from other threads.
template <typename Fn>
void OnGuiThread(Fn aFn) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) {
    return;
  }
  if (QThread::currentThread() == app->thread()) {
    aFn();
  } else {
    QMetaObject::invokeMethod(app, std::move(aFn), Qt::QueuedConnection);
  }
}

std::string TrimRight(std::string_view aText) {
  size_t end = aText.size();
  // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and so trim;
  // "Hi \r\n" becomes "Hi".
  while (end > 0 && static_cast<unsigned char>(aText[end - 1]) <= ' ') {
    --end;
  }
  return std::string(aText.substr(0, end));
}

}  // namespace

void TFmxClipboard::SetText(std::string_view aText) {
  if (aText.empty()) {
    return;
  }
  OnGuiThread([text = TrimRight(aText)] {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  });
}

std::string TFmxClipboard::HtmlToText(std::string_view aHtml) {
  QTextDocument document;
  document.setHtml(QString::fromUtf8(aHtml.data(), static_cast<qsizetype>(aHtml.size())));
  return document.toPlainText().toStdString();
}

// The inner SetText is already on the GUI thread, so it sets the clipboard at once instead of
// queuing again.
void TFmxClipboard::SetHtmlText(std::string_view aText) {
  // QTextDocument belongs on the GUI thread too, so convert there.
  OnGuiThread([html = std::string(aText)] { SetText(HtmlToText(html)); });
}

void TFmxClipboard::SetBitmap(const QImage& aBitmap) {
  if (aBitmap.isNull()) {
    return;
  }
  OnGuiThread([aBitmap] { QGuiApplication::clipboard()->setImage(aBitmap); });
}

}  // namespace vorel
