#include "ui/mainwin/tray_popup.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QIconEngine>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace talk {

namespace {

// The style's computer icon, asked of the style only when a picture of it is
// wanted: the style reads it with a guessed format, which loads every image
// plugin, and a desktop without a notification area never wants it.
class TTrayFallbackIconEngine final : public QIconEngine {
 public:
  void paint(QPainter* aPainter, const QRect& aRect, QIcon::Mode aMode,
             QIcon::State aState) override {
    Icon().paint(aPainter, aRect, Qt::AlignCenter, aMode, aState);
  }
  QPixmap pixmap(const QSize& aSize, QIcon::Mode aMode, QIcon::State aState) override {
    return Icon().pixmap(aSize, aMode, aState);
  }
  QSize actualSize(const QSize& aSize, QIcon::Mode aMode, QIcon::State aState) override {
    return Icon().actualSize(aSize, aMode, aState);
  }
  QList<QSize> availableSizes(QIcon::Mode aMode, QIcon::State aState) override {
    return Icon().availableSizes(aMode, aState);
  }
  bool isNull() override { return false; }
  QIconEngine* clone() const override { return new TTrayFallbackIconEngine; }

 private:
  const QIcon& Icon() {
    if (FIcon.isNull()) FIcon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    return FIcon;
  }
  QIcon FIcon;
};

}  // namespace

TfrmTrayPopup::TfrmTrayPopup(TTrayTimings aTimings)
    : FPopup(std::make_unique<QMenu>()),
      FIcon(std::make_unique<QSystemTrayIcon>(this)),
      FHideTimer(this) {
  FHideTimer.setObjectName(QStringLiteral("tmHide"));
  FHideTimer.setSingleShot(true);
  FHideTimer.setInterval(aTimings.HideMs);
  QObject::connect(&FHideTimer, &QTimer::timeout, this, [this] { FPopup->close(); });
  FPopup->setFixedWidth(135);
  FActions[tmiCaption] = FPopup->addSection(QString::fromUtf8(CstTrayMenuType[tmiCaption]));
  for (int i = tmiOpen; i < tmiMaxCount; ++i) {
    auto type = static_cast<TTrayMenuType>(i);
    FActions[i] = FPopup->addAction(QString::fromUtf8(CstTrayMenuType[i]));
    QObject::connect(FActions[i], &QAction::triggered, this, [this, type] { MenuClick(type); });
  }
  QObject::connect(FPopup.get(), &QMenu::aboutToShow, this, [this] { PrepareMenu(); });
  // Every mouse movement over the menu restarts the hide time, not only a
  // change of the highlighted entry.
  FPopup->setMouseTracking(true);
  FPopup->installEventFilter(this);
  FIcon->setToolTip(QStringLiteral("QelloTalk"));
  // The program's icon, which the program gave the application.
  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = QIcon(new TTrayFallbackIconEngine);
  FIcon->setIcon(icon);
  FIcon->setContextMenu(FPopup.get());
  QObject::connect(FIcon.get(), &QSystemTrayIcon::activated, this,
                   [this](QSystemTrayIcon::ActivationReason r) {
                     // A double click opens on each of its two clicks: the
                     // first comes as Trigger, the second as DoubleClick.
                     if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                       IconClicked();
                   });
  FIcon->show();
}

TfrmTrayPopup::~TfrmTrayPopup() {
  FPopup->removeEventFilter(this);
  FIcon->hide();
}

bool TfrmTrayPopup::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == FPopup.get() && aEvent->type() == QEvent::MouseMove && FHideTimer.isActive())
    FHideTimer.start();
  return QObject::eventFilter(aWatched, aEvent);
}

void TfrmTrayPopup::PrepareMenu() {
  FHideTimer.start();
  FActions[tmiLogout]->setEnabled(OnLoginState && OnLoginState());
}

void TfrmTrayPopup::MenuClick(TTrayMenuType aMenuType) {
  if (aMenuType < tmiOpen || aMenuType >= tmiMaxCount) return;
  FHideTimer.stop();
  FPopup->close();
  if (OnTrayMenu) OnTrayMenu(aMenuType);
}

}  // namespace talk
