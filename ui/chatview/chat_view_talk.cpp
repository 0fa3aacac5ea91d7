/*
 * Builds the talk window's view and connects a chat room with its chat page and message input.
 * Page commands, dropped files and pasted pictures are queued as TWMsgWebCallMsg and come back on
 * the main thread in WebCallBackMsgReceive, which carries them out. The room's events go the other
 * way, through the onChatRoom handlers into calls of FWebBrowser. setChatRoom starts the page;
 * once the page reports ready, LoadProfile prepares it and lets the room load its messages.
 * FIsScrollEnd is shared by loading, sending and scrolling and decides whether a new message pulls
 * the page down. Desktop dialogs and screenshots are reached through the hooks of
 * gTalkViewDesktop.
 */
#include "ui/chatview/chat_view_talk.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "core/contacts/buddy_mgr.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/rooms/emoticon.h"
#include "core/rooms/msg_body_crypto.h"
#include "core/rooms/room_env.h"
#include "core/settings/indv_settings.h"
#include "foundation/app/addon_launcher.h"
#include "foundation/app/app_option.h"
#include "foundation/app/proj_def.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/ipc/wmsg.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/file_info.h"
#include "foundation/text/text_util.h"
#include "foundation/time/date_util.h"
#include "platform/qt/file_picker.h"
#include "platform/qt/img_lib.h"
#include "platform/qt/screen_place.h"
#include "platform/x11/screenshot.h"
#include "ui/art/painted_icons.h"
#include "ui/chat/chat_form.h"
#include "ui/chat/chat_room_info.h"
#include "ui/chat/drop_invite.h"
#include "ui/chat/img_viewers.h"
#include "ui/chat/msg_input.h"
#include "ui/chat/room_dialogs.h"
#include "ui/chatpage/page_script.h"
#include "ui/chatpage/search_obj.h"
#include "ui/chatpage/web_browser.h"
#include "ui/chatpage/web_call.h"
#include "ui/chatview/talk_view_logic.h"
#include "ui/profile/user_profile_detail.h"

namespace talk {

using vorel::AddLog;
using vorel::lolDebug;
using vorel::lolError;
using vorel::lolInfo;
using vorel::lolWarn;

namespace {

constexpr const char* kClass = "TFrameChatViewTalk";

// aText begins with a dot and the method's name, so that the entry reads as class and method in
// one.
void ViewLog(vorel::TLoggingLevel aLevel, const std::string& aText) {
  AddLog(aLevel, std::string(kClass) + aText);
}

// A new name in the room's file store: aPrefix, the local time and a
// counter when the time is taken.
std::string StoreUniqueFileName(const TChatRoom& aRoom, const std::string& aPrefix,
                                const std::string& aExt) {
  // The folder is created on demand, and the error_code overloads keep a failure from throwing
  // here; it shows when the file is saved. If the stem's own name is taken, stem_1, stem_2 and so
  // on are tried, up to stem_999.
  std::string folder = aRoom.TalkMgr() ? aRoom.TalkMgr()->FileStorePath : std::string();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string stem =
      folder + aPrefix + vorel::FormatDateTime("yyyymmddhhnnsszzz", vorel::Now());
  std::string name = stem + "." + aExt;
  for (int i = 1; std::filesystem::exists(name, ec) && i < 1000; ++i)
    name = stem + "_" + std::to_string(i) + "." + aExt;
  return name;
}

}  // namespace

namespace {

// One image of the emoticon picker: a click and a double click, and a glow
// while hovered when the test version's option is on.
class TEmoticonTile : public QLabel {
 public:
  // The tile is 36 pixels square, which leaves 2 pixels on each side of the 32-pixel picture that
  // ShowEmoticonPicker sets. Either callback may be empty.
  TEmoticonTile(QWidget* aParent, std::function<void()> aClick, std::function<void()> aDblClick,
                bool aGlow)
      : QLabel(aParent), FClick(std::move(aClick)), FDblClick(std::move(aDblClick)), FGlow(aGlow) {
    setFixedSize(36, 36);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* aEvent) override {
    if (aEvent->button() == Qt::LeftButton && FClick) FClick();
  }
  // Qt delivers an ordinary press before the double click, so FClick has already run once when
  // FDblClick is called. The picker's double click therefore has to bear a preview that is already
  // showing.
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override {
    if (aEvent->button() == Qt::LeftButton && FDblClick) FDblClick();
  }
  void enterEvent(QEnterEvent*) override {
    if (!FGlow) return;
    // The widget takes ownership of the effect and deletes it when it is replaced or reset, so
    // leaveEvent needs no delete and no pointer is kept.
    auto* glow = new QGraphicsDropShadowEffect(this);
    glow->setBlurRadius(12);
    glow->setOffset(0, 0);
    glow->setColor(QColor(255, 200, 0));
    setGraphicsEffect(glow);
  }
  void leaveEvent(QEvent*) override {
    if (FGlow) setGraphicsEffect(nullptr);
  }

 private:
  std::function<void()> FClick, FDblClick;
  bool FGlow;
};

}  // namespace

// One set of hooks for the process, created on first use and handed out by reference so that it
// can be filled or replaced. The view tests a hook before it calls it, so an unset one just
// switches that function off.
TTalkViewDesktop& gTalkViewDesktop() {
  static TTalkViewDesktop desktop;
  return desktop;
}

// The platform's desktop: the window layer's dialogs, the X11 screenshot,
// the platform's file and question dialogs.
namespace {

QImage DefaultScreenshot(int aIndex) {
  std::vector<uint8_t> bmp;
  vorel::TakeScreenshot(bmp, aIndex);
  // An empty buffer means that no screenshot was made. The null image returned for it stops
  // sendScreenCapture from asking for a confirmation.
  if (bmp.empty()) return {};
  return QImage::fromData(bmp.data(), static_cast<int>(bmp.size()), "BMP");
}

bool DefaultConfirmPicture(QWidget* aOwner, const QImage& aPicture) {
  TformCapImgViewer dlg(aOwner);
  dlg.SetBitmap(aPicture);
  return dlg.exec() == QDialog::Accepted;
}

std::string DefaultChooseFile(QWidget* aOwner) {
  return vorel::PickOpenFile(aOwner).toStdString();
}

// Closing the box without an answer counts as no, since only the Yes button gives true.
bool DefaultAskYesNo(QWidget* aOwner, const std::string& aText) {
  return QMessageBox::information(aOwner, QString(), QString::fromStdString(aText),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

// Fills the hooks with the real dialogs and leaves NoteRemoteControlLaunch unset; OpenViewDialog
// skips that one when it is empty.
TTalkViewDesktop PlatformTalkViewDesktop() {
  TTalkViewDesktop d;
  d.TakeScreenshot = &DefaultScreenshot;
  d.ScreenCount = [] { return static_cast<int>(QGuiApplication::screens().size()); };
  d.ConfirmPicture = &DefaultConfirmPicture;
  d.ChooseFile = &DefaultChooseFile;
  d.AskYesNo = &DefaultAskYesNo;
  d.PreviewAttachImg = [](QWidget* aOwner, const std::string& aSettingPath,
                          const std::string& aPath) {
    PreviewAttachImg(aOwner, aSettingPath, aPath);
  };
  d.DroppedInviteTalkIds = &DroppedInviteTalkIds;
  return d;
}

// The order of the parts matters: the page is made before the find bar's controller that drives
// it, and the input before its buttons are connected. The menus follow, and the listener is taken
// last, so a queued command finds the whole view built. No room is bound yet, hence the many tests
// of FChatRoom in the handlers.
TFrameChatViewTalk::TFrameChatViewTalk(QWidget* aOwner, std::unique_ptr<TFrmWebBrowser> aBrowser)
    : TFrameChatView(aOwner) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // The title bar: room picture, title and comment, find, zoom and menu.
  auto* lyTop = new QWidget(this);
  lyTop->setObjectName("lyTop");
  lyTop->setFixedHeight(70);
  lyTop->setStyleSheet("#lyTop { background: #f4f5f7; border-bottom: 1px solid #dde0e4; }");
  auto* top = new QHBoxLayout(lyTop);
  top->setContentsMargins(8, 6, 8, 6);
  retUserImage = new QLabel(lyTop);
  retUserImage->setObjectName("retUserImage");
  // Its click opens the room information: assistive technology names it so.
  retUserImage->setAccessibleName(QString::fromUtf8("대화방 정보"));
  retUserImage->setFixedSize(58, 58);
  retUserImage->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so the view watches the label's events through a filter.
  retUserImage->installEventFilter(this);
  top->addWidget(retUserImage);
  auto* titles = new QVBoxLayout();
  lbRoomTitle = new QLabel(lyTop);
  lbRoomTitle->setStyleSheet("font-weight: bold; font-size: 14px; color: #222;");
  lbRoomcomment = new QLabel(lyTop);
  lbRoomcomment->setStyleSheet("font-size: 11px; color: #888;");
  titles->addWidget(lbRoomTitle);
  titles->addWidget(lbRoomcomment);
  top->addLayout(titles, 1);
  // Icon-only buttons: their hint is also their accessible name, so that
  // screen readers (and anything driving the window over AT-SPI) find them.
  // Each button shows its painted picture, drawn for the screen's pixel
  // ratio; the mouse over it shows its "MouseOn" picture.
  auto makeButton = [&](const char* aName, const char* aPicture, const char* aHint) {
    // Used only while the constructor runs, which is why it may capture the layout and the title
    // bar by reference. The picture's name is completed with Normal and MouseOn for the two
    // states.
    auto* b = new QToolButton(lyTop);
    b->setObjectName(aName);
    const std::string picture = aPicture;
    b->setIcon(ButtonIcon(picture + "Normal", picture + "MouseOn"));
    b->setIconSize(ButtonPictureSize(picture + "Normal"));
    b->setToolTip(QString::fromUtf8(aHint));
    b->setAccessibleName(QString::fromUtf8(aHint));
    b->setAutoRaise(true);
    top->addWidget(b);
    return b;
  };
  imgSearch = makeButton("imgSearch", "btnSearch", "문자열 찾기");
  QToolButton* imgZoonOut = makeButton("imgZoonOut", "btnZoomOut", "축소");
  QToolButton* imgZoonIn = makeButton("imgZoonIn", "btnZoomIn", "확대");
  btPopupMenu = makeButton("btPopupMenu", "btnMenu", "");
  // The menu button shows no hint; its accessible name is what it opens.
  btPopupMenu->setAccessibleName(QString::fromUtf8("메뉴"));
  connect(imgSearch, &QToolButton::clicked, this, [this] { OpenViewDialog("find"); });
  connect(imgZoonOut, &QToolButton::clicked, this, [this] { ZoomOut(); });
  connect(imgZoonIn, &QToolButton::clicked, this, [this] { ZoomIn(); });
  connect(btPopupMenu, &QToolButton::clicked, this, [this] { PopupMenu(pmRoomMenu); });
  root->addWidget(lyTop);

  // The find bar above the page, hidden until "찾기" or the search image.
  auto* searchBar = new TSearchBar(this);
  root->addWidget(searchBar);

  // The page.
  lyWebview = new QWidget(this);
  auto* web = new QVBoxLayout(lyWebview);
  web->setContentsMargins(0, 0, 0, 0);
  // A caller may hand in its own bridge, otherwise the factory chooses the engine. The unique_ptr
  // owns the bridge although it also gets a Qt parent; the destructor resets it before Qt deletes
  // the children, so it is destroyed once.
  FWebBrowser = aBrowser ? std::move(aBrowser) : CreateFrmWebBrowser(OwnerForm ? OwnerForm : this);
  FWebBrowser->setParent(lyWebview);
  web->addWidget(FWebBrowser.get());
  root->addWidget(lyWebview, 1);
  // The handlers below capture the view without a guard, which holds because the view owns the
  // bridge and destroys it in its own destructor.
  FWebBrowser->OnWebCmdCall = [this](const std::string& aUrl, bool aIsCmd) {
    onWebCmdCall(aUrl, aIsCmd);
  };
  FWebBrowser->OnWebProfileloading = [this] { onWBProfileLoading(); };
  FWebBrowser->OnFileInputComplete = [this](const std::string& aText, bool,
                                            const std::string& aMacFilePath) {
    // Queued, not sent at once: the files of one drop and the wccFileUploadEnd behind them go
    // through the same listener as the page's commands. The path travels in FileName.
    QueueCmd(wccFileUpload, {}, aText, aMacFilePath);
  };
  FWebBrowser->OnFileInputCompleteEnd = [this](QObject*) { QueueCmd(wccFileUploadEnd); };
  // The page asks for a picture when it comes near its view: read from the
  // room's stored message each time, so that no window keeps a copy.
  FWebBrowser->OnPictureBody = [this](const std::string& aMsgID) {
    // Every failure here, from a missing room to an exception, ends in an empty body, and the page
    // then shows no picture for that message.
    if (!FChatRoom || !FChatRoom->TalkMgr() || !FChatRoom->TalkMgr()->Db) return std::string();
    try {
      const std::optional<TJson> msg =
          FChatRoom->TalkMgr()->Db->getMsgInTheRoom(FChatRoom->RoomId(), aMsgID);
      // Only messages of the type IMG are answered, so the id of a text message gives the page
      // nothing. Encrypted bodies are opened with the room's key on the way out.
      if (!msg || !msg->is_object() || JsonFieldText(*msg, "type") != "IMG") return std::string();
      return DecryptJsonBodyField(*msg, FChatRoom->SecretKey());
    } catch (const std::exception& e) {
      ViewLog(lolError, std::string(".OnPictureBody / Exception : ") + e.what());
      return std::string();
    }
  };
  FWebBrowser->OnObjectInputComplete = [this](QObject* aSource) {
    return OnObjectInputDropEvent(aSource);
  };

  // The input, five times its frame's unit high.
  lyInputBox = new QWidget(this);
  lyInputBox->setFixedHeight(5 * TFrmMsgInput::GetFrameDefaultSize());
  auto* input = new QVBoxLayout(lyInputBox);
  input->setContentsMargins(0, 0, 0, 0);
  FFrmMsgInput = new TFrmMsgInput(lyInputBox);
  input->addWidget(FFrmMsgInput);
  root->addWidget(lyInputBox);
  FFrmMsgInput->OnInputComplete = [this](const std::string& aText, bool aFileAttach,
                                         bool aIsEmoticon) {
    OnInpugBoxMsgWrited(aText, aFileAttach, aIsEmoticon);
  };
  FFrmMsgInput->OnMsgInputEmoticonAvailable = [this](QObject*) { return IsEmoticonAvailable(); };
  FFrmMsgInput->OnMsgInputBitmapPaste = [this](QObject*) {
    // Only tests that the clipboard holds an image. The sending is queued, because
    // sendClipboardBitmap opens a modal dialog and should not do so in the middle of the input's
    // paste handling.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasImage()) return false;
    QueueCmd(wccMsgInputPaste);
    return true;
  };
  FFrmMsgInput->OnObjectInputComplete = [this](QObject* aSource) {
    return OnObjectInputDropEvent(aSource);
  };
  FFrmMsgInput->OnFileInputComplete = [this](const std::string& aText, bool,
                                             const std::string& aMacFilePath) {
    QueueCmd(wccFileUpload, {}, aText, aMacFilePath);
  };
  FFrmMsgInput->OnFileInputCompleteEnd = [this] { QueueCmd(wccFileUploadEnd); };
  if (FFrmMsgInput->btFileTrans)
    connect(FFrmMsgInput->btFileTrans, &QToolButton::clicked, this, [this] { sendFile(); });
  if (FFrmMsgInput->btAttach)
    connect(FFrmMsgInput->btAttach, &QToolButton::clicked, this,
            [this] { PopupMenu(pmInputMenu); });
  if (FFrmMsgInput->btEmoticon)
    connect(FFrmMsgInput->btEmoticon, &QToolButton::clicked, this,
            [this] { ShowEmoticonPicker(); });

  // The error popup (closed by a click or after 3000 ms).
  lbErrMsg = new QLabel(this, Qt::ToolTip);
  lbErrMsg->setObjectName("popError");
  lbErrMsg->setStyleSheet(
      "#popError { background: white; color: red; border: 1px solid #d3d3d3; padding: 6px; }");
  lbErrMsg->hide();
  lbErrMsg->installEventFilter(this);
  tmPopErr = new QTimer(this);
  tmPopErr->setSingleShot(true);
  tmPopErr->setInterval(3000);
  connect(tmPopErr, &QTimer::timeout, lbErrMsg, &QLabel::hide);

  // The find bar's controller, driving the page through the bridge.
  const TSearchBarControls bar = searchBar->Controls();
  FSearchEdit = bar.edtSearch;
  bar.edtSearch->setAccessibleName(QString::fromUtf8("찾기"));
  bar.btnSearchClear->setAccessibleName(QString::fromUtf8("지우기"));
  bar.imgPrev->setAccessibleName(QString::fromUtf8("이전"));
  bar.imgNext->setAccessibleName(QString::fromUtf8("다음"));
  // Holds a bare pointer to the bridge, so it has to go before FWebBrowser does; the destructor
  // resets them in that order.
  FSearchObj = std::make_unique<TSearchObj>(bar, FWebBrowser.get(), vorel::TProjDef::IsAdvanceMode);

  BuildMenus();

  // The page commands' listener, taken here on the main thread so that the
  // engine's thread never races to take it.
  FWebCallBackMsgReceiver = vorel::gWMsgListernPool().GetWMsgListner();
  // The callback is wrapped by FAlive, which the destructor revokes as its first step, so
  // deliveries are tied to the life of the view.
  if (FWebCallBackMsgReceiver) {
    FWebCallBackMsgReceiver->SetOnReceive(FAlive.Guard(
        [this](std::unique_ptr<vorel::TWMsgObj> aMsg) { WebCallBackMsgReceive(std::move(aMsg)); }));
  }
}

TFrameChatViewTalk::~TFrameChatViewTalk() {
  try {
    // Comes first, before anything a queued command could use is taken down.
    FAlive.Revoke();
    UnsubscribeRoomTitles();
    // Both hold the bridge and the input's controls.
    FFocusManObj.reset();
    FSearchObj.reset();
    if (FWebCallBackMsgReceiver) {
      // The listener goes back to the pool and the pointer is cleared; PushAsyncMsg tests it, so a
      // command raised by the steps below is dropped.
      vorel::gWMsgListernPool().PutWMsgListner(FWebCallBackMsgReceiver);
      FWebCallBackMsgReceiver = nullptr;
    }
    // Released before the bridge. A picture request that still arrives while the page closes finds
    // no room and gets an empty body.
    FChatRoom.reset();
    FWebBrowser.reset();
  } catch (const std::exception& e) {
    // Caught here because an exception leaving a destructor would end the program.
    AddLog(lolError, std::string("ChatView Destroy Exception : ") + e.what());
  }
}

// Creates the four menus once. What depends on the room, the clipboard or the screens is decided
// when a menu is about to show, because none of it is known or settled at construction.
void TFrameChatViewTalk::BuildMenus() {
  auto item = [this](QMenu* aMenu, const char* aText, auto aFn) {
    QAction* a = aMenu->addAction(QString::fromUtf8(aText));
    connect(a, &QAction::triggered, this, aFn);
    return a;
  };
  // The closure keeps only the pointer to the name, so it may be given string literals but not the
  // text of a temporary string.
  auto dialog = [this](const char* aName) { return [this, aName] { OpenViewDialog(aName); }; };
  pmRoomMenu = new QMenu(this);
  // A checkable action has toggled its mark when the handler runs: the new
  // mark is the negation of the old one, which is what the window is asked.
  miAlwaysOnTop = item(pmRoomMenu, "항상 위", [this] {
    if (OnFormAlwaysOnTopRequest) OnFormAlwaysOnTopRequest(miAlwaysOnTop->isChecked());
  });
  miAlwaysOnTop->setCheckable(true);
  pmRoomMenu->addSeparator();
  item(pmRoomMenu, "대화방 설정", dialog("settings"));
  pmRoomMenu->addSeparator();
  miAddUser = item(pmRoomMenu, "대화상대 추가", dialog("adduser"));
  pmRoomMenu->addSeparator();
  item(pmRoomMenu, "대화방 나가기", [this] { ExitRoom(); });
  pmRoomMenu->addSeparator();
  item(pmRoomMenu, "대화방 정보", dialog("info"));
  pmRoomMenu->addSeparator();
  item(pmRoomMenu, "매크로 추가", dialog("macro"));
  pmRoomMenu->addSeparator();
  item(pmRoomMenu, "파일저장 폴더 열기", [this] {
    if (FChatRoom) FChatRoom->OpenStorePath();
  });
  pmRoomMenu->addSeparator();
  item(pmRoomMenu, "찾기", dialog("find"));
  QAction* rcSep = pmRoomMenu->addSeparator();
  miRemoteControl = item(pmRoomMenu, "원격 제어", dialog("remotecontrol"));
  connect(pmRoomMenu, &QMenu::aboutToShow, this, [this, rcSep] {
    // Remote control needs exactly one partner, so the entry is shown in one-to-one rooms only.
    // Its separator is hidden with it, or the menu would end in a stray line.
    const bool one = FChatRoom && FChatRoom->GetChatRoomType() == rtOneNOne;
    miRemoteControl->setVisible(one);
    rcSep->setVisible(one);
  });

  pmInputMenu = new QMenu(this);
  miPasteClipboard =
      item(pmInputMenu, "클립보드에서 이미지 붙여넣기", [this] { sendClipboardBitmap(); });
  pmInputMenu->addSeparator();
  item(pmInputMenu, "스크린-1 캡쳐전송", [this] { sendScreenCapture(0); });
  QAction* sep1 = pmInputMenu->addSeparator();
  miScreen2 = item(pmInputMenu, "스크린-2 캡쳐전송", [this] { sendScreenCapture(1); });
  QAction* sep2 = pmInputMenu->addSeparator();
  item(pmInputMenu, "대화방 캡쳐 전송", [this] { CaptureChatRoom(); });
  connect(pmInputMenu, &QMenu::aboutToShow, this, [this, sep1, sep2] {
    try {
      const QMimeData* data = QGuiApplication::clipboard()->mimeData();
      // Read again each time the menu opens, as the clipboard may have changed since.
      miPasteClipboard->setEnabled(data && data->hasImage());
    } catch (const std::exception& e) {
      miPasteClipboard->setEnabled(false);
      ViewLog(lolError, std::string(".pmInputMenuPopup / Exception : ") + e.what());
    }
    // Without the hook a single screen is assumed. The second screen's entry then disappears
    // together with the separators around it.
    const int screens = gTalkViewDesktop().ScreenCount ? gTalkViewDesktop().ScreenCount() : 1;
    miScreen2->setVisible(screens > 1);
    sep1->setVisible(screens > 1);
    sep2->setVisible(screens > 1);
  });

  pmMsgMan = new QMenu(this);
  // Tells the user to download first and returns true when the message has an attachment that is
  // not on this computer yet. It uses FChatRoom without a test, so callers have to check the room
  // before it, as the && chains below do.
  auto needsDownload = [this] {
    bool attach = false, exists = false;
    FChatRoom->getMsgFileInfo(FManageMsgId, attach, exists);
    if (attach && !exists) {
      ShowPopupNoti(lyWebview, "먼저 파일을 다운로드 해주세요.");
      return true;
    }
    return false;
  };
  item(pmMsgMan, "전달", [this, needsDownload] {
    if (FChatRoom && !FManageMsgId.empty() && !needsDownload()) OpenViewDialog("forward");
    // Cleared only after the modal dialog has returned, since OpenViewDialog reads FManageMsgId
    // for the message to forward.
    FManageMsgId.clear();
  });
  pmMsgMan->addSeparator();
  item(pmMsgMan, "복사", [this] {
    if (FChatRoom && !FManageMsgId.empty()) FChatRoom->MsgBodyToClipboard(FManageMsgId);
    FManageMsgId.clear();
  });
  pmMsgMan->addSeparator();
  miMemo = item(pmMsgMan, "메모", [this, needsDownload] {
    if (FChatRoom && !FManageMsgId.empty() && !needsDownload()) FChatRoom->MemoMsg(FManageMsgId);
    FManageMsgId.clear();
  });

  pmMsgRetry = new QMenu(this);
  // The menu item itself carries the id of the message: wccMsgRetry stores it in the item's data
  // and RetryMsg reads it back.
  miRetry = item(pmMsgRetry, "메시지 재전송하기", [this] { RetryMsg(); });
}

// Opens a dialog by name. The room dialogs live on the stack and run modally, so the code behind
// exec() continues when the user has closed them. An unknown name does nothing.
void TFrameChatViewTalk::OpenViewDialog(const std::string& aName) {
  // Handled before the room is tested, because the find bar only needs the page. The same call
  // opens and closes it.
  if (aName == "find") {
    FSearchObj->SetVisible(!FSearchObj->Visible());
    return;
  }
  if (!FChatRoom) return;
  QWidget* owner = OwnerForm ? OwnerForm : this;
  // Placed with its left edge half the view's width left of the mouse, kept
  // on the view's screen.
  const auto place = [this](QWidget& aDialog) { PlaceRoomDialog(aDialog, *this, QCursor::pos()); };
  // The pickers redraw their rows as the contacts' thumbnails arrive.
  TBuddyMgr* contacts = FChatRoom->TalkMgr() ? FChatRoom->TalkMgr()->BuddyMgr : nullptr;
  if (aName == "settings") {
    TfrmChatRoomSetting dlg(owner);
    place(dlg);
    dlg.edtRoomTitle->setText(QString::fromStdString(FChatRoom->GetRoomTitle()));
    const int result = dlg.exec();
    // The dialog's result goes along with the text, so ApplyRoomTitleDialog decides what a
    // cancelled dialog means.
    ApplyRoomTitleDialog(*FChatRoom, result, dlg.edtRoomTitle->text().toStdString());
  } else if (aName == "adduser") {
    TfrmChatRoomAddUser dlg(owner);
    place(dlg);
    dlg.setBuddyMgr(contacts);
    dlg.init(FChatRoom);
    // Goes through the queue by way of doUserInvite, so the room is not changed from inside the
    // dialog's own event.
    dlg.OnConfirmBtnClickEvent = [this](const std::string& aList) { doUserInvite(aList); };
    dlg.exec();
  } else if (aName == "info") {
    TfrmChatRoomInfo dlg(owner);
    place(dlg);
    dlg.init(FChatRoom);
    dlg.exec();
  } else if (aName == "forward") {
    TfrmChatRoomMsgForward dlg(owner);
    place(dlg);
    dlg.setBuddyMgr(contacts);
    // Set before init, so that the dialog knows its message from the start.
    dlg.ForwardMsgId = FManageMsgId;
    dlg.init(FChatRoom);
    dlg.exec();
  } else if (aName == "macro") {
    TfrmChatRoomMacro dlg(owner);
    place(dlg);
    dlg.init(FChatRoom, FChatRoom->getMacroMgr());
    dlg.exec();
  } else if (aName == "remotecontrol") {
    // The add-on answers through the main window's endpoint, found by its
    // window class; the main window takes the answer for a noted launch.
    const std::string callee = FChatRoom->GetOne2OneCalleeTalkUserID();
    // Noted before the add-on starts; the other way round, a quick answer could arrive before the
    // main window knows of the launch.
    if (gTalkViewDesktop().NoteRemoteControlLaunch)
      gTalkViewDesktop().NoteRemoteControlLaunch(callee);
    if (!vorel::MakeRDCRoom(vorel::kMainWindowClassName, FChatRoom->MyBuddy().UserName, true,
                            callee))
      QMessageBox::information(owner, QString(),
                               QString::fromUtf8(vorel::kRemoteControlNotStartedText));
  } else if (aName.rfind("profile:", 0) == 0) {
    // The prefix "profile:" is 8 characters long, so the id starts at position 8: profile:u1 gives
    // u1. Without a contact list or a matching contact nothing opens.
    TBuddy* buddy = contacts ? contacts->getBuddyByPureTalkID(aName.substr(8)) : nullptr;
    if (buddy) ShowUserProfileDetail(owner, buddy);
  }
}

void TFrameChatViewTalk::PopupMenu(QMenu* aMenu) {
  if (!aMenu) return;
  // popup() returns at once, unlike exec(). Whatever the menu's actions need, such as
  // FManageMsgId, must be stored before this call and still be there afterwards.
  aMenu->popup(QCursor::pos());
}

// ---- Binding ----------------------------------------------------------------------

void TFrameChatViewTalk::setChatRoom(std::shared_ptr<TChatRoom> Value) {
  // Compared before the base class takes the new room over. Binding the same room again must not
  // restart the page or rebuild the focus manager.
  const bool same = Value == FChatRoom;
  TFrameChatView::setChatRoom(Value);
  if (same) return;
  if (!FChatRoom) {
    UnsubscribeRoomTitles();
    return;
  }
  const bool secret = FChatRoom->GetChatRoomType() == rtSecret;
  if (secret) {
    miAddUser->setEnabled(false);
    // A secret room without a key cannot encrypt anything yet. The input shows the waiting text
    // and stays disabled until onChatRoomAssignSecretKey finds a key.
    if (FChatRoom->SecretKey().empty()) {
      FFrmMsgInput->mmMsg->setPlainText(
          QString::fromUtf8("상대방의 비밀대화 수락을 기다리고 있습니다."));
      FFrmMsgInput->setInputEnable(false);
      FocusInputOrPage();
    } else {
      FFrmMsgInput->mmMsg->setFocus();
    }
  } else {
    FFrmMsgInput->mmMsg->setFocus();
  }
  if (FChatRoom->IsBotChatRoom()) miAddUser->setEnabled(false);
  if (FChatRoom->IsMemoChatRoom()) miMemo->setVisible(false);
  // The mark follows the window's present state. Outside a TfrmChat, for example with no owner at
  // all, it is left as it is.
  if (auto* form = dynamic_cast<TfrmChat*>(OwnerForm))
    miAlwaysOnTop->setChecked(form->FormAlwaysOnTop());
  FWebBrowser->Init();
  // Made after Init, so that the page's control is asked for once the engine has been started. A
  // new room replaces the earlier manager together with its idea of where the focus is.
  FFocusManObj = std::make_unique<TFocusManObj>(FSearchEdit, FFrmMsgInput->mmMsg,
                                                FWebBrowser->GetWB(), FFrmMsgInput->edtTempEdit,
                                                vorel::TProjDef::IsAdvanceMode, kClass);
  UpdateTitle();
  // A changed private title of any room: the caption is read again, after
  // the current event.
  if (FRoomTitleChangeMsgSubsID < 0) {
    // A negative id means not subscribed. The subscription is made once and survives a change of
    // room. The weak pointer lets the callback outlive the view.
    QPointer<TFrameChatViewTalk> self(this);
    FRoomTitleChangeMsgSubsID = TIndvSettings::Subscribe("rmtitles", [self](const auto&) {
      // Posted to the application object and not to the view, because the view may be gone by the
      // time the callback runs. Whether it still exists is tested on the main thread, right before
      // it is used.
      QMetaObject::invokeMethod(
          qApp,
          [self] {
            if (self) self->UpdateTitle();
          },
          Qt::QueuedConnection);
    });
  }
}

void TFrameChatViewTalk::UnsubscribeRoomTitles() {
  // The id is reset to -1 below, so a second call, from unbinding the room and then from the
  // destructor, does nothing.
  if (FRoomTitleChangeMsgSubsID < 0) return;
  TIndvSettings::Unsubscribe("rmtitles", FRoomTitleChangeMsgSubsID);
  FRoomTitleChangeMsgSubsID = -1;
}

// ---- Page bring-up -----------------------------------------------------------------

void TFrameChatViewTalk::onWBProfileLoading() {
  ViewLog(lolDebug, ".onWBProfileLoading");
  // Only queues: LoadProfile runs later from the listener on the main thread, outside the engine's
  // own notification.
  QueueCmd(wccLoadProfile);
}

// The level belongs to the window when there is a TfrmChat around the view. FOwnZoomLevel counts
// only for a view standing on its own.
int TFrameChatViewTalk::ZoomLevel() const {
  if (auto* form = dynamic_cast<TfrmChat*>(OwnerForm)) return form->ZoomLevel();
  return FOwnZoomLevel;
}

void TFrameChatViewTalk::LoadProfile() {
  if (!FChatRoom || FProfileLoaded) return;
  // Set before the work starts. A second ready report from the page would otherwise run the room's
  // first load again and show the messages twice.
  FProfileLoaded = true;
  FWebBrowser->InitScript(FChatRoom->MyBuddy().TalkId);
  // "클리어타입 폰트사용" and "메시지 Url 링크 요약", as the settings
  // dialog stored them.
  const vorel::TAppOption* options = vorel::gAppOption.get();
  if (options && !options->getBoolOption(vorel::aotClearFontUse, true))
    FWebBrowser->setUseBitmapFont();
  FWebBrowser->InitZoomLevel(ZoomLevel());
  FFrmMsgInput->SetZoomLevel(ZoomLevel());
  // The profile styles are put in before FChatRoom->init() starts the room, first the user's own
  // and then those of the other members, so that messages find the pictures of their writers.
  FWebBrowser->insertUserProfileCSS(FChatRoom->MyBuddy().TalkId,
                                    FChatRoom->getUserCSSPic(FChatRoom->MyBuddy().TalkId));
  for (const auto& [id, user] : FChatRoom->TalkUserList())
    FWebBrowser->insertUserProfileCSS(user->TalkId(), FChatRoom->getUserCSSPic(user->TalkId()));
  FChatRoom->setShow(true);
  // Without stored options the link summary is on, the same value as the default given to
  // getIntOption.
  FWebBrowser->setUseUrlSummary(options ? options->getIntOption(vorel::aotUseUrlSummary, 1) : 1);
  FChatRoom->init();
  DoInitComplete();
  // Turned on last. A page near its top makes processScrollMsg load older messages, which should
  // not happen while the first ones are still being put in.
  SetJSScrollEvtActive(true);
}

// Only the change to true reaches the page. Setting false clears the mark alone, so that a later
// true registers the listeners again.
void TFrameChatViewTalk::SetJSScrollEvtActive(bool Value) {
  if (Value == FJSScrollEvtActive) return;
  FJSScrollEvtActive = Value;
  if (Value) {
    FWebBrowser->ActiveScrollEvent();
    FWebBrowser->ActiveIEKeyEventListener();
  }
}

// ---- Room events -------------------------------------------------------------------

void TFrameChatViewTalk::onChatRoomNewMsgEvent(TDbMsgList& aMsgList, EShowWay aShowWay) {
  TStoredMsgPage page(std::move(aMsgList));
  // A moved-from list is valid but of unspecified content; clearing it gives the caller an empty
  // one to rely on.
  aMsgList.clear();
  onChatRoomNewMsgPage(page, aShowWay);
}

void TFrameChatViewTalk::onChatRoomNewMsgPage(TStoredMsgPage& aPage, EShowWay aShowWay) {
  const std::vector<const TStoredMsg*> byDate = aPage.ByDate();
  const bool oneNOne = FChatRoom && FChatRoom->GetChatRoomType() == rtOneNOne;
  // Gathered once for the whole page of messages and not for each of them, since it copies the key
  // and builds the emoticon lookup.
  const TTalkMsgRoom room = PageRoom();
  auto show = [&](const TStoredMsg& aMsg) {
    // A sub-command that is not text shows nothing (it used to end the load).
    const std::string scmd =
        aMsg.Kind("scmd") == EJsonKind::jkString ? aMsg.Text("scmd") : std::string();
    if (!SubCommandShown(scmd, oneNOne)) return;
    // A message without an integer state counts as sent.
    int status = msSendOK;
    if (aMsg.Kind("msgstate") == EJsonKind::jkInteger)
      status = static_cast<int>(*aMsg.Integer("msgstate"));
    addWRMsg(static_cast<EMsgStatus>(status), aMsg, aShowWay, room);
  };
  if (aShowWay == swBottom) {
    for (const TStoredMsg* msg : byDate) show(*msg);
    // Not forced: the page follows only if the reader is at its end, and someone reading older
    // messages stays there.
    doScroll(true, false);
  } else {
    // Newest first, because each message is placed above the one before it. Messages 1, 2, 3 go in
    // as 3, 2, 1 and stand in the right order afterwards.
    for (auto it = byDate.rbegin(); it != byDate.rend(); ++it) show(**it);
  }
  UpdateTitle();
}

TTalkMsgRoom TFrameChatViewTalk::PageRoom() const {
  TTalkMsgRoom room;
  if (FChatRoom) {
    room.IsBotRoom = FChatRoom->IsBotChatRoom();
    room.SecretKey = FChatRoom->SecretKey();
  }
  // The emoticons' pictures come from the session's emoticon list.
  if (FChatRoom && FChatRoom->ChatRoomMgr()) {
    TChatRoomMgr* mgr = FChatRoom->ChatRoomMgr();
    // Captures the bare manager pointer. That is enough because the callers use the returned
    // object within one call and do not store it.
    room.EmoticonBase64 = [mgr](const std::string& aKey) { return mgr->getEmoticonBase64(aKey); };
    // The page shows an emoticon 60 x 60; on a 2x screen it gets a picture
    // of 120 from the emoticon's file (kept per key for the view's life)
    // rather than the 60-pixel one scaled up.
    const qreal ratio = devicePixelRatioF();
    if (ratio > 1) {
      // At a ratio of 1.5 the side is 60 * 1.5 = 90 pixels. At a ratio of 1 this block is skipped
      // and the manager's picture is used as it is.
      const int side = qRound(kPageEmoticonSide * ratio);
      // kept is a shared handle, not a copy of the cache, so a picture stored by this function is
      // still there for the next TTalkMsgRoom.
      room.EmoticonBase64 = [mgr, side, kept = FEmoticonForRatio](const std::string& aKey) {
        // The cache is divided by size first. A window moved to a screen with another ratio asks
        // for another side and does not get pictures made for the old one.
        auto& byKey = (*kept)[side];
        if (const auto it = byKey.find(aKey); it != byKey.end()) return it->second;
        std::string picture;
        if (const TEmoticonList* list = mgr->Emoticons()) {
          const auto it = list->FEmoticonList().find(aKey);
          if (it != list->FEmoticonList().end() && it->second && !it->second->LocalFilePath.empty())
            picture = vorel::TFmxImgLib::ImgThumbnailFromImageFile(it->second->LocalFilePath, side);
        }
        // The fallback is returned without being stored, so that an emoticon whose file turns up
        // later gets its sharp picture then.
        if (picture.empty()) return mgr->getEmoticonBase64(aKey);
        byKey[aKey] = picture;
        return picture;
      };
    }
  }
  return room;
}

// The way in for single messages, such as those just sent. It wraps the JSON and gathers the
// room's data for this one call; anything but an object is ignored.
void TFrameChatViewTalk::addWRMsg(EMsgStatus aMsgStatus, const TJson& aJsonMsg, EShowWay aShowWay) {
  if (!aJsonMsg.is_object()) return;
  addWRMsg(aMsgStatus, TStoredMsg::View(aJsonMsg), aShowWay, PageRoom());
}

// Turns a stored message into the page's arguments and shows it. No arguments means that the
// message has nothing to show. Exceptions end here, so one message that cannot be built does not
// stop the rest of the page being loaded.
void TFrameChatViewTalk::addWRMsg(EMsgStatus aMsgStatus, const TStoredMsg& aMsg, EShowWay aShowWay,
                                  const TTalkMsgRoom& aRoom) {
  try {
    auto args = TalkMessageArgsOf(aMsg, aMsgStatus, aShowWay, aRoom, vorel::Now());
    if (!args) return;
    FWebBrowser->AddTalkMessage(*args);
    // Messages with the sub-commands "ex" and "iv" are shown but do not raise the new-message
    // event.
    if (args->SubCMD != "ex" && args->SubCMD != "iv" && OnChatViewNewMsg) OnChatViewNewMsg();
  } catch (const std::exception& e) {
    AddLog(lolInfo, std::string("ExecuteJavascript Exception : ") + e.what());
  }
}

// Going to the top is unconditional. Going to the bottom needs either aforced or a reader who is
// at the end already.
void TFrameChatViewTalk::doScroll(bool aScrollWayToBottom, bool aforced) {
  if (!aScrollWayToBottom)
    FWebBrowser->ScrollIntoViewTop();
  else if (aforced || FIsScrollEnd)
    FWebBrowser->ScrollIntoViewBottom();
}

void TFrameChatViewTalk::doScroll(int aPosition) {
  FWebBrowser->ScrollIntoViewAt(aPosition);
}

void TFrameChatViewTalk::SetIsScrollEnd(bool Value) {
  if (Value == FIsScrollEnd) return;
  FIsScrollEnd = Value;
  // The bridge keeps the opposite value: not being at the end means that scrolling is held, and
  // its later message scripts carry that.
  FWebBrowser->SetIsScrollHolding(!Value);
}

void TFrameChatViewTalk::StopScrollHold() {
  // Forced, because FIsScrollEnd is false while the page is being held and an unforced call would
  // do nothing.
  doScroll(true, true);
}

void TFrameChatViewTalk::ActivateByNotiClicked() {
  try {
    doScroll(true, true);
  } catch (...) {
  }
}

void TFrameChatViewTalk::processScrollMsg(const std::string& aScrollTopStr,
                                          const std::string& aScrollHeiStr,
                                          const std::string& aScrollEndStr) {
  // Only an explicit "N" counts as not at the end. A command without its third parameter arrives
  // as empty text and is taken as the end.
  SetIsScrollEnd(aScrollEndStr != "N");
  // stoi alone would read 12px as 12; comparing the used length makes it the default instead.
  // Empty and overflowing text throws and gives the default too.
  auto toInt = [](const std::string& aText, int aDefault) {
    try {
      size_t used = 0;
      const int v = std::stoi(aText, &used);
      return used == aText.size() ? v : aDefault;
    } catch (...) {
      return aDefault;
    }
  };
  // The default of 20 lies above the limit of 10 below, so an unreadable position does not load
  // older messages.
  const int top = toInt(aScrollTopStr, 20);
  const int height = toInt(aScrollHeiStr, 0);
  // Near the top with more messages to come, the older ones are loaded. A report of top 4 and
  // height 1200 calls showOldMsg and then doScroll(1200), the height the page had before the load.
  if (FWebBrowser->IsMoreMsg() && top < 10 && FChatRoom) {
    FWebBrowser->doBeginUpdate();
    try {
      FChatRoom->showOldMsg();
      doScroll(height);
    } catch (const std::exception& e) {
      ViewLog(lolError, std::string(".processScrollMsg / Exception : ") + e.what());
    }
    // Stands behind the try block so that the update begun above is also ended when loading throws
    // a std::exception.
    FWebBrowser->doEndUpdate();
  }
}

void TFrameChatViewTalk::onChatRoomMsgReadEvent(const std::string&, TDateTime aFromDate,
                                                TDateTime aToDate) {
  FWebBrowser->DecBulkReadCount(vorel::TVorelDateUtil::FullDatetimeToStr(aFromDate),
                                vorel::TVorelDateUtil::FullDatetimeToStr(aToDate));
}

void TFrameChatViewTalk::onChatRoomMsgPubComplete(const std::string& aMsgId, TDateTime aDate,
                                                  EMsgStatus aMsgStatus) {
  // The server's date replaces the local one only when the message really went out. The state is
  // reported in either case, so a failure becomes visible on the page.
  if (aMsgStatus == msSendOK)
    FWebBrowser->UpdateMsgDate(aMsgId, vorel::TVorelDateUtil::FullDatetimeToStr(aDate));
  FWebBrowser->UpdateSentFlag(aMsgId, aMsgStatus);
}

void TFrameChatViewTalk::onChatRoomFileUploadStatusEvent(const TRoomFileStatus& aMsgObj) {
  // The first report of an upload takes the flag back to "N". UpdateFileProgressBar sets it to "Y"
  // when the progress reaches 100.
  if (!aMsgObj.Ended && aMsgObj.Progress == 0) FWebBrowser->UpdateFileDLFlag(aMsgObj.MsgID, "N");
  FWebBrowser->UpdateFileProgressBar(aMsgObj.MsgID, aMsgObj.Progress);
}

void TFrameChatViewTalk::onChatRoomFileDownloadStatusEvent(const TRoomFileStatus& aMsgObj) {
  FWebBrowser->UpdateFileProgressBar(aMsgObj.MsgID, aMsgObj.Progress);
  if (!aMsgObj.Ended) return;
  if (aMsgObj.Success) {
    // What follows a finished download was chosen when it was started: open the folder with the
    // file selected by its message, or open the file itself.
    if (aMsgObj.PostFileWork == ERoomPostFileWork::pfwStoreOpen) {
      if (FChatRoom) FChatRoom->OpenStorePath(aMsgObj.MsgID);
    } else {
      OpenAttachFile(aMsgObj.TalkID, aMsgObj.MsgID);
    }
  } else {
    FWebBrowser->UpdateFileProgressBar(aMsgObj.MsgID, 100);
    ShowErrorPopup("유효기간이 초과하여 다운로드 할 수 없습니다.");
  }
}

void TFrameChatViewTalk::onChatRoomMoreUnreadMsgEvent(bool aMoreUnreadMsg) {
  FWebBrowser->setIsMoreMsg(aMoreUnreadMsg);
}

void TFrameChatViewTalk::onChatRoomAssignSecretKey(bool aValue) {
  // Only a key that is really there opens the input: a report without one
  // leaves the waiting text and the input disabled.
  if (!aValue || !FChatRoom || FChatRoom->SecretKey().empty()) {
    ViewLog(lolWarn, ".onChatRoomAssignSecretKey / no key, the input stays disabled");
    return;
  }
  FFrmMsgInput->setInputEnable(true);
}

void TFrameChatViewTalk::OnChatRoomAddManualMsgEvent(const TJson& aJsonMsg, EShowWay) {
  if (aJsonMsg.is_null()) return;
  // The way asked for is ignored: a message made by hand goes to the bottom, in the state of one
  // still being sent.
  addWRMsg(msTrySend, aJsonMsg, swBottom);
  doScroll(true, false);
}

void TFrameChatViewTalk::onChatRoomTalkUserInOutEvent(const std::string& aTalkId, bool aIsAdd) {
  // A member who left loses the profile style. One who joined gets it only if the room already
  // knows the user, since the picture is read from the room.
  if (!aIsAdd)
    FWebBrowser->deleteUserProfileCSS(aTalkId);
  else if (FChatRoom && FChatRoom->getTalkUser(aTalkId))
    FWebBrowser->insertUserProfileCSS(aTalkId, FChatRoom->getUserCSSPic(aTalkId));
  UpdateTitle();
}

void TFrameChatViewTalk::OnChatRoomUpdateBudyProfile(const TRoomBuddy& aBuddy) {
  UpdateTitle();
  // The old style is removed first, so that the page does not hold two rules for the same person.
  FWebBrowser->deleteUserProfileCSS(aBuddy.TalkId);
  if (FChatRoom)
    FWebBrowser->insertUserProfileCSS(aBuddy.TalkId, FChatRoom->getUserCSSPic(aBuddy.TalkId));
}

void TFrameChatViewTalk::OnChatRoomTitleUpdateEvent(TChatRoom&) {
  UpdateTitle();
}

void TFrameChatViewTalk::UpdateTitle() {
  if (FChatRoom) {
    QImage picture;
    QImage badge;
    std::string title, caption, comment;
    FChatRoom->GetRoomTitleInfo(picture, title, caption, comment,
                                FChatRoom->GetChatRoomType() == rtOneNOne ? &badge : nullptr);
    // Without a picture the label keeps the one it had.
    if (!picture.isNull()) {
      // 58 x 58 shown, with the pixels of the screen's ratio (the room's
      // picture carries as many).
      const qreal ratio = retUserImage->devicePixelRatioF();
      // Scaled to device pixels: at a ratio of 2 the picture gets up to 116 x 116 pixels, and the
      // ratio set below makes it show as 58 x 58. Without that step it would be drawn twice as
      // large.
      QImage shown = picture.scaled((QSizeF(58, 58) * ratio).toSize(), Qt::KeepAspectRatio,
                                    Qt::SmoothTransformation);
      shown.setDevicePixelRatio(ratio);
      retUserImage->setPixmap(QPixmap::fromImage(shown));
    }
    FCaptionTitle = caption;
    lbRoomTitle->setText(QString::fromStdString(title));
    if (lbRoomcomment->text() != QString::fromStdString(comment))
      lbRoomcomment->setText(QString::fromStdString(comment));
  }
  // Called without a room as well, and after FCaptionTitle has been renewed, so that the base
  // class works with the present caption.
  TFrameChatView::UpdateTitle();
}

void TFrameChatViewTalk::OpenAttachFile(const std::string& aTalkID, const std::string& aMsgID) {
  if (!FChatRoom) return;
  std::string preview;
  // A failed open sets the message's flag back to "N". On success preview names a file to be shown
  // by the program itself, and it is empty when there is nothing to preview.
  if (!FChatRoom->doFileOpen(aTalkID, aMsgID, preview)) {
    FWebBrowser->UpdateFileDLFlag(aMsgID, "N");
    return;
  }
  if (preview.empty()) return;
  QWidget* owner = OwnerForm ? OwnerForm : this;
  if (gTalkViewDesktop().PreviewAttachImg)
    gTalkViewDesktop().PreviewAttachImg(
        owner, FChatRoom->TalkMgr() ? FChatRoom->TalkMgr()->AppSettingPath : std::string(),
        preview);
}

void TFrameChatViewTalk::FormActivate() {
  ViewLog(lolDebug, ".FormActivate");
  if (FChatRoom) FChatRoom->setFormActivate(true);
  FocusInputOrPage();
}

void TFrameChatViewTalk::FocusInputOrPage() {
  QPlainTextEdit* memo = FFrmMsgInput->mmMsg;
  if (memo->isEnabled()) {
    // Focus is not set again on a box that has it, which spares it a needless focus change.
    if (!memo->hasFocus()) memo->setFocus();
    return;
  }
  // A disabled input (a secret room waiting for its key) takes no focus; the
  // window would give it to its first button, 문자열 찾기, where a typed
  // space opens the find bar and the rest of the text lands there. The page
  // takes the keys instead, which write nothing.
  if (QWidget* page = FWebBrowser->GetWB())
    page->setFocus();
  else
    setFocus();
}

void TFrameChatViewTalk::FormDeactivate() {
  ViewLog(lolDebug, ".FormDeactivate");
  if (FChatRoom) FChatRoom->setFormActivate(false);
}

void TFrameChatViewTalk::Deinit() {
  TFrameChatView::Deinit();
  FWebBrowser->Deinit();
}

// ---- Page commands -----------------------------------------------------------------

void TFrameChatViewTalk::onWebCmdCall(const std::string& aUrl, bool aIsCmd) {
  // Plain links end here and never enter the queue.
  if (!aIsCmd) {
    OpenPageLink(aUrl);
    return;
  }
  // Null means that nothing is left to do: the word was a selection, already on the clipboard, or
  // it has no type.
  if (auto msg = HandleWebCallCommand(aUrl)) PushAsyncMsg(std::move(msg));
}

void TFrameChatViewTalk::QueueCmd(int aCmdType, const std::string& aTalkID,
                                  const std::string& aFileName, const std::string& aMacFilePath) {
  // The view's own events use the same message type and listener as the page's commands, so one
  // handler carries out both. Members that have no parameter here stay at their defaults.
  auto msg = std::make_unique<TWMsgWebCallMsg>();
  msg->CmdType = static_cast<TWebCallCmdType>(aCmdType);
  msg->TalkID = aTalkID;
  msg->FileName = aFileName;
  msg->MacFilePath = aMacFilePath;
  PushAsyncMsg(std::move(msg));
}

// Takes the message over. Without a listener, as after the destructor has returned it, the message
// is freed unhandled.
void TFrameChatViewTalk::PushAsyncMsg(std::unique_ptr<TWMsgWebCallMsg> aObj) {
  // The listener was taken on the main thread at construction: a command
  // from the engine's thread only pushes.
  if (FWebCallBackMsgReceiver) FWebCallBackMsgReceiver->PushMsg(std::move(aObj));
}

// Carries out one queued command. aObj owns the message until the end of the call, so the bare
// pointer stays good even while a command runs a modal dialog. Exceptions are logged here and do
// not reach the listener.
void TFrameChatViewTalk::WebCallBackMsgReceive(std::unique_ptr<vorel::TWMsgObj> aObj) {
  auto* msg = dynamic_cast<TWMsgWebCallMsg*>(aObj.get());
  if (!msg) return;
  try {
    switch (msg->CmdType) {
      case wccMsgMangePopup:
        // Kept for the menu's actions, which run after this call has returned.
        FManageMsgId = msg->MsgID;
        PopupMenu(pmMsgMan);
        break;
      case wccFileOpen:
        OpenAttachFile(msg->TalkID, msg->MsgID);
        break;
      case wccFileDown:
        // A page command fills only the writer and the message id, so the address and the file
        // name are empty here and the room has to find them by the message.
        if (FChatRoom && !FChatRoom->doFileDownload(msg->WriterTalkId, msg->MsgID, msg->DLUrl,
                                                    msg->FileName, ERoomPostFileWork::pfwNone))
          ShowErrorPopup("파일을 다운로드할 수 없습니다");
        break;
      case wccLoadPrevMsg:
        // Outside the advance mode this is a second place that turns the scroll reports on; if
        // they are active already, the call returns at once.
        if (!vorel::TProjDef::IsAdvanceMode) SetJSScrollEvtActive(true);
        if (FChatRoom) FChatRoom->showOldMsg();
        break;
      case wccOpenStore:
        // When the folder cannot be opened for this message, its flag goes back to "N".
        if (FChatRoom && !FChatRoom->OpenStorePath(msg->MsgID))
          FWebBrowser->UpdateFileDLFlag(msg->MsgID, "N");
        break;
      case wccMsgRetry:
        miRetry->setData(QString::fromStdString(msg->MsgID));
        PopupMenu(pmMsgRetry);
        break;
      case wccLoadProfile:
        LoadProfile();
        break;
      case wccFileUpload:
        doMsgSend(msg->FileName, true, msg->MacFilePath);
        break;
      case wccFileUploadEnd:
        // Follows the last file of a batch and sends the text still standing in the input.
        SendInputTextMsg();
        break;
      case wccMsgInputPaste:
        sendClipboardBitmap();
        break;
      case wccInviteUsers:
        // For this command TalkID carries the whole list of people to invite, as doUserInvite put
        // it there.
        doUserInviteProcess(msg->TalkID);
        break;
      case wccGWLink:
        // The talk server answers with the address to open in the browser.
        if (FChatRoom) FChatRoom->openGWWebPage(msg->InfoMsg, "", "86Q494VCK9R46VD6QG.uoyd", true);
        break;
      case wccProfileClick:
        // Only someone the room knows opens a profile; a blank or unknown id from the page is
        // ignored.
        if (!vorel::Trim(msg->TalkID).empty() && FChatRoom &&
            FChatRoom->getBuddy(vorel::Trim(msg->TalkID)))
          OpenViewDialog("profile:" + vorel::Trim(msg->TalkID));
        break;
      case wccScroll:
        ViewLog(lolDebug, ".WebCallBackMsgReceive / Scroll / scrollTop : " + msg->TalkID +
                              ", scrollHeight : " + msg->MsgID + ", ScrollIsEnd : " + msg->Option);
        // The members are reused for this command: webcall:scroll,4,1200,N arrives as TalkID 4
        // (the top), MsgID 1200 (the height) and Option N (not at the end).
        processScrollMsg(msg->TalkID, msg->MsgID, msg->Option);
        break;
      case wccLoadAllMsg:
        if (FChatRoom) {
          bool limit = false;
          // limit comes back true when there were more messages than may be loaded, and the user
          // is told of another way to read them all.
          FChatRoom->showAllMsg(limit);
          if (limit) {
            ShowPopupNoti(
                lyWebview,
                "최대 로드갯수가 10,000개롤 초과했습니다. 모든 데이터를 보려면, 대화방목록 "
                "팝업메뉴에서 \"대화방 메시지 HTML로 내보내기\" 기능을 사용하시기 "
                "바랍니다.");
          }
        }
        break;
      case wccCancelEmoticonSending:
        HideEmoticonPreview();
        break;
      case wccConfirmEmoticonSending:
        SendEmoticonPreview();
        break;
      case wccIEESCKeypressed: {
        // The page's Escape key is turned into a key event and given to FrameKeyDown, so that it
        // follows the same rule as Escape elsewhere: the picker first, then the view. It is
        // handled directly and not posted, so it may live on the stack.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        FrameKeyDown(&esc);
        break;
      }
      case wccIECopyKeypressed:
        FWebBrowser->IECopyKeyPressed();
        break;
      case wccStopScrollHold:
        StopScrollHold();
        break;
      case wccIncZoomLevel:
        ZoomIn();
        break;
      case wccDecZoomLevel:
        ZoomOut();
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    ViewLog(lolError, std::string(".WebCallBackMsgReceive / Exception : ") + e.what());
  }
}

// ---- Sending -----------------------------------------------------------------------

void TFrameChatViewTalk::ShowInputNote(const std::string& aMsg) {
  ShowPopupNoti(lyInputBox, aMsg);
}

void TFrameChatViewTalk::ShowErrorPopup(const std::string& aMsg) {
  lbErrMsg->setText(QString::fromStdString(aMsg));
  // The popup needs its final size before it is placed, as the placing keeps it on the screen.
  lbErrMsg->adjustSize();
  vorel::PlaceOnParentScreen(*lbErrMsg, QCursor::pos(), this);
  lbErrMsg->show();
  // Starting a running timer begins its 3000 ms again, so a second message is shown for its full
  // time.
  tmPopErr->start();
}

void TFrameChatViewTalk::doMsgSend(const std::string& aText, bool aFileAttach,
                                   const std::string& aMacFilePath) {
  if (!FChatRoom) return;
  // Sending brings the reader back to the end. It has to happen before the message is added,
  // because the unforced doScroll below acts only when FIsScrollEnd is true.
  if (!FIsScrollEnd) SetIsScrollEnd(true);
  if (aFileAttach) {
    // The separate file path wins when there is one; otherwise the text itself is the path.
    const std::string path = aMacFilePath.empty() ? aText : aMacFilePath;
    std::string err;
    const int64_t size = vorel::getFileSize(path, err);
    // An empty text means that the file may be sent. Anything else is the reason shown to the
    // user, and the room is not asked at all.
    const std::string refusal = FileSendRefusal(size, err, FChatRoom->GetFileUploadLimitBytes());
    if (!refusal.empty()) {
      ShowInputNote(refusal);
      return;
    }
  }
  std::optional<TJson> sent;
  FChatRoom->trySendMsg(aText, sent, aFileAttach, aMacFilePath);
  // Filled only when the room has a message to show. It appears at once in the state msTrySend,
  // and onChatRoomMsgPubComplete corrects its date and state later.
  if (sent) {
    addWRMsg(msTrySend, *sent, swBottom);
    doScroll(true, false);
  }
  // Choosing or dropping a file has moved the focus away from the message box.
  if (aFileAttach) FFrmMsgInput->mmMsg->setFocus();
}

// Errors of the room pass through to the caller. Those callers hide the preview afterwards in
// either case, so they catch the exception themselves.
void TFrameChatViewTalk::doEmoticonSend(const std::string& aEmoticonId) {
  if (!FChatRoom) return;
  if (!FIsScrollEnd) SetIsScrollEnd(true);
  std::optional<TJson> sent;
  FChatRoom->trySendEmoticon(aEmoticonId, sent);
  if (sent) {
    addWRMsg(msTrySend, *sent, swBottom);
    doScroll(true, false);
  }
}

void TFrameChatViewTalk::OnInpugBoxMsgWrited(const std::string& aText, bool aFileAttach,
                                             bool aIsEmoticon) {
  // Typed commands come first, so they work even while an emoticon preview is open, and they are
  // not sent as messages.
  if (doMarkDown(aText)) return;
  // A waiting preview takes this send: the emoticon goes out and aText is not used. Only without
  // one does the input go on as a file or as text.
  if (aIsEmoticon || IsEmoticonAvailable()) {
    if (IsEmoticonAvailable()) {
      try {
        doEmoticonSend(FPreviewEmoticon);
      } catch (const std::exception& e) {
        ViewLog(lolWarn,
                std::string(".OnInpugBoxMsgWrited / Emoticon Send / Exception : ") + e.what());
      }
      // Also reached after a failure, so that the same emoticon is not still waiting at the next
      // Enter.
      HideEmoticonPreview();
    }
    return;
  }
  // A file's path is passed on unchanged, since blanks may belong to its name. Text loses the
  // blanks around it.
  if (aFileAttach)
    doMsgSend(aText, true, "");
  else
    doMsgSend(vorel::Trim(aText), false, "");
}

// True means that the text was a command and must not be sent, even when the command itself did
// nothing, such as an invitation in a secret room.
bool TFrameChatViewTalk::doMarkDown(const std::string& aMsg) {
  const TChatCommand c = ParseChatCommand(aMsg);
  switch (c.Cmd) {
    case EChatCommand::ccNone:
      return false;
    case EChatCommand::ccInvite:
      // With a parameter the named people are invited directly; without one the dialog asks for
      // them.
      if (FChatRoom && FChatRoom->GetChatRoomType() != rtSecret) {
        if (!vorel::Trim(c.Param).empty())
          doUserInvite(vorel::Trim(c.Param));
        else
          OpenViewDialog("adduser");
      }
      return true;
    case EChatCommand::ccClose:
      if (OnChatViewClose) OnChatViewClose();
      return true;
    case EChatCommand::ccExit:
      ExitRoom();
      return true;
    case EChatCommand::ccFile:
      sendFile();
      return true;
    case EChatCommand::ccInfo:
      OpenViewDialog("info");
      return true;
    case EChatCommand::ccCapture:
      CaptureChatRoom();
      return true;
    case EChatCommand::ccDebug:
      if (FChatRoom) FChatRoom->doDebug();
      return true;
    case EChatCommand::ccLogLevel:
      ChangeLogLevel(c.Param);
      return true;
  }
  return false;
}

void TFrameChatViewTalk::ExitRoom() {
  const std::string question =
      "대화방에서 나가면 해당 대화방의 메시지가 삭제됩니다. 대화방에서 나가시겠습니까?";
  const auto& ask = gTalkViewDesktop().AskYesNo;
  QWidget* owner = OwnerForm ? OwnerForm : this;
  // The room is left only after an explicit yes. With no room or no question hook nothing happens.
  if (FChatRoom && ask && ask(owner, question)) FChatRoom->tryExit();
}

void TFrameChatViewTalk::doUserInvite(const std::string& aInviteUserList) {
  QueueCmd(wccInviteUsers, aInviteUserList);
}

void TFrameChatViewTalk::doUserInviteProcess(const std::string& aList) {
  // Bot rooms take no further members, and a blank list has nobody to add.
  if (!FChatRoom || vorel::Trim(aList).empty() || FChatRoom->IsBotChatRoom()) return;
  std::optional<TJson> msg;
  FChatRoom->AddUserFromUI(aList, msg);
  // In a one-to-one room the returned message is not added to this page.
  if (msg && FChatRoom->GetChatRoomType() != rtOneNOne) {
    addWRMsg(msTrySend, *msg, swBottom);
    doScroll(true, false);
  }
}

bool TFrameChatViewTalk::OnObjectInputDropEvent(QObject* aSource) {
  std::string ids;
  const auto& fn = gTalkViewDesktop().DroppedInviteTalkIds;
  // False means that the object holds nothing to invite from, and the caller may go on to treat
  // the drop as files.
  if (!fn || !fn(aSource, ids)) return false;
  // Recognised but without ids: still true, so the drop counts as handled and is not tried as
  // files.
  if (!ids.empty()) doUserInvite(ids);
  return true;
}

void TFrameChatViewTalk::SendInputTextMsg() {
  FFrmMsgInput->SendInputTextMsg();
  FFrmMsgInput->mmMsg->setFocus();
  // Setting the focus has no effect at once when, for example, the window is not the active one.
  // The input then tries again after a delay.
  if (!FFrmMsgInput->mmMsg->hasFocus()) {
    ViewLog(lolDebug, ".SendInputTextMsg / FFrmMsgInput.SetFocusAfterDelay");
    FFrmMsgInput->SetFocusAfterDelay();
  }
}

// Writes the picture into the room's store and sends it from there like a chosen file. True means
// that it was passed to doMsgSend, which can still refuse it for its size.
bool TFrameChatViewTalk::SendPictureAsFile(const QImage& aPicture, const std::string& aPrefix) {
  if (!FChatRoom || aPicture.isNull()) return false;
  const std::string path = StoreUniqueFileName(*FChatRoom, aPrefix, "png");
  if (!aPicture.save(QString::fromStdString(path), "PNG")) {
    // A picture that could not be written is not sent as if it had been.
    ViewLog(lolError, ".SendPictureAsFile / failed to save " + path);
    ShowInputNote("이미지를 저장하지 못했습니다.");
    return false;
  }
  doMsgSend(path, true, "");
  return true;
}

void TFrameChatViewTalk::sendClipboardBitmap() {
  try {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasImage()) return;
    const QImage shown = qvariant_cast<QImage>(data->imageData());
    const auto& confirm = gTalkViewDesktop().ConfirmPicture;
    QWidget* owner = OwnerForm ? OwnerForm : this;
    // Without a confirmation hook nothing is sent, so a picture does not leave the clipboard
    // unseen.
    if (!confirm || !confirm(owner, shown)) return;
    // The clipboard is read again after the preview, as the user may have
    // copied something else meanwhile.
    const QMimeData* again = QGuiApplication::clipboard()->mimeData();
    if (!again || !again->hasImage()) return;
    SendPictureAsFile(qvariant_cast<QImage>(again->imageData()), "이미지_");
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("TFrameChatView.sendClipboardBitmap / Exception : ") + e.what());
    ShowInputNote("이미지를 보내지 못했습니다.");
  }
}

void TFrameChatViewTalk::sendScreenCapture(int aScreenIndex) {
  const auto& d = gTalkViewDesktop();
  // A failed screenshot and a missing hook both give a null image, which is neither shown nor
  // sent.
  const QImage shot = d.TakeScreenshot ? d.TakeScreenshot(aScreenIndex) : QImage();
  QWidget* owner = OwnerForm ? OwnerForm : this;
  if (!shot.isNull() && d.ConfirmPicture && d.ConfirmPicture(owner, shot))
    SendPictureAsFile(shot, "스크린_");
  // Runs whether or not a picture was sent, so the text in the input goes out in both cases.
  SendInputTextMsg();
}

void TFrameChatViewTalk::CaptureChatRoom() {
  if (!parentWidget()) return;
  QWidget* host = OwnerForm ? OwnerForm : window();
  // grab() renders the widget itself, so other windows lying over it do not get into the picture.
  const QImage picture = host->grab(QRect(0, 0, width(), height())).toImage();
  if (picture.isNull() || picture.width() == 0 || picture.height() == 0) return;
  SendPictureAsFile(picture, "대화방캡쳐_");
}

void TFrameChatViewTalk::sendFile() {
  const auto& choose = gTalkViewDesktop().ChooseFile;
  QWidget* owner = OwnerForm ? OwnerForm : this;
  const std::string path = choose ? choose(owner) : std::string();
  // An empty path means that the user cancelled; the text in the input then stays unsent.
  if (path.empty()) return;
  doMsgSend(path, true, "");
  SendInputTextMsg();
}

void TFrameChatViewTalk::RetryMsg() {
  const std::string id = miRetry->data().toString().toStdString();
  if (id.empty() || !FChatRoom) return;
  // The old entry is removed only when the room returns a new message. It then appears at the
  // bottom as being sent, and the page does not show the message twice.
  if (auto msg = FChatRoom->tryMsgRetry(id)) {
    FWebBrowser->DelTalkMessage(id);
    addWRMsg(msTrySend, *msg, swBottom);
    doScroll(true, false);
  }
}

// ---- Zoom and keys -----------------------------------------------------------------

void TFrameChatViewTalk::ZoomIn() {
  // The window keeps the level and its limits when there is a TfrmChat. A view on its own counts
  // from 0 to 9. The page steps by itself, while the input is given the resulting level.
  if (auto* form = dynamic_cast<TfrmChat*>(OwnerForm))
    form->IncZoomLevel();
  else if (FOwnZoomLevel < 9)
    ++FOwnZoomLevel;
  FWebBrowser->IncZoomLevel();
  FFrmMsgInput->SetZoomLevel(ZoomLevel());
}

void TFrameChatViewTalk::ZoomOut() {
  // The mirror of ZoomIn, with 0 as the lower end of the view's own count.
  if (auto* form = dynamic_cast<TfrmChat*>(OwnerForm))
    form->DecZoomLevel();
  else if (FOwnZoomLevel > 0)
    --FOwnZoomLevel;
  FWebBrowser->DecZoomLevel();
  FFrmMsgInput->SetZoomLevel(ZoomLevel());
}

void TFrameChatViewTalk::FrameKeyDown(QKeyEvent* aEvent) {
  if (!aEvent) return;
  const bool ctrl = aEvent->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  QWidget* focus = QApplication::focusWidget();
  // The focus manager's record and the real focus widget are both asked, since either may know of
  // the page's focus when the other does not.
  const bool inPage = (FFocusManObj && FFocusManObj->FocusObjType() == fcuBrowser) ||
                      (focus && FWebBrowser->isAncestorOf(focus));
  const bool keypad = aEvent->modifiers() & Qt::KeypadModifier;
  switch (aEvent->key()) {
    case Qt::Key_Backspace:
      // Loading all messages is queued like the page's own request for it, so both take the same
      // path and the key handler returns quickly.
      if ((aEvent->modifiers() & Qt::ShiftModifier) && inPage) QueueCmd(wccLoadAllMsg);
      return;
    case Qt::Key_Home:
      if (ctrl && inPage) QueueCmd(wccLoadAllMsg);
      return;
    case Qt::Key_Escape:
      // One press closes one thing: an open picker first, and the view only at the next press.
      if (EmoticonPickerOpen())
        CloseEmoticonPicker();
      else if (OnChatViewClose)
        OnChatViewClose();
      return;
    case Qt::Key_Plus:
      // The pad's key with Ctrl in the page; a typed "+" anywhere but the
      // message box (which keeps its own keys).
      if (keypad ? (ctrl && inPage) : aEvent->text() == "+") ZoomIn();
      return;
    case Qt::Key_Minus:
      // The same rule as for plus: the pad's key needs Ctrl and the page, a typed minus needs
      // neither.
      if (keypad ? (ctrl && inPage) : aEvent->text() == "-") ZoomOut();
      return;
    default:
      return;
  }
}

// ---- Emoticons ------------------------------------------------------------------

namespace {

// Closes the emoticon picker on a mouse press anywhere outside it (and
// outside the button that toggles it), and lets the press go on to where it
// was aimed. A popup window (Qt::Popup) ate that press: the first click into
// the page, on the preview's 보내기 say, only closed the picker.
class TOutsideClickCloser final : public QObject {
 public:
  // A child of its target, so the two are deleted together, and Qt drops the filter along with it.
  // The toggle is asked for at each press because the button may not exist.
  TOutsideClickCloser(QWidget* aTarget, std::function<QWidget*()> aToggle)
      : QObject(aTarget), FTarget(aTarget), FToggle(std::move(aToggle)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    // The filter sees the events of the whole application, so the cheap tests come first.
    if (aEvent->type() != QEvent::MouseButtonPress || !FTarget->isVisible()) return false;
    // Qt hands the same press to the native window object before the widget under the mouse.
    // Objects that are no widgets are let through here, or a press inside the picker would already
    // close it.
    auto* w = qobject_cast<QWidget*>(aWatched);
    if (!w || !w->isWidgetType()) return false;
    QWidget* toggle = FToggle ? FToggle() : nullptr;
    // The toggle button is left out because its click runs ShowEmoticonPicker: if the press had
    // hidden the picker, the click would find it closed and open it again.
    if (w == FTarget || FTarget->isAncestorOf(w) ||
        (toggle && (w == toggle || toggle->isAncestorOf(w))))
      return false;
    FTarget->hide();
    return false;
  }

 private:
  QWidget* FTarget;
  std::function<QWidget*()> FToggle;
};

}  // namespace

// Opens the picker, or closes it when it is open. The frame is made at the first call. The tiles
// are made when there are none, so a list that was still empty then is tried again at the next
// click.
void TFrameChatViewTalk::ShowEmoticonPicker() {
  if (EmoticonPickerOpen()) {  // the button toggles it
    CloseEmoticonPicker();
    return;
  }
  if (!popEmoticon) {
    // A frame inside the view, over the page: no popup window, which would
    // take the mouse while it shows.
    popEmoticon = new QFrame(this);
    popEmoticon->hide();
    popEmoticon->setObjectName("popEmoticon");
    popEmoticon->setAccessibleName(QString::fromUtf8("이모티콘 선택"));
    new TOutsideClickCloser(popEmoticon, [this]() -> QWidget* {
      return FFrmMsgInput ? FFrmMsgInput->btEmoticon : nullptr;
    });
    popEmoticon->setStyleSheet("#popEmoticon { background: white; border: 1px solid #d3d3d3; }");
    auto* flow = new QGridLayout(popEmoticon);
    flow->setObjectName("FlowLayout1");
    flow->setContentsMargins(6, 6, 6, 6);
    flow->setSpacing(4);
  }
  if (FEmoticonList.empty()) {
    const TEmoticonList* list =
        FChatRoom && FChatRoom->ChatRoomMgr() ? FChatRoom->ChatRoomMgr()->Emoticons() : nullptr;
    const bool glow =
        vorel::gAppOption && vorel::gAppOption->getBoolOption(vorel::aotEnableTestVersion, false);
    auto* flow = static_cast<QGridLayout*>(popEmoticon->layout());
    constexpr int kPerRow = 8;
    if (list) {
      for (const auto& [key, emoticon] : list->FEmoticonList()) {
        std::error_code ec;
        // An emoticon whose file is missing or cannot be read as a picture gets no tile.
        if (!emoticon || !std::filesystem::is_regular_file(emoticon->LocalFilePath, ec)) continue;
        const QImage picture(QString::fromStdString(emoticon->LocalFilePath));
        if (picture.isNull()) continue;
        // 32 x 32 on the screen, drawn for its pixel ratio: the picture's
        // own pixels where it has that size, else smoothly scaled to it.
        const qreal ratio = devicePixelRatioF();
        // At a ratio of 2 the side is 64 pixels. Together with the ratio set on the image below,
        // it still takes 32 x 32 on the screen.
        const int side = qRound(32 * ratio);
        QImage img =
            picture.width() == side && picture.height() <= side
                ? picture
                : picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        img.setDevicePixelRatio(ratio);
        const std::string name = key;
        // A click only shows the preview. A double click sets the preview again, sends it and
        // hides it, so it does not depend on what the first press left behind.
        auto* tile = new TEmoticonTile(
            popEmoticon, [this, name] { PreviewEmoticon(name); },
            [this, name] {
              PreviewEmoticon(name);
              try {
                if (IsEmoticonAvailable()) doEmoticonSend(FPreviewEmoticon);
              } catch (const std::exception& e) {
                ViewLog(lolWarn,
                        std::string(".onEmoticonDblClickEvent / Emoticon Send / Exception : ") +
                            e.what());
              }
              HideEmoticonPreview();
            },
            glow);
        tile->setObjectName(QString::fromStdString("emoticon:" + name));
        tile->setPixmap(QPixmap::fromImage(img));
        tile->setToolTip(QString::fromStdString(emoticon->Desc));
        // A picture alone says nothing to a screen reader: it reads the hint.
        tile->setAccessibleName(QString::fromStdString(emoticon->Desc));
        // This text is what gets sent: PreviewEmoticon copies it into FPreviewEmoticon.
        tile->setProperty("emoticonJson", QString::fromStdString(emoticon->JsonString));
        // The send preview is larger than the tile: it gets the picture
        // itself (at most twice its 74-pixel height), which the page scales.
        tile->setProperty("emoticonPicture",
                          picture.height() > 148
                              ? picture.scaledToHeight(148, Qt::SmoothTransformation)
                              : picture);
        // The map also serves EmoticonImage, which finds a tile by its name.
        FEmoticonList[name] = tile;
      }
    }
    int i = 0;
    for (const auto& entry : FEmoticonList) {  // in name order
      // Eight to a row: index 10 lands in row 1, column 2. Done after all tiles exist, since the
      // list may come in another order than the map.
      flow->addWidget(entry.second, i / kPerRow, i % kPerRow);
      ++i;
    }
  }
  if (FEmoticonList.empty()) {
    // The frame stays hidden, as an empty one would have nothing to choose from.
    ViewLog(lolInfo, ".ShowEmoticonPicker / no emoticons");
    return;
  }
  // Gives the frame its size first, because its place is computed from its height.
  popEmoticon->adjustSize();
  // Left of the input area, centred on its top edge.
  const QPoint at = lyInputBox->mapTo(this, QPoint(0, -popEmoticon->height() / 2));
  popEmoticon->move(at.x(), std::max(0, at.y() - popEmoticon->height() / 2));
  popEmoticon->raise();
  popEmoticon->show();
}

bool TFrameChatViewTalk::EmoticonPickerOpen() const {
  return popEmoticon && popEmoticon->isVisible();
}

void TFrameChatViewTalk::CloseEmoticonPicker() {
  if (popEmoticon) popEmoticon->hide();
}

QLabel* TFrameChatViewTalk::EmoticonImage(const std::string& aName) const {
  auto it = FEmoticonList.find(aName);
  return it == FEmoticonList.end() ? nullptr : it->second;
}

void TFrameChatViewTalk::PreviewEmoticon(const std::string& aName) {
  QLabel* tile = EmoticonImage(aName);
  if (!tile) return;
  FPreviewEmoticon = tile->property("emoticonJson").toString().toStdString();
  const QImage picture = tile->property("emoticonPicture").value<QImage>();
  // Falls back to the tile's own small picture when the larger one was not kept.
  FWebBrowser->ShowEmoticonPreview(picture.isNull() ? tile->pixmap().toImage() : picture);
}

void TFrameChatViewTalk::SendEmoticonPreview() {
  if (IsEmoticonAvailable()) {
    try {
      doEmoticonSend(FPreviewEmoticon);
    } catch (const std::exception& e) {
      ViewLog(lolWarn,
              std::string(".SendEmoticonPreview / Emoticon Send / Exception : ") + e.what());
    }
  }
  // Also after a failed send, so that the preview does not stay on the page with an emoticon that
  // was already tried.
  HideEmoticonPreview();
}

void TFrameChatViewTalk::HideEmoticonPreview() {
  // The stored emoticon is dropped together with the preview, so that the next text from the input
  // is sent as text again.
  FPreviewEmoticon.clear();
  FWebBrowser->HideEmoticonPreview();
}

void InstallTalkChatView() {
  // The factory set so far is kept inside the new one and still makes the views for rtVM; the
  // other types get the talk view. It is read at the time of this call, so a factory for rtVM has
  // to be installed before it.
  TChatViewFactory meeting = gChatViewFactory;
  gChatViewFactory = [meeting](ERoomType aRoomType, QWidget* aOwner) -> TFrameChatView* {
    if (aRoomType == rtVM) return meeting ? meeting(aRoomType, aOwner) : nullptr;
    return new TFrameChatViewTalk(aOwner);
  };
}

}  // namespace talk
