#include "platform/qt/vorel_menu.h"

#include <QAction>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace vorel {

std::unique_ptr<TVorelMenuMgr> gVorelMenuMgr;

namespace {

// "&Open" shows as "Open"; "&&" is a literal ampersand.
QString WithoutMnemonic(const QString& aText) {
  QString out;
  out.reserve(aText.size());
  for (qsizetype i = 0; i < aText.size(); ++i) {
    if (aText[i] == u'&' && i + 1 < aText.size()) {
      ++i;
    }
    out += aText[i];
  }
  return out;
}

}  // namespace

TVorelMenuItem::TVorelMenuItem(QAction* aMenuItem, QListWidget* aList)
    : QListWidgetItem(WithoutMnemonic(aMenuItem->text()), aList), FMenuItem(aMenuItem) {
  setSizeHint(QSize(0, TVorelMenu::kRowHeight));
  // Rows are never selected; a click acts at once.
  setFlags(aMenuItem->isEnabled() ? Qt::ItemIsEnabled : Qt::NoItemFlags);
}

TVorelMenu::TVorelMenu(QMenu* aPopupMenu)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint),
      FListBox(new QListWidget(this)),
      FPopupMenu(aPopupMenu) {
  // 2 px above and below the rows (the popup is 4 px taller than they are);
  // across, the list takes the whole width, 10 px more than the widest text,
  // which leaves room for the style's item padding.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(0);
  layout->addWidget(FListBox);
  FListBox->setFrameShape(QFrame::NoFrame);
  FListBox->setFocusPolicy(Qt::NoFocus);
  FListBox->setSelectionMode(QAbstractItemView::NoSelection);
  FListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FListBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FListBox->setUniformItemSizes(true);
  FListBox->setTextElideMode(Qt::ElideNone);
  FListBox->setMouseTracking(true);
  QObject::connect(FListBox, &QListWidget::itemClicked, this,
                   [this](QListWidgetItem* item) { onListBoxClick(item); });
}

void TVorelMenu::RebuildList() {
  FListBox->clear();
  int widest = 0;
  int shown = 0;
  if (FPopupMenu != nullptr) {
    const QFontMetrics metrics(FListBox->font());
    for (QAction* action : FPopupMenu->actions()) {
      if (action->isSeparator() || action->text() == QLatin1String("-") || !action->isVisible()) {
        continue;
      }
      auto* row = new TVorelMenuItem(action, FListBox);
      widest = std::max(widest, metrics.horizontalAdvance(row->text()));
      ++shown;
    }
  }
  setFixedSize(10 + std::max(20, widest), kRowHeight * shown + 4);
}

void TVorelMenu::DoPopup(const QPoint& aGlobalPos) {
  if (FPopupMenu != nullptr) {
    emit FPopupMenu->aboutToShow();
  }
  RebuildList();
  QPoint at = aGlobalPos;
  if (QScreen* screen = QGuiApplication::screenAt(aGlobalPos)) {
    const QRect area = screen->availableGeometry();
    at.setX(std::max(area.left(), std::min(at.x(), area.x() + area.width() - width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.y() + area.height() - height())));
  }
  move(at);
  show();
}

void TVorelMenu::onListBoxClick(QListWidgetItem* aItem) {
  auto* row = static_cast<TVorelMenuItem*>(aItem);
  QAction* action = row != nullptr ? row->MenuItem() : nullptr;
  if (action == nullptr || !action->isEnabled()) {
    return;
  }
  ClosePopup();
  // The handler runs from the event loop, outside this popup's frames: it may
  // open a modal dialog during which the manager frees this popup.
  QTimer::singleShot(0, action, [action] { action->trigger(); });
}

void TVorelMenu::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    ClosePopup();
    return;
  }
  QWidget::keyPressEvent(aEvent);
}

TVorelMenuMgr::TVorelMenuMgr(std::chrono::milliseconds aDeleteDelay) {
  FDeleteTimer.setSingleShot(true);
  FDeleteTimer.setInterval(aDeleteDelay);
  QObject::connect(&FDeleteTimer, &QTimer::timeout, [this] { OnDeleteTimer(); });
}

TVorelMenuMgr::~TVorelMenuMgr() {
  FDeleteTimer.stop();
  FVorelMenuList.clear();
}

TVorelMenu* TVorelMenuMgr::showVorelMenu(QWidget* /*aOwner*/, QMenu* aPopupMenu,
                                         std::optional<QPoint> aAt) {
  if (aPopupMenu == nullptr) {
    return nullptr;
  }
  FVorelMenuList.push_back(std::make_unique<TVorelMenu>(aPopupMenu));
  TVorelMenu* menu = FVorelMenuList.back().get();
  menu->DoPopup(aAt.value_or(QCursor::pos()));
  FDeleteTimer.start();
  return menu;
}

void TVorelMenuMgr::OnDeleteTimer() {
  FDeleteTimer.stop();
  // Popups that have closed are freed; an open one waits for the next round.
  std::erase_if(FVorelMenuList,
                [](const std::unique_ptr<TVorelMenu>& m) { return !m->isVisible(); });
  if (!FVorelMenuList.empty()) {
    FDeleteTimer.start();
  }
}

}  // namespace vorel
