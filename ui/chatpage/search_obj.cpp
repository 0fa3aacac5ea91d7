/*
 * Runs the find bar of a chat page and watches how focus moves between the bar, the message box
 * and the page. Keys and buttons reach the handlers of TSearchObj, which ask the browser through
 * one of two routes chosen by FIsChromium. Both routes end in fwbSearchResult, which updates the
 * count, the arrows, the callout and the label; the Chromium one gets there through the
 * OnWebSearch callback. TFocusManObj works apart from the search and steers focus in timed steps
 * when it goes from the message box to the page.
 */
#include "ui/chatpage/search_obj.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/runtime/logger.h"
#include "ui/chatpage/web_browser.h"

namespace talk {

namespace {

// The "no result" callout stays this long.
constexpr int kCallOutMs = 2000;
// The find box takes the focus this long after the bar was shown.
constexpr int kFocusGetMs = 1;
// Each step of the focus hand-over from the message box to the page.
constexpr int kFocusStepMs = 5;

}  // namespace

// Only builds and lays out the widgets and collects them in FControls; the behaviour is connected
// by TSearchObj, which takes such a set of controls. All the widgets are children of the bar and
// are deleted with it.
TSearchBar::TSearchBar(QWidget* aParent) : QWidget(aParent) {
  setObjectName(QStringLiteral("lySearch"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  auto* row = new QHBoxLayout();
  column->addLayout(row);
  FControls.lySearch = this;
  FControls.edtSearch = new QLineEdit(this);
  FControls.edtSearch->setObjectName(QStringLiteral("edtSearch"));
  row->addWidget(FControls.edtSearch, 1);
  FControls.lbFindResult = new QLabel(QStringLiteral("0 / 0"), this);
  FControls.lbFindResult->setObjectName(QStringLiteral("lbFindResult"));
  row->addWidget(FControls.lbFindResult);
  auto* clear = new QToolButton(this);
  clear->setObjectName(QStringLiteral("btnSearchClear"));
  clear->setText(QStringLiteral("×"));
  FControls.btnSearchClear = clear;
  row->addWidget(clear);
  auto* prev = new QToolButton(this);
  prev->setObjectName(QStringLiteral("imgPrev"));
  prev->setArrowType(Qt::UpArrow);
  FControls.imgPrev = prev;
  row->addWidget(prev);
  auto* next = new QToolButton(this);
  next->setObjectName(QStringLiteral("imgNext"));
  next->setArrowType(Qt::DownArrow);
  FControls.imgNext = next;
  row->addWidget(next);
  FControls.copSearch = new QLabel(QStringLiteral("검색결과가 없습니다."), this);
  FControls.copSearch->setObjectName(QStringLiteral("copSearch"));
  FControls.copSearch->setStyleSheet(
      QStringLiteral("background:#fff8dc;border:1px solid #c8b88a;padding:4px;"));
  FControls.copSearch->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  column->addWidget(FControls.copSearch, 0, Qt::AlignLeft | Qt::AlignTop);
  // Takes up the spare height, so the row and the callout stay at the top.
  column->addStretch(1);
}

// ---- TSearchObj ----

TSearchObj::TSearchObj(const TSearchBarControls& aControls, TFrmWebBrowser* aBrowser,
                       bool aIsChromium)
    : FC(aControls),
      FBrowser(aBrowser),
      FIsChromium(aIsChromium),
      FCallOutTimer(new QTimer(this)),
      FTmFocusGet(new QTimer(this)) {
  // The bar starts hidden, with both arrows off until a search finds something.
  FC.copSearch->setVisible(false);
  FCallOutTimer->setSingleShot(true);
  FCallOutTimer->setInterval(kCallOutMs);
  connect(FCallOutTimer, &QTimer::timeout, this, [this] { FC.copSearch->setVisible(false); });
  FTmFocusGet->setSingleShot(true);
  FTmFocusGet->setInterval(kFocusGetMs);
  connect(FTmFocusGet, &QTimer::timeout, this, [this] { FC.edtSearch->setFocus(); });
  FC.lbFindResult->setVisible(true);
  FC.lySearch->setVisible(false);
  FC.btnSearchClear->setVisible(false);
  FC.imgPrev->setEnabled(false);
  FC.imgNext->setEnabled(false);
  // Lets eventFilter see Enter, Escape and F3 before the line edit does.
  FC.edtSearch->installEventFilter(this);
  connect(FC.edtSearch, &QLineEdit::textChanged, this, [this] { SearchTextChangeTracking(); });
  connect(FC.imgPrev, &QAbstractButton::clicked, this, [this] { PrevSearchHandler(); });
  connect(FC.imgNext, &QAbstractButton::clicked, this, [this] { NextSearchHandler(); });
  connect(FC.btnSearchClear, &QAbstractButton::clicked, this, [this] { ClearSearchHandler(); });
  // The callback holds this, so the destructor has to take it back.
  if (FBrowser != nullptr)
    FBrowser->OnWebSearch = [this](int aCount, int aOrdinal) { fwbSearchResult(aCount, aOrdinal); };
}

// Clears the callback first, so that a result reported later can't call into a destroyed object.
TSearchObj::~TSearchObj() {
  if (FBrowser != nullptr) FBrowser->OnWebSearch = nullptr;
  if (FC.edtSearch != nullptr) FC.edtSearch->removeEventFilter(this);
}

// Hiding also ends a running search, so the page's search is stopped and the bar opens empty next
// time. The focus timer is started before the bar is shown but fires from the event loop, when the
// bar is already visible.
void TSearchObj::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  if (Value) {
    FC.copSearch->setVisible(false);
    FTmFocusGet->start();
  } else {
    SetSearchStarted(false);
  }
  FC.lySearch->setVisible(Value);
}

// Returning true keeps a key from the line edit; keys not handled here go on to it as usual.
bool TSearchObj::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched != FC.edtSearch || aEvent->type() != QEvent::KeyPress)
    return QObject::eventFilter(aWatched, aEvent);
  auto* key = static_cast<QKeyEvent*>(aEvent);
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      SearchHandler();
      return true;
    case Qt::Key_Escape:
      // Escape works in two stages: with text in the box it empties the box and ends the search,
      // and with an empty box it closes the bar.
      if (!FC.edtSearch->text().isEmpty()) {
        FC.edtSearch->clear();
        SetSearchStarted(false);
      } else {
        SetVisible(false);
      }
      return true;  // key and character consumed
    // Taken even when no search runs, so F3 does nothing then. Shift turns the direction round.
    case Qt::Key_F3:
      if (FSearchStarted) {
        if (key->modifiers() & Qt::ShiftModifier)
          PrevSearchHandler();
        else
          NextSearchHandler();
      }
      return true;
    default:
      return QObject::eventFilter(aWatched, aEvent);
  }
}

// Typing doesn't search; it only takes away an old callout and shows the clear button while the
// box holds more than blanks.
void TSearchObj::SearchTextChangeTracking() {
  FCallOutTimer->stop();
  FC.copSearch->setVisible(false);
  FC.btnSearchClear->setVisible(!FC.edtSearch->text().trimmed().isEmpty());
}

void TSearchObj::ClearSearchHandler() {
  SetSearchStarted(false);
}

void TSearchObj::SearchHandler() {
  if (FBrowser == nullptr) return;
  FSearchStarted = true;
  // No real count is -1, so SetFindResult sees a change even when the last search also found
  // nothing, and the callout shows again.
  FFindResult = -1;
  const std::string text = FC.edtSearch->text().toStdString();
  if (FIsChromium) {
    // The second argument gives the direction; the third is false only here, for a new search, and
    // true when stepping.
    FBrowser->SearchText(text, true, false);
    return;
  }
  // This route answers at once: the first call counts the matches, and the step after it gives the
  // position for the label.
  const int count = FBrowser->IESearchText2(text);
  if (count < 1) {
    fwbSearchResult(0, 0);
    return;
  }
  int cnt = 0, pos = 0;
  if (FBrowser->IESearchNext(text, cnt, pos)) fwbSearchResult(cnt, pos);
}

void TSearchObj::NextSearchHandler() {
  if (FBrowser == nullptr) return;
  const std::string text = FC.edtSearch->text().toStdString();
  if (FIsChromium) {
    FBrowser->SearchText(text, true, true);
    return;
  }
  int cnt = 0, pos = 0;
  // When the step fails, the count and label stay as they were.
  if (FBrowser->IESearchNext(text, cnt, pos)) fwbSearchResult(cnt, pos);
}

void TSearchObj::PrevSearchHandler() {
  if (FBrowser == nullptr) return;
  const std::string text = FC.edtSearch->text().toStdString();
  if (FIsChromium) {
    FBrowser->SearchText(text, false, true);
    return;
  }
  int cnt = 0, pos = 0;
  if (FBrowser->IESearchPrev(text, cnt, pos)) fwbSearchResult(cnt, pos);
}

// A count of -1 brings a new position only and keeps the known count. On the Chromium route, (7,
// 1) shows "1 / 7" and a following (-1, 3) shows "3 / 7".
void TSearchObj::fwbSearchResult(int aCount, int aActiveMatchOrdinal) {
  if (aCount == -1) {
    FMatchOrdinal = aActiveMatchOrdinal;
  } else if (aCount == 0) {
    FMatchOrdinal = 0;
    SetFindResult(0);
  } else {
    // The Chromium host reports the active match with each count.
    if (FIsChromium) FMatchOrdinal = aActiveMatchOrdinal;
    SetFindResult(aCount);
  }
  ShowResultLabel(aActiveMatchOrdinal);
}

// FFindResult is -1 between the start of a search and its first count; the label shows that as 0.
// The Chromium route takes the position from FMatchOrdinal, the other from the argument.
void TSearchObj::ShowResultLabel(int aActiveMatchOrdinal) {
  const int found = FFindResult > 0 ? FFindResult : 0;
  int current;
  if (FIsChromium)
    current = FMatchOrdinal > 0 ? FMatchOrdinal : 0;
  else
    current = FFindResult > 0 ? aActiveMatchOrdinal : 0;
  FC.lbFindResult->setText(QStringLiteral("%1 / %2").arg(current).arg(found));
}

// An unchanged count returns early and leaves the arrows and callout alone. The callout needs
// FSearchStarted, so a reset to 0 after a search has ended doesn't claim that nothing was found.
void TSearchObj::SetFindResult(int Value) {
  if (FFindResult == Value) return;
  FFindResult = Value;
  if (Value < 1) {
    if (FSearchStarted) {
      FC.copSearch->setVisible(true);
      FC.copSearch->raise();
      FCallOutTimer->start();
    }
    FC.imgPrev->setEnabled(false);
    FC.imgNext->setEnabled(false);
  } else {
    FC.imgPrev->setEnabled(true);
    FC.imgNext->setEnabled(true);
  }
}

// Starting only sets the flag; ending puts the whole bar back and then tells the browser. The flag
// has to drop before SetFindResult(0), or ending a search with matches would bring up the callout.
void TSearchObj::SetSearchStarted(bool Value) {
  if (FSearchStarted == Value) return;
  FSearchStarted = Value;
  if (Value) return;
  FC.copSearch->setVisible(false);
  FCallOutTimer->stop();
  SetFindResult(0);
  FC.lbFindResult->setText(QStringLiteral("0 / 0"));
  FC.imgPrev->setEnabled(false);
  FC.imgNext->setEnabled(false);
  {
    // Blocks textChanged while the box is emptied; the tracking it would have run is called by
    // hand just after.
    const QSignalBlocker block(FC.edtSearch);
    FC.edtSearch->clear();
  }
  SearchTextChangeTracking();
  // The count is already 0 here, so this call serves to reset FMatchOrdinal, which would otherwise
  // keep the old position.
  fwbSearchResult(0, 0);
  if (FBrowser == nullptr) return;
  if (FIsChromium)
    FBrowser->StopSearch();
  else
    FBrowser->IESearchStop();
}

// ---- TFocusManObj ----

TFocusManObj::TFocusManObj(QWidget* aSearchObj, QWidget* aMsgBoxObj, QWidget* aBrowserObj,
                           QWidget* aDummyObj, bool aIsChromium, std::string aViewClassName)
    : FSearchObj(aSearchObj),
      FMsgBoxObj(aMsgBoxObj),
      FBrowserObj(aBrowserObj),
      FDummyObj(aDummyObj),
      FIsChromium(aIsChromium),
      FViewClassName(std::move(aViewClassName)),
      FStepTimer(new QTimer(this)) {
  // Single shot, so each step of the hand-over starts the timer again for the next.
  FStepTimer->setSingleShot(true);
  FStepTimer->setInterval(kFocusStepMs);
  connect(FStepTimer, &QTimer::timeout, this, [this] { StepTimerTick(); });
  // The page's control keeps its focus in an inner widget of the engine, so
  // "entering" one of the three means the focus landed in it or inside it.
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget*, QWidget* aNow) { OnFocusObjEnter(aNow); });
}

// Nothing to undo by hand: the timer is a child, and Qt drops both connections together with their
// context object.
TFocusManObj::~TFocusManObj() = default;

void TFocusManObj::OnFocusObjEnter(QWidget* aNow) {
  // No widget has focus, for example when another application becomes active; the last known type
  // is kept.
  if (aNow == nullptr) return;
  auto within = [aNow](QWidget* aObj) {
    return aObj != nullptr && (aObj == aNow || aObj->isAncestorOf(aNow));
  };
  TFocusObjType type = fcuUnknown;
  if (within(FSearchObj))
    type = fcuSearchBox;
  else if (within(FMsgBoxObj))
    type = fcuMsgBox;
  else if (within(FBrowserObj))
    type = fcuBrowser;
  else
    return;  // the hidden edit or another control: no change
  if (type == fcuMsgBox && !FIsChromium)
    vorel::AddLog(vorel::lolDebug, FViewClassName + ".MsgBoxFocusEnter");
  SetFocusObjType(type);
}

// Only a move straight from the message box to the page starts the hand-over; coming from the
// search box doesn't. The new type is stored first, so focus landing in the page again at the end
// changes nothing and starts no second round.
void TFocusManObj::SetFocusObjType(TFocusObjType Value) {
  if (FFocusObjType == Value) return;
  const TFocusObjType old = FFocusObjType;
  FFocusObjType = Value;
  if (old == fcuMsgBox && Value == fcuBrowser) {
    FStepTag = 1;
    FStepTimer->start();
  }
}

// After 5 ms the focus goes to the dummy widget, and 5 ms later back to the page. The detour makes
// the page's control lose focus and get it anew. Tag 0 means that no hand-over is under way.
void TFocusManObj::StepTimerTick() {
  FStepTimer->stop();
  if (FStepTag == 1) {
    if (FDummyObj != nullptr) FDummyObj->setFocus();
    FStepTag = 2;
    FStepTimer->start();
  } else if (FStepTag == 2) {
    FStepTag = 0;
    if (FBrowserObj != nullptr) FBrowserObj->setFocus();
  }
}

}  // namespace talk
