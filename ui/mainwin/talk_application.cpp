#include "ui/mainwin/talk_application.h"

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QTranslator>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "foundation/runtime/logger.h"
#include "foundation/system/stack_trace.h"

namespace talk {

namespace {

// Qt names its standard buttons through the platform theme ("&Yes", "OK",
// ...; the GNOME theme has its own "&OK" and "&Cancel"): those texts are
// given in Korean without the catalogue's access keys ("예", not "예(&Y)"),
// as the program's boxes show them. Every other text of Qt's own (the file
// picker's "Look in", "File name", "Open", ...) comes from Qt's Korean
// catalogue, read on the first text asked for: not at start, where no text
// of Qt's is shown, but when the first dialog is built.
class TQtKoreanTexts final : public QTranslator {
 public:
  QString translate(const char* aContext, const char* aSource, const char* aDisambiguation,
                    int aN) const override {
    if (!aContext || !aSource) return {};
    if (std::strcmp(aContext, "QPlatformTheme") == 0 || std::strcmp(aContext, "QGnomeTheme") == 0) {
      static const struct {
        const char* Source;
        const char* Text;
      } kTexts[] = {{"&Yes", "예"},  {"&No", "아니요"},  {"OK", "확인"},
                    {"&OK", "확인"}, {"Cancel", "취소"}, {"&Cancel", "취소"}};
      for (const auto& t : kTexts)
        if (std::strcmp(aSource, t.Source) == 0) return QString::fromUtf8(t.Text);
    }
    // Asked for when a translator is installed: Korean runs left to right,
    // Qt's default, and the catalogue stays unread.
    if (std::strcmp(aSource, "QT_LAYOUT_DIRECTION") == 0) return {};
    return Catalogue().translate(aContext, aSource, aDisambiguation, aN);
  }
  bool isEmpty() const override { return false; }

 private:
  const QTranslator& Catalogue() const {
    std::call_once(FLoaded, [this] {
      const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
      if (FCatalogue.load(QStringLiteral("qtbase_ko"), dir))
        vorel::AddLog(vorel::lolDebug, "Qt's Korean texts read from " + dir.toStdString());
      else
        vorel::AddLog(vorel::lolWarn,
                      "Qt's Korean texts (qtbase_ko.qm) not found in " + dir.toStdString());
    });
    return FCatalogue;
  }

  mutable std::once_flag FLoaded;
  mutable QTranslator FCatalogue;
};

constexpr int kBoxIconSide = 36;

// The message boxes' icons, flat as the program's other pictures: a disc
// in the kind's colour with its white sign ("i", "?", "!", a cross).
QPixmap BoxIcon(QMessageBox::Icon aKind, qreal aPixelRatio) {
  QColor colour;
  QString sign;
  switch (aKind) {
    case QMessageBox::Information:
      colour = QColor(0x32, 0x95, 0xE6);
      sign = QStringLiteral("i");
      break;
    case QMessageBox::Question:
      colour = QColor(0x32, 0x95, 0xE6);
      sign = QStringLiteral("?");
      break;
    case QMessageBox::Warning:
      colour = QColor(0xF0, 0xA0, 0x1E);
      sign = QStringLiteral("!");
      break;
    case QMessageBox::Critical:
      colour = QColor(0xE0, 0x45, 0x45);
      break;
    case QMessageBox::NoIcon:
      return {};
  }
  const int side = qRound(kBoxIconSide * aPixelRatio);
  QPixmap pm(side, side);
  pm.setDevicePixelRatio(aPixelRatio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  const QRectF disc(1, 1, kBoxIconSide - 2, kBoxIconSide - 2);
  p.drawEllipse(disc);
  if (sign.isEmpty()) {  // the cross
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 12), QPointF(24, 24));
    p.drawLine(QPointF(24, 12), QPointF(12, 24));
  } else {
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(22);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(disc, Qt::AlignCenter, sign);
  }
  return pm;
}

// Message boxes as the desktop expects them: the program's name as the
// title of a box that has none, the flat icons above instead of the style's
// old pictures, and buttons with their captions alone.
class TBoxLook final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(aWatched)) Dress(*box);
    }
    return false;
  }

 private:
  static void Dress(QMessageBox& aBox) {
    if (aBox.windowTitle().isEmpty()) aBox.setWindowTitle(QString::fromUtf8(kProgramTitle));
    // The icon label's picture is replaced, the box's kind (icon()) stays.
    if (aBox.icon() != QMessageBox::NoIcon) {
      if (auto* label = aBox.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        label->setPixmap(BoxIcon(aBox.icon(), aBox.devicePixelRatioF()));
    }
    for (QAbstractButton* b : aBox.buttons()) b->setIcon(QIcon());
  }
};

QtMessageHandler gQtDefaultMessages = nullptr;

// Qt's messages (and those of the page engine, which speaks through Qt's
// logging: its GL and start-up dump "qt.webenginecontext: GL Type: ...") go
// into the program's log. Warnings and worse are also printed as Qt prints
// them; the informational ones are the log's alone.
void QtMessageToLog(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
  vorel::TLoggingLevel level = vorel::lolDebug;
  switch (aType) {
    case QtDebugMsg:
      level = vorel::lolDebug;
      break;
    case QtInfoMsg:
      level = vorel::lolInfo;
      break;
    case QtWarningMsg:
      level = vorel::lolWarn;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      level = vorel::lolError;
      break;
  }
  const char* category = aContext.category ? aContext.category : "default";
  vorel::AddLog(level, std::string("Qt ") + category + " : " + aText.toStdString());
  if (aType != QtDebugMsg && aType != QtInfoMsg && gQtDefaultMessages)
    gQtDefaultMessages(aType, aContext, aText);
}

}  // namespace

void InstallQtMessageLog() {
  const QtMessageHandler previous = qInstallMessageHandler(QtMessageToLog);
  if (previous != QtMessageToLog) gQtDefaultMessages = previous;
}

TTalkApplication::TTalkApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      FButtonTexts(std::make_unique<TQtKoreanTexts>()),
      FBoxLook(std::make_unique<TBoxLook>()) {
  installTranslator(FButtonTexts.get());
  installEventFilter(FBoxLook.get());
  InstallQtMessageLog();
}

TTalkApplication::~TTalkApplication() {
  removeEventFilter(FBoxLook.get());
  removeTranslator(FButtonTexts.get());
}

void ReportMainThreadException(const std::exception_ptr& aError) {
  std::string msg;
  try {
    std::rethrow_exception(aError);
  } catch (const std::exception& e) {
    msg = e.what();
  } catch (...) {
    msg = "unknown exception";
  }
  if (vorel::gStrakTraceObject)
    vorel::gStrakTraceObject->AppException(msg);
  else
    vorel::AddLog(vorel::lolError, "AppException : " + msg);
}

bool TTalkApplication::notify(QObject* aReceiver, QEvent* aEvent) {
  try {
    return QApplication::notify(aReceiver, aEvent);
  } catch (...) {
    ReportMainThreadException(std::current_exception());
    return false;
  }
}

}  // namespace talk
