/*
 * Shows one chat room in a frameless top-level window and keeps that window's place, size, zoom
 * and on-top state in an ini file. TfrmChat owns the frame and the edge strips and puts into them
 * a view made by gChatViewFactory, which reports back through callbacks; messages reserved for
 * forwarding wait until the view says it is ready. TChatFormRef is the handle that MakeChatForm
 * gives out, passing calls on to the form as long as it has one. The settings path has to be set
 * before the room, because setting the room loads the settings.
 */
#include "ui/chat/chat_form.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cfenv>
#include <cmath>
#include <thread>

#include "comm/protocol/talk_json.h"
#include "core/rooms/chat_room.h"
#include "foundation/app/app_option.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/ini_file.h"
#include "ui/chat/chat_view.h"
#include "ui/chrome/window_chrome.h"

namespace talk {

namespace {

constexpr const char* kChatRoomIni = "chatroom.ini";

TChatFormScreen QtScreens() {
  TChatFormScreen s;
  QScreen* p = QGuiApplication::primaryScreen();
  // Without a screen the sizes of a 1920 x 1080 desktop stand in, with 40 pixels taken off the
  // work area's height.
  if (!p) return {QSize(1920, 1080), QSize(1920, 1040), QSize(1920, 1080)};
  s.Screen = p->size();
  s.WorkArea = p->availableGeometry().size();
  s.VirtualDesktop = p->virtualGeometry().size();
  return s;
}

// Rounds to the nearest integer, halves to the even neighbour.
int RoundEven(double aValue) {
  return static_cast<int>(std::nearbyint(aValue));
}

// Tells whether the current geometry is one worth saving: a maximised, minimised or full-screen
// window has not the size and place the user gave it.
bool NormalState(const QWidget* w) {
  return !(w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
}

// The option "ChatRoomPosSave" of the process's option store, read at each
// use so that the settings dialog's change applies to the next window (on
// without a store).
bool PositionSaved() {
  return vorel::gAppOption ? vorel::gAppOption->getBoolOption(vorel::aotChatRoomPosSave, true)
                           : true;
}

}  // namespace

// Size decisions read the screen through this function, so replacing it changes what the form
// takes the screen to be.
std::function<TChatFormScreen()> gChatFormScreen = QtScreens;
TChatViewFactory gChatViewFactory;

QSize DefaultChatFormSize(int aScreenHeight) {
  if (aScreenHeight <= 768) return {325, 540};
  if (aScreenHeight <= 900) return {340, 610};
  return {400, 720};
}

// Brings a saved position back onto the desktop. A negative coordinate becomes 10, and one that
// would let the form reach the far edge is set 10 pixels short of it: x = 1600 with a 400-wide
// form on a 1920-wide desktop becomes 1510.
QPoint DecideFormPos(int aLastPosX, int aLastPosY, QSize aFormSize, QSize aDesktop) {
  int x = aLastPosX, y = aLastPosY;
  if (x < 0) x = 10;
  if (x + aFormSize.width() >= aDesktop.width()) x = aDesktop.width() - aFormSize.width() - 10;
  if (y < 0) y = 10;
  if (y >= aDesktop.height() - aFormSize.height()) y = aDesktop.height() - aFormSize.height() - 10;
  return {x, y};
}

// Accepts a saved size only if both sides fit: width from 325 and height from 540, each below the
// screen's. Otherwise both are replaced, so 500 x 500 on a 1080-high screen becomes 400 x 720, and
// the 0 x 0 of a room without an entry gets the default too.
QSize AdjustFormSize(int aWid, int aHei, QSize aScreen) {
  if (aWid > 324 && aWid < aScreen.width() && aHei >= 540 && aHei < aScreen.height())
    return {aWid, aHei};
  return DefaultChatFormSize(aScreen.height());
}

// ---- TfrmChat

TfrmChat::TfrmChat(QWidget* AOwner, ERoomType aChatRoomType, const std::string& aRoomID)
    : QWidget(AOwner, Qt::Window | Qt::FramelessWindowHint),
      FTagRoomID(aRoomID),
      FRoomType(aChatRoomType) {
  // Closing the window also deletes it, so code that calls close() must not count on the form
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  hide();
  InitFormMinSize();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  FFrameFormDefault = new TFrameFormDefault(this);
  outer->addWidget(FFrameFormDefault);
  lyContent = new QWidget(FFrameFormDefault->ContentArea());
  lyContent->setObjectName("lyContent");
  // The cast is unchecked and relies on the frame giving its content area a QVBoxLayout.
  auto* cl = static_cast<QVBoxLayout*>(FFrameFormDefault->ContentArea()->layout());
  cl->setContentsMargins(0, 0, 0, 0);
  cl->addWidget(lyContent);
  new QVBoxLayout(lyContent);
  lyContent->layout()->setContentsMargins(0, 0, 0, 0);
  if (FRoomType == rtVM) {
    FFrameFormDefault->init(this, false, ftNone, "", false);
  } else {
    FFrameFormDefault->init(this, false, ftGray, "", false);
    QObject::connect(FFrameFormDefault->btnFormClose, &QAbstractButton::clicked, this, [this] {
      FFrameFormDefault->setFormActive(false);
      close();
    });
  }
  if (FRoomType == rtVM) {
    // The meeting window's own buttons do the closing.
    FFrameFormDefault->btnFormMax->setEnabled(false);
    FFrameFormDefault->btnFormMin->setEnabled(false);
  }

  lyResizeLeft = new TEdgeStrip(this, FFrameFormDefault, rmLeft);
  lyResizeTop = new TEdgeStrip(this, FFrameFormDefault, rmTop);
  lyResizeRight = new TEdgeStrip(this, FFrameFormDefault, rmRight);
  lyResizeBottom = new TEdgeStrip(this, FFrameFormDefault, rmBottom);
  imgResize = new QLabel(this);
  imgResize->setFixedSize(22, 22);
  imgResize->setCursor(Qt::SizeFDiagCursor);
  imgResize->installEventFilter(this);
  // Raised above the frame so that they receive the mouse at the window's borders. imgResize comes
  // last and so lies over the ends of the right and bottom strips in the corner.
  for (QWidget* w : {static_cast<QWidget*>(lyResizeLeft), static_cast<QWidget*>(lyResizeTop),
                     static_cast<QWidget*>(lyResizeRight), static_cast<QWidget*>(lyResizeBottom),
                     static_cast<QWidget*>(imgResize)})
    w->raise();
  PlaceEdges();

  setObjectName(QString("ChatForm%1").arg(QRandomGenerator::global()->bounded(10000000)));
  tmClose = new QTimer(this);
  tmClose->setInterval(1);
  tmClose->setSingleShot(true);
  QObject::connect(tmClose, &QTimer::timeout, this, [this] {
    tmClose->stop();
    FFrameFormDefault->setFormActive(false);
    close();
  });
}

// The order matters: the view is shut down while it still has its room, DetachRoom then saves the
// settings, which needs the room's id, and only after that is the view deleted. The owner hears of
// it last, when the view is already gone.
TfrmChat::~TfrmChat() {
  Deinit();
  FMsgForwardObjList.clear();
  DetachRoom();
  // Deleted by hand although lyContent is its parent, so that it is gone before the callback
  // below. Qt takes a deleted child off its parent's list, so it is not deleted twice.
  delete FFrameChatView;
  FFrameChatView = nullptr;
  if (OnChatRoomDestroy) OnChatRoomDestroy(FTagRoomID);
}

void TfrmChat::InitFormMinSize() {
  if (FRoomType == rtVM) {
    setMinimumSize(410, 429);
    resize(410, 429);
    vorel::AddLog(vorel::lolDebug, "TfrmChat.InitFormMinSize / Height : " + std::to_string(429));
    return;
  }
  // The minimum equals the smallest default size, so DefaultChatFormSize never asks for less than
  // the window allows.
  setMinimumSize(325, 540);
  resize(DefaultChatFormSize(gChatFormScreen().Screen.height()));
}

void TfrmChat::PlaceEdges() {
  // Does nothing until the strips exist; the constructor calls this itself once it has made all of
  // them.
  if (!lyResizeLeft) return;
  lyResizeLeft->setGeometry(0, 0, 8, height());
  lyResizeTop->setGeometry(0, 0, width(), 6);
  lyResizeRight->setGeometry(width() - 4, 0, 4, height());
  lyResizeBottom->setGeometry(0, height() - 8, width(), 8);
  imgResize->move(width() - 22, height() - 22);
}

void TfrmChat::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  PlaceEdges();
}

bool TfrmChat::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // windowHandle() is null until the window has a native counterpart. The press is not consumed
  // here; the system takes over the resizing from it.
  if (aWatched == imgResize && aEvent->type() == QEvent::MouseButtonPress && windowHandle())
    windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
  return QWidget::eventFilter(aWatched, aEvent);
}

// Replaces the view together with the room. The old view is detached from its room and deleted,
// and a new one is made for the kind read from the new room's id. A null room leaves the form
// without a view, and most other methods then do nothing.
void TfrmChat::setChatRoom(std::shared_ptr<TChatRoom> aChatRoom) {
  if (FFrameChatView) {
    FFrameChatView->setChatRoom(nullptr);
    delete FFrameChatView;
    FFrameChatView = nullptr;
  }
  if (!aChatRoom) return;
  const ERoomType type = getRoomType(aChatRoom->RoomId());
  FFrameChatView = gChatViewFactory ? gChatViewFactory(type, this) : nullptr;
  // Runs even if no view could be made. The view has no room yet at this point, which is why
  // loading goes by FTagRoomID.
  loadSetting();
  if (!FFrameChatView) {
    vorel::AddLog(vorel::lolError, "TfrmChat.setChatRoom / no chat view for the room's kind");
    return;
  }
  FFrameChatView->setParent(lyContent);
  lyContent->layout()->addWidget(FFrameChatView);
  // All callbacks are in place before the view gets its room, so one raised from within the view's
  // setChatRoom already reaches the form.
  FFrameChatView->OwnerForm = this;
  FFrameChatView->OnChatViewClose = [this] { onChatViewClose(); };
  FFrameChatView->OnChatViewNewMsg = [this] { onChatViewNewMsg(); };
  FFrameChatView->OnInitComplete = [this] { onInitComplete(); };
  FFrameChatView->OnTitleUpdateEvent = [this] { onTitleUpdate(); };
  FFrameChatView->OnFormResizeRequest = [this](int w, int h) { resize(w, h); };
  FFrameChatView->OnFormMinResizeRequest = [this](int w, int h) { setMinimumSize(w, h); };
  FFrameChatView->OnFormAlwaysOnTopRequest = [this](bool v) { setFormAlwaysOnTop(v); };
  FFrameChatView->show();
  FFrameChatView->setChatRoom(std::move(aChatRoom));
}

std::shared_ptr<TChatRoom> TfrmChat::getChatRoom() const {
  return FFrameChatView ? FFrameChatView->ChatRoom() : nullptr;
}

void TfrmChat::ShowByNotiClicked() {
  if (FFrameChatView) FFrameChatView->ActivateByNotiClicked();
}

void TfrmChat::doMsgSend(const std::string& aText, bool aFileAttach) {
  if (FFrameChatView) FFrameChatView->doMsgSend(aText, aFileAttach, "");
}

void TfrmChat::doEmoticonSend(const std::string& aEmoticonId) {
  // An id of blanks alone counts as empty and is not sent.
  if (!FFrameChatView || QString::fromStdString(aEmoticonId).trimmed().isEmpty()) return;
  FFrameChatView->doEmoticonSend(aEmoticonId);
}

void TfrmChat::doEmoticonSend(const TJson* aEmoticonJson) {
  if (aEmoticonJson) doEmoticonSend(TTalkJsonSpec::JsonToRawByteString(*aEmoticonJson));
}

void TfrmChat::ReserveForwardTextMsg(const std::string& aMsgText) {
  FMsgForwardObjList.push_back({mftText, aMsgText, std::nullopt});
}
void TfrmChat::ReserveForwardAttachMsg(const std::string& aFilePath) {
  FMsgForwardObjList.push_back({mftAttach, aFilePath, std::nullopt});
}
void TfrmChat::ReserveForwardEmoticonMsg(TJson aJsonObj) {
  TMsgforwardObject o{mftEmoticon, "", std::nullopt};
  // A JSON null leaves FJsonObj unset, which ProcessMsgForward reports as a warning instead of
  // sending.
  if (!aJsonObj.is_null()) o.FJsonObj = std::move(aJsonObj);
  FMsgForwardObjList.push_back(std::move(o));
}

// Sends the reserved messages in the order they were queued. Whatever is queued during the loop
// stays in FMsgForwardObjList for the next call.
void TfrmChat::ProcessMsgForward() {
  // Taken first: a send may queue again.
  std::vector<TMsgforwardObject> queue = std::move(FMsgForwardObjList);
  // A moved-from vector is valid but its content is unspecified; the clear makes sure that it is
  // empty.
  FMsgForwardObjList.clear();
  for (const TMsgforwardObject& o : queue) {
    switch (o.FMsgType) {
      case mftText:
        doMsgSend(o.FMsgText, false);
        break;
      case mftAttach:
        doMsgSend(o.FMsgText, true);
        break;
      case mftEmoticon:
        if (o.FJsonObj)
          doEmoticonSend(&*o.FJsonObj);
        else
          vorel::AddLog(
              vorel::lolWarn,
              "TfrmChat.ProcessMsgForward / failure! / The JSONObject of Emoticon is nil!");
        break;
    }
  }
}

void TfrmChat::SetZoomLevel(int Value) {
  // A value outside 0 to 9 is ignored, not clamped. The level is only stored here and reaches the
  // file with the next saveSetting.
  if (Value != FZoomLevel && Value >= 0 && Value <= 9) FZoomLevel = Value;
}

void TfrmChat::Deinit() {
  if (FFrameChatView) FFrameChatView->Deinit();
}

// Can be called repeatedly: after Release has used it, the destructor's call finds no room and
// does not save again.
void TfrmChat::DetachRoom() {
  if (FFrameChatView && FFrameChatView->ChatRoom()) {
    // Has to come before the room is taken away, since saveSetting gets the section name from it
    // and would return without writing.
    saveSetting();
    FFrameChatView->setChatRoom(nullptr);
  }
}

bool TfrmChat::FormIsActive() const {
  return isActiveWindow();
}

void TfrmChat::setFlash(bool Value) {
  if (Value == FFlash) return;
  FFlash = Value;
  // Reached only when the flag goes from false to true, so several new messages in a row alert
  // once, until activating the window clears the flag.
  if (FFlash) QApplication::alert(this);
}

void TfrmChat::setFormAlwaysOnTop(bool Value) {
  if (Value == FFormAlwaysOnTop) return;
  FFormAlwaysOnTop = Value;
  const bool shown = isVisible();
  const Qt::WindowStates state = windowState();
  setWindowFlag(Qt::WindowStaysOnTopHint, Value);
  // A flag change hides the window and forgets its state; put both back.
  setWindowState(state);
  // Saved at once, so the choice survives even if the window does not close in the ordinary way.
  saveSetting();
  if (shown) show();
}

void TfrmChat::loadSetting() {
  const std::shared_ptr<TChatRoom> room = FFrameChatView ? FFrameChatView->ChatRoom() : nullptr;
  // Called before the view has its room: the window's own room id.
  const std::string roomId = FTagRoomID;
  if (roomId.empty()) return;
  try {
    vorel::TMemIniFile ini(AppSettingPath + kChatRoomIni);
    // A level outside 0 to 9 (an edited file) would give the page and the
    // input sizes they do not have: keep it in range.
    FZoomLevel = std::clamp(ini.ReadInteger("Zoom", "Level", 0), 0, 9);
    const TChatFormScreen scr = gChatFormScreen();
    const QSize cur = size();
    // The default place is the middle of the work area, moved 40 pixels right and down: a 400 x
    // 720 window in 1920 x 1040 goes to 960 - 200 + 40 = 800 and 520 - 360 + 40 = 200.
    const int defX = RoundEven(scr.WorkArea.width() / 2.0) - RoundEven(cur.width() / 2.0) + 40;
    const int defY = RoundEven(scr.WorkArea.height() / 2.0) - RoundEven(cur.height() / 2.0) + 40;
    const bool posSave = PositionSaved();
    if (posSave) {
      const int y = ini.ReadInteger(roomId, "PosY", defY);
      const int x = ini.ReadInteger(roomId, "PosX", defX);
      move(DecideFormPos(x, y, cur, scr.VirtualDesktop));
    } else {
      move(defX, defY);
    }
    // The meeting window keeps the size from InitFormMinSize. For other rooms a missing entry
    // reads as 0, which AdjustFormSize turns into the default.
    if (FRoomType != rtVM)
      resize(AdjustFormSize(ini.ReadInteger(roomId, "FormWid", 0),
                            ini.ReadInteger(roomId, "FormHei", 0), scr.Screen));
    FFormAlwaysOnTop = ini.ReadBool(roomId, "FormAlwaysOnTop", false);
    // Set directly, because FFormAlwaysOnTop already holds the value and setFormAlwaysOnTop would
    // return early without touching the flag.
    if (FFormAlwaysOnTop) setWindowFlag(Qt::WindowStaysOnTopHint, true);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("TfrmChat.loadSetting / Exception : ") + e.what());
  }
}

void TfrmChat::saveSetting() {
  const std::shared_ptr<TChatRoom> room = getChatRoom();
  // Without a view or a room there is no section to write to, so the zoom level is not saved
  // either.
  if (!room || room->RoomId().empty()) return;
  const std::string& roomId = room->RoomId();
  try {
    vorel::TMemIniFile ini(AppSettingPath + kChatRoomIni);
    ini.WriteInteger("Zoom", "Level", FZoomLevel);
    const bool posSave = PositionSaved();
    if (posSave && NormalState(this)) {
      ini.WriteInteger(roomId, "PosX", x());
      ini.WriteInteger(roomId, "PosY", y());
      // indexOf gives -1 for a screen that is not in the list; that is stored as 0.
      ini.WriteInteger(
          roomId, "Monitor",
          static_cast<int>(std::max<qsizetype>(0, QGuiApplication::screens().indexOf(screen()))));
    }
    ini.WriteBool(roomId, "FormAlwaysOnTop", FFormAlwaysOnTop);
    // The size is saved whether or not the option for positions is on; only the position and
    // monitor depend on it.
    if (NormalState(this)) {
      ini.WriteInteger(roomId, "FormWid", width());
      ini.WriteInteger(roomId, "FormHei", height());
    }
    ini.UpdateFile();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("TfrmChat.saveSetting / Exception : ") + e.what());
  }
}

void TfrmChat::onChatViewClose() {
  // The view is calling from its own code here, and closing leads to its deletion. The timer lets
  // that call return first and closes from the event loop.
  tmClose->start();
}

void TfrmChat::onChatViewNewMsg() {
  if (!FormIsActive()) setFlash(true);
}

void TfrmChat::onInitComplete() {
  if (FRoomType != rtVM) {
    if (auto room = getChatRoom()) {
      room->setFormActivate(true);
      // The view now has its room and is ready, so messages reserved earlier can go out. For a
      // meeting window they are not sent from here.
      ProcessMsgForward();
    }
  }
  // From here on the key handlers pass keys to the view; before that they fall through to QWidget.
  FInited = true;
}

void TfrmChat::onTitleUpdate() {
  if (!FFrameChatView) return;
  const QString caption = QString::fromStdString(FFrameChatView->CaptionTitle());
  setWindowTitle(caption);
  update();
  if (FRoomType != rtVM) FFrameFormDefault->lbCaption->setText(caption);
}

void TfrmChat::changeEvent(QEvent* aEvent) {
  if (aEvent->type() == QEvent::ActivationChange) {
    if (isActiveWindow()) {
      // Clearing the flag also lets the next new message raise an alert again.
      setFlash(false);
      if (FFrameChatView) FFrameChatView->FormActivate();
    } else if (FFrameChatView) {
      FFrameChatView->FormDeactivate();
    }
  }
  QWidget::changeEvent(aEvent);
}

void TfrmChat::keyPressEvent(QKeyEvent* aEvent) {
  // Only keys that the focused control left unhandled arrive here, so a
  // "+" typed into the message box stays text.
  if (FInited && FFrameChatView) {
    FFrameChatView->FrameKeyDown(aEvent);
    return;
  }
  QWidget::keyPressEvent(aEvent);
}

void TfrmChat::keyReleaseEvent(QKeyEvent* aEvent) {
  // Key releases matter to the view only in the meeting window; in other rooms QWidget handles
  // them.
  if (FInited && FFrameChatView && FRoomType == rtVM) {
    FFrameChatView->FrameKeyUp(aEvent);
    return;
  }
  QWidget::keyReleaseEvent(aEvent);
}

// ---- TChatFormRef

void TChatFormRef::setChatRoom(std::shared_ptr<TChatRoom> aChatRoom) {
  if (!FForm) return;
  // Must precede the form's setChatRoom, which reads the ini file under this path.
  FForm->AppSettingPath = FAppSettingPath;
  // The form keeps this callback and calls it from its destructor. The weak pointer neither keeps
  // the handle alive nor reaches one that is gone. It works only while a shared_ptr owns the
  // handle, as MakeChatForm arranges.
  std::weak_ptr<TChatFormRef> self = weak_from_this();
  FForm->OnChatRoomDestroy = [self](const std::string& aRoomId) {
    if (auto s = self.lock(); s && s->FOnChatRoomDestroy) s->FOnChatRoomDestroy(aRoomId);
  };
  FForm->setChatRoom(std::move(aChatRoom));
}

std::shared_ptr<TChatRoom> TChatFormRef::getChatRoom() const {
  return FForm ? FForm->getChatRoom() : nullptr;
}

void TChatFormRef::ShowForm() {
  if (!FForm) return;
  FForm->show();
  FForm->raise();
  FForm->activateWindow();
}

void TChatFormRef::ShowByNotiClicked() {
  if (FForm) FForm->ShowByNotiClicked();
}

bool TChatFormRef::Active() const {
  return FForm && FForm->FormIsActive();
}

void TChatFormRef::doMsgSend(const std::string& aText, bool aIsFile) {
  if (FForm) FForm->doMsgSend(aText, aIsFile);
}

void TChatFormRef::doEmoticonSend(const TJson& aEmoticon) {
  if (FForm) FForm->doEmoticonSend(&aEmoticon);
}

void TChatFormRef::ReserveForwardAttachMsg(const std::string& aFilePath) {
  if (FForm) FForm->ReserveForwardAttachMsg(aFilePath);
}
void TChatFormRef::ReserveForwardTextMsg(const std::string& aText) {
  if (FForm) FForm->ReserveForwardTextMsg(aText);
}
void TChatFormRef::ReserveForwardEmoticonMsg(TJson aEmoticon) {
  if (FForm) FForm->ReserveForwardEmoticonMsg(std::move(aEmoticon));
}

// Lets the room go immediately and the window later. The settings are saved while the form still
// stands in its place, then it is hidden, and its destructor runs from the event loop, where
// OnChatRoomDestroy is called.
void TChatFormRef::Release() {
  if (!FForm) return;
  FForm->DetachRoom();
  FForm->hide();
  FForm->deleteLater();
}

std::shared_ptr<IChatForm> MakeChatForm(const std::string& aRoomId, ERoomType aRoomType) {
  // The form has no parent widget to delete it; it goes by closing itself or through Release.
  return std::make_shared<TChatFormRef>(new TfrmChat(nullptr, aRoomType, aRoomId));
}

}  // namespace talk
