#include "ui/mainwin/tray_popup.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace talk {

TfrmTrayPopup::TfrmTrayPopup(TTrayTimings aTimings)
    : FPopup(std::make_unique<QMenu>()), FIcon(std::make_unique<QSystemTrayIcon>()) {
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
  // Every mouse movement over the menu restarts the hide time.
  QObject::connect(FPopup.get(), &QMenu::hovered, this, [this] {
    if (FHideTimer.isActive()) FHideTimer.start();
  });
  FIcon->setToolTip(QStringLiteral("QelloTalk"));
  QIcon icon = QIcon::fromTheme(QStringLiteral("voreltalk"));
  if (icon.isNull()) icon = QApplication::windowIcon();
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  FIcon->setIcon(icon);
  FIcon->setContextMenu(FPopup.get());
  QObject::connect(FIcon.get(), &QSystemTrayIcon::activated, this,
                   [this](QSystemTrayIcon::ActivationReason r) {
                     if (r == QSystemTrayIcon::Trigger) IconClicked();
                   });
  FIcon->show();
}

TfrmTrayPopup::~TfrmTrayPopup() {
  FIcon->hide();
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
