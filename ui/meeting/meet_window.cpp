/*
 * Runs one meeting inside a chat view: the bars, tiles and popups, the controller's life and the
 * meeting's chat. startMeetRoom creates the controller and binds its events; once it reports a
 * successful start, the window binds the room's events and sends the camera settings. User
 * commands go to the room manager, and the buttons change when its status events come back. One
 * large view shows either a shared screen or the camera of a chosen tile. Layout changes pass
 * through two mode setters that ask the owner to resize. Destruction unbinds everything before it
 * leaves the meeting.
 */
#include "ui/meeting/meet_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "comm/protocol/talk_json.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/msg_body_crypto.h"
#include "foundation/app/app_option.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/file_info.h"
#include "foundation/system/sys_paths.h"
#include "foundation/text/text_util.h"
#include "meeting/devices/mixer.h"
#include "meeting/session/main_timer.h"
#include "platform/qt/screen_place.h"
#include "platform/qt/vorel_menu.h"
#include "ui/art/painted_icons.h"
#include "ui/chat/chat_form.h"
#include "ui/meeting/meet_room_link.h"
#include "ui/meeting/tiles/video_tiles.h"
#include "ui/meeting/vol_frame.h"

namespace talk {

using vorel::AddLog;
using vorel::lolDebug;
using vorel::lolInfo;

// Points at the window made last. A window clears it on destruction only if it still points at
// itself, so an older window closing does not erase a newer one.
TFrameChatViewVM* FrameChatViewVM = nullptr;

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The look of a bar button with its label in aColour. Under the pointer
// and while pressed the face turns a lighter and a darker shade of the dark
// bar, never the style's light panel: the white and the status colours of
// the label stay readable in every state.
QString BarButtonStyle(const char* aColour) {
  return QStringLiteral(
             "QToolButton { color: %1; padding: 2px 6px; border: none; border-radius: 3px;"
             " background: transparent; }"
             "QToolButton:hover { background: #3A4050; }"
             "QToolButton:pressed { background: #101319; }"
             "QToolButton:disabled { color: #6c7488; }")
      .arg(QLatin1String(aColour));
}

QToolButton* MakeButton(QWidget* aParent, const char* aName, const QString& aText) {
  auto* b = new QToolButton(aParent);
  b->setObjectName(aName);
  b->setText(aText);
  b->setAutoRaise(true);
  // A click on a bar button leaves the keyboard focus where it was, for example in the message
  // input.
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(BarButtonStyle(kBarButtonColour));
  return b;
}

// The group comes with a horizontal layout already installed; the constructor adds buttons through
// layout() and depends on it being there.
QWidget* Group(QWidget* aParent, const char* aName) {
  auto* w = new QWidget(aParent);
  w->setObjectName(aName);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  return w;
}

// The displays' left edges in the system's order.
std::vector<int> MonitorLeftsNow() {
  // The environment's functions are optional. One that is not set gives an empty list here, so the
  // menus built from it simply have no entries.
  const TMeetWindowEnv& env = gMeetWindowEnv();
  return env.MonitorLefts ? env.MonitorLefts() : std::vector<int>();
}

std::vector<TTopWindow> TopWindowsNow() {
  const TMeetWindowEnv& env = gMeetWindowEnv();
  return env.TopWindows ? env.TopWindows() : std::vector<TTopWindow>();
}

// The device mixer now, or none.
std::unique_ptr<meet::IMixerSystem> MixerSystemNow() {
  const TMeetWindowEnv& env = gMeetWindowEnv();
  return env.MixerSystems ? env.MixerSystems() : nullptr;
}

}  // namespace

// One row of the meeting chat: the sender, " : " and the text, with a file
// button for files and pictures.
class TVAMsgItem : public QWidget {
 public:
  // The row owns a copy of its data and makes the file button only for types that have one; a null
  // FBtnFileExecute marks a text row in the other methods.
  TVAMsgItem(QWidget* aOwner, TVAMsgRow aRow) : QWidget(aOwner), FRow(std::move(aRow)) {
    FMsgText = new QLabel(Q(FRow.Text()), this);
    FMsgText->setWordWrap(true);
    FMsgText->setTextInteractionFlags(Qt::NoTextInteraction);
    FMsgText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text keeps markup in a message from being rendered: it shows as the characters
    // themselves.
    FMsgText->setTextFormat(Qt::PlainText);
    if (FRow.HasFileButton()) {
      FBtnFileExecute = new QToolButton(this);
      FBtnFileExecute->setObjectName("FBtnFileExecute");
      // A painted list: the font's "▤" keeps only faint bars at 1x.
      FBtnFileExecute->setIcon(ButtonIcon("btnFileExecuteNormal", ""));
      FBtnFileExecute->setIconSize(ButtonPictureSize("btnFileExecuteNormal"));
      FBtnFileExecute->setFixedSize(22, 24);
      FBtnFileExecute->setAccessibleName(QString::fromUtf8("열기"));
      QObject::connect(FBtnFileExecute, &QToolButton::clicked, this, [this] {
        if (OnBtnFileExecute) OnBtnFileExecute(FRow.TalkId, FRow.MsgId);
      });
    }
  }
  const TVAMsgRow& Row() const { return FRow; }
  // Lays the row out for aWidth; returns its height.
  int uiUpdate(int aWidth) {
    const QFontMetrics fm(FMsgText->font());
    // The 34 pixels hold the button beside the text. At a width of 300 the text gets 266; text
    // that wide puts the button at 276, and with its width of 22 it ends at 298. The lower limit
    // of 1 covers a list that has no width yet.
    const int maxW = std::max(1, aWidth - (FBtnFileExecute ? 34 : 4));
    const TSizeI text = TextRectOf(fm.horizontalAdvance(FMsgText->text()), fm.lineSpacing(), maxW);
    FMsgText->setGeometry(0, 2, text.W + 2, text.H);
    if (FBtnFileExecute) FBtnFileExecute->move(text.W + 10, 2);
    const int height = RowHeightOf(text.H, FBtnFileExecute != nullptr);
    AddLog(lolDebug, "TVAMsgItem.uiUpdate / Height : " + std::to_string(height));
    return height;
  }
  // A bar over the file button while a transfer runs; gone at 100.
  void onFileProgress(int aPercent) {
    if (!FBtnFileExecute) return;
    // Reaching 100 removes the bar altogether. A smaller value later, from a new transfer of the
    // same file, makes a fresh one.
    if (aPercent >= 100) {
      delete FFileProgress;
      FFileProgress = nullptr;
      return;
    }
    if (!FFileProgress) {
      FFileProgress = new QProgressBar(FBtnFileExecute);
      FFileProgress->setObjectName("FFileProgress");
      FFileProgress->setRange(0, 100);
      FFileProgress->setTextVisible(false);
      FFileProgress->setGeometry(FBtnFileExecute->rect());
      auto* opacity = new QGraphicsOpacityEffect(FFileProgress);
      opacity->setOpacity(0.7);
      FFileProgress->setGraphicsEffect(opacity);
      FFileProgress->show();
    }
    // A negative percentage is shown as an empty bar.
    FFileProgress->setValue(std::max(0, aPercent));
  }
  std::function<void(const std::string& aTalkId, const std::string& aMsgId)> OnBtnFileExecute;

 private:
  TVAMsgRow FRow;
  QLabel* FMsgText = nullptr;
  QToolButton* FBtnFileExecute = nullptr;
  QProgressBar* FFileProgress = nullptr;
};

// ---- Construction ----------------------------------------------------------------

TFrameChatViewVM::TFrameChatViewVM(QWidget* aOwner) : TFrameChatView(aOwner) {
  setObjectName("TFrameChatViewVM");
  FrameChatViewVM = this;
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0x2B, 0x30, 0x3D));
  setPalette(pal);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Top bar.
  lyTop = new QWidget(this);
  lyTop->setObjectName("lyTop");
  lyTop->setFixedHeight(39);
  lyTop->setAutoFillBackground(true);
  QPalette topPal = lyTop->palette();
  topPal.setColor(QPalette::Window, QColor(0x1F, 0x23, 0x2D));
  lyTop->setPalette(topPal);
  auto* top = new QHBoxLayout(lyTop);
  top->setContentsMargins(6, 0, 6, 0);
  top->setSpacing(4);
  lyTopMenuShare = Group(lyTop, "lyTopMenuShare");
  btnShare = MakeButton(lyTopMenuShare, "btnShare", QString::fromUtf8("화면 공유"));
  comShare = MakeButton(lyTopMenuShare, "comShare", QStringLiteral("▾"));
  btnPresentStop = MakeButton(lyTopMenuShare, "btnPresentStop", QString::fromUtf8("종료"));
  // The compact layout shows a picture only: the name stays the caption.
  // The buttons that show a mark or a picture only are named by what they
  // do, for screen readers.
  btnShare->setAccessibleName(QString::fromUtf8("화면 공유"));
  comShare->setAccessibleName(QString::fromUtf8("공유 대상 선택"));
  // The casts give the list one element type; the loop could not deduce it from a mix of button
  // and widget pointers.
  for (QWidget* w : {static_cast<QWidget*>(btnShare), static_cast<QWidget*>(comShare),
                     static_cast<QWidget*>(btnPresentStop)})
    lyTopMenuShare->layout()->addWidget(w);
  lyTopMenuSetMic = Group(lyTop, "lyTopMenuSetMic");
  btnMicOnOff = MakeButton(lyTopMenuSetMic, "btnMicOnOff", QStringLiteral("Mic"));
  txtMicVol = new QLabel(QStringLiteral("On 50%"), lyTopMenuSetMic);
  txtMicVol->setStyleSheet("color: white;");
  lyTopMenuSetMic->layout()->addWidget(btnMicOnOff);
  lyTopMenuSetMic->layout()->addWidget(txtMicVol);
  lyTopMenuSetCam = Group(lyTop, "lyTopMenuSetCam");
  btnCamOnOff = MakeButton(lyTopMenuSetCam, "btnCamOnOff", QStringLiteral("Cam"));
  txtCamQuility = new QLabel(QStringLiteral("320x240, 15fps"), lyTopMenuSetCam);
  txtCamQuility->setStyleSheet("color: white;");
  comCamSet = MakeButton(lyTopMenuSetCam, "comCamSet", QStringLiteral("▾"));
  comCamSet->setAccessibleName(QString::fromUtf8("카메라 설정"));
  lyTopMenuSetCam->layout()->addWidget(btnCamOnOff);
  lyTopMenuSetCam->layout()->addWidget(txtCamQuility);
  lyTopMenuSetCam->layout()->addWidget(comCamSet);
  lyTopMenuChat = Group(lyTop, "lyTopMenuChat");
  btnMsg = MakeButton(lyTopMenuChat, "btnMsg", QString::fromUtf8("채팅"));
  imgBadge = new QLabel(QStringLiteral("N"), lyTopMenuChat);
  imgBadge->setObjectName("imgBadge");
  imgBadge->setStyleSheet("background: #E5484D; color: white; border-radius: 7px; padding: 0 4px;");
  imgBadge->hide();
  lyTopMenuChat->layout()->addWidget(btnMsg);
  lyTopMenuChat->layout()->addWidget(imgBadge);
  lyTopMenuCtrl = Group(lyTop, "lyTopMenuCtrl");
  btnMouseWithDrawal =
      MakeButton(lyTopMenuCtrl, "btnMouseWithDrawal", QString::fromUtf8("원격 제어"));
  btnPresenterWithDrawal =
      MakeButton(lyTopMenuCtrl, "btnPresenterWithDrawal", QString::fromUtf8("프레젠터 변경"));
  imgHostIcon = new QLabel(QString::fromUtf8("★"), lyTopMenuCtrl);
  imgHostIcon->setStyleSheet("color: #F2C94C;");
  lyTopMenuCtrl->layout()->addWidget(btnMouseWithDrawal);
  lyTopMenuCtrl->layout()->addWidget(btnPresenterWithDrawal);
  lyTopMenuCtrl->layout()->addWidget(imgHostIcon);
  lbTitle = new QLabel(lyTop);
  lbTitle->setObjectName("lbTitle");
  lbTitle->setStyleSheet("color: white; font-weight: bold;");
  // Its painted pictures follow the layout (setVAMainUIMode); the font's
  // "⇔" was a faint line at 1x.
  btnMode = MakeButton(lyTop, "btnMode", QString());
  btnMode->setIcon(ButtonIcon("btnExpandMode", ""));
  btnMode->setIconSize(ButtonPictureSize("btnExpandMode"));
  btnClose = MakeButton(lyTop, "btnClose", QStringLiteral("✕"));
  btnClose->setAccessibleName(QString::fromUtf8("회의 나가기"));
  for (QWidget* w :
       {lyTopMenuShare, lyTopMenuSetMic, lyTopMenuSetCam, lyTopMenuChat, lyTopMenuCtrl})
    top->addWidget(w);
  top->addWidget(lbTitle, 1);
  top->addWidget(btnMode);
  top->addWidget(btnClose);
  root->addWidget(lyTop);

  // The notes of missing devices: a meeting without them would otherwise
  // look like one that works while nobody hears or sees the user.
  lyDeviceNote = new QWidget(this);
  lyDeviceNote->setObjectName("lyDeviceNote");
  lyDeviceNote->setAutoFillBackground(true);
  QPalette notePal = lyDeviceNote->palette();
  notePal.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xCE));
  lyDeviceNote->setPalette(notePal);
  auto* notes = new QVBoxLayout(lyDeviceNote);
  notes->setContentsMargins(10, 3, 10, 3);
  notes->setSpacing(1);
  lbNoSoundNote = new QLabel(lyDeviceNote);
  lbNoSoundNote->setObjectName("lbNoSoundNote");
  lbNoCamNote = new QLabel(Q(kNoCameraDeviceText), lyDeviceNote);
  lbNoCamNote->setObjectName("lbNoCamNote");
  for (QLabel* l : {lbNoSoundNote, lbNoCamNote}) {
    l->setStyleSheet("color: #5C4400;");
    l->setWordWrap(true);
    l->hide();
    notes->addWidget(l);
  }
  lyDeviceNote->hide();
  root->addWidget(lyDeviceNote);

  // Main area: the large view and, in the normal layout, the strip.
  lyMain = new QWidget(this);
  lyMain->setObjectName("lyMain");
  auto* main = new QVBoxLayout(lyMain);
  main->setContentsMargins(4, 4, 4, 4);
  main->setSpacing(4);
  frmVideoLarge = new TVideoFrame(lyMain);
  frmVideoLarge->setObjectName("frmVideoLarge");
  frmVideoLarge->setMinimumSize(200, 150);
  main->addWidget(frmVideoLarge, 1);
  // The hand-over of the remote-control right under the shared picture, for
  // the presenter while sharing (as the top bar's "원격 제어").
  btnMouseWithDrawal2 =
      MakeButton(lyMain, "btnMouseWithDrawal2", QString::fromUtf8("원격 제어 권한주기"));
  btnMouseWithDrawal2->setAccessibleName(QString::fromUtf8("원격 제어 권한주기"));
  btnMouseWithDrawal2->hide();
  main->addWidget(btnMouseWithDrawal2, 0, Qt::AlignRight);
  lyMainMinBottom = new QWidget(lyMain);
  lyMainMinBottom->setObjectName("lyMainMinBottom");
  auto* minBottom = new QHBoxLayout(lyMainMinBottom);
  minBottom->setContentsMargins(0, 0, 0, 0);
  Layout3 = new QWidget(lyMainMinBottom);
  Layout3->setObjectName("Layout3");
  new QHBoxLayout(Layout3);
  Layout3->layout()->setContentsMargins(0, 0, 0, 0);
  minBottom->addStretch();
  minBottom->addWidget(Layout3);
  minBottom->addStretch();
  btnShowChat = MakeButton(lyMainMinBottom, "btnShowChat", QStringLiteral("▴"));
  minBottom->addWidget(btnShowChat, 0, Qt::AlignBottom);
  main->addWidget(lyMainMinBottom);
  lyMainMaxBottom = new QWidget(lyMain);
  lyMainMaxBottom->setObjectName("lyMainMaxBottom");
  auto* maxBottom = new QHBoxLayout(lyMainMaxBottom);
  maxBottom->setContentsMargins(0, 0, 0, 0);
  btnShowBottom = MakeButton(lyMainMaxBottom, "btnShowBottom", QStringLiteral("▴"));
  maxBottom->addStretch();
  maxBottom->addWidget(btnShowBottom);
  maxBottom->addStretch();
  main->addWidget(lyMainMaxBottom);
  root->addWidget(lyMain, 1);

  // Bottom area: the chat and, in the expanded layout, the strip.
  lyBottom = new QWidget(this);
  lyBottom->setObjectName("lyBottom");
  auto* bottom = new QHBoxLayout(lyBottom);
  bottom->setContentsMargins(0, 0, 0, 0);
  lyBottomChat = new QWidget(lyBottom);
  lyBottomChat->setObjectName("lyBottomChat");
  auto* chat = new QVBoxLayout(lyBottomChat);
  chat->setSpacing(4);
  lbChat = new QListWidget(lyBottomChat);
  lbChat->setObjectName("lbChat");
  lbChat->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  lbChat->setStyleSheet("QListWidget { background: white; border: none; }");
  chat->addWidget(lbChat, 1);
  auto* inputRow = new QHBoxLayout();
  edtMsgInput = new QLineEdit(lyBottomChat);
  edtMsgInput->setObjectName("edtMsgInput");
  btnMsgSend = new QPushButton(QString::fromUtf8("보내기"), lyBottomChat);
  btnMsgSend->setObjectName("btnMsgSend");
  inputRow->addWidget(edtMsgInput, 1);
  inputRow->addWidget(btnMsgSend);
  chat->addLayout(inputRow);
  bottom->addWidget(lyBottomChat, 1);
  lyBottomCamList = new QWidget(lyBottom);
  lyBottomCamList->setObjectName("lyBottomCamList");
  new QHBoxLayout(lyBottomCamList);
  lyBottomCamList->layout()->setContentsMargins(8, 0, 8, 0);
  bottom->addWidget(lyBottomCamList);
  root->addWidget(lyBottom);

  // The strip starts in the normal layout's holder. PlaceTiles moves this same object between the
  // two holders, so its tiles and their members survive a change of layout.
  FrameCamViewList1 = new TFrameCamViewList(Layout3);
  Layout3->layout()->addWidget(FrameCamViewList1);
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  // The share popup: a program window or a whole monitor, each item opening
  // its list in the popup menu.
  popShare = new QMenu(this);
  popShare->setObjectName("popShare");
  // The list opens under the heading of the entry chosen, so that a window
  // title is never taken for a monitor or the other way round.
  const auto showShareList = [this](const char* aHeading, std::vector<TShareMenuItem> aItems) {
    // A heading whose text is "-" is ShowMenu's mark for a separator, so the list opens with a
    // greyed title, a line and then the entries.
    std::vector<TShareMenuItem> menu{{aHeading, true}, {"-", true}};
    menu.insert(menu.end(), aItems.begin(), aItems.end());
    ShowMenu(comShare, menu, [this](const TShareMenuItem& i) { onWindowListMenuClick(i); });
  };
  QObject::connect(popShare->addAction(QString::fromUtf8("프로그램 공유")), &QAction::triggered,
                   this, [this, showShareList] { showShareList("프로그램 공유", WindowMenu()); });
  QObject::connect(popShare->addAction(QString::fromUtf8("모니터 공유")), &QAction::triggered, this,
                   [this, showShareList] { showShareList("모니터 공유", MonitorMenu()); });
  acGiveMouse = new QAction(this);
  acGiveMouse->setObjectName("acGiveMouse");
  acGiveMouse->setToolTip(QStringLiteral("Mouse Giver permission"));
  addAction(acGiveMouse);
  QObject::connect(acGiveMouse, &QAction::triggered, this,
                   [this] { ChangeMouseOwner(btnMouseWithDrawal2); });

  // Both setters return when the mode does not change. Starting from the unknown modes makes the
  // two calls below do their full work once. The main mode goes first because the bottom mode's
  // sizes are computed from it.
  FVAMainUIMode = vmuUnknown;
  FVABottomUIMode = vbuUnknown;
  setVAMainUIMode(vmuNormal);
  setVABottomUIMode(vbuHide);

  // The large view shows shared screens; its mouse goes to the room manager
  // while the user controls the presenter's mouse.
  TImgFrm* large = LargeView();
  large->setScreenMode(smScreen);
  large->setIsUserAssigned(true);
  large->setIsMouseOwner(false);
  // The room manager is looked up at each event instead of being captured, so pointer events
  // without a meeting are dropped and no handler holds a stale pointer.
  large->onScrMouseMove = [this](int x, int y) {
    if (IMeetWindowRoom* room = WindowRoom()) room->notifyMouseMoveEvent(x, y);
  };
  large->onScrMouseDown = [this](int b, int x, int y) {
    if (IMeetWindowRoom* room = WindowRoom()) room->notifyMouseBtnEvent(b, true, x, y);
  };
  large->onScrMouseUp = [this](int b, int x, int y) {
    if (IMeetWindowRoom* room = WindowRoom()) room->notifyMouseBtnEvent(b, false, x, y);
  };
  FrameCamViewList1->OnUserInviteRequest = [this] { acInviteExecute(); };
  FrameCamViewList1->OnUserChangeViewRequest = [this](TImgFrm* s) {
    onUserChangeViewRequestEvent(s);
  };

  // The microphone popup: the volume and the device list of the volume
  // frame, which keeps the choice in the meeting folder.
  popMicSet = new QFrame(this, Qt::Popup);
  popMicSet->setObjectName("popMicSet");
  auto* micLay = new QVBoxLayout(popMicSet);
  TrackBar1 = new QSlider(Qt::Horizontal, popMicSet);
  TrackBar1->setObjectName("TrackBar1");
  TrackBar1->setRange(0, 100);
  TrackBar1->setSingleStep(10);
  TrackBar1->setPageStep(10);
  micLay->addWidget(TrackBar1);
  {
    VolFrame1 = new meet::TVolFrame(
        popMicSet,
        [systems = gMeetWindowEnv().MixerSystems]() -> std::unique_ptr<meet::IMixerSystem> {
          return systems ? systems() : nullptr;
        });
    micLay->addWidget(VolFrame1);
    std::string folder = vorel::ProductFolder(vorel::LocalAppDataDir()) + "VAMeeting/";
    std::error_code ec;
    // These calls report through ec and do not throw: if the folder cannot be made, the window
    // still opens. The permissions are replaced, not added to, which leaves access to the owner
    // alone.
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    VolFrame1->setFilePath(folder);
    // A failure in the volume frame is logged and the meeting goes on without it. Its controls may
    // then be missing, which is why some of them are tested for null further down.
    try {
      VolFrame1->Init(meet::volFrmMic);
    } catch (const std::exception& e) {
      AddLog(vorel::lolError, std::string("TFrameChatViewVM: volume frame : ") + e.what());
    }
    // Only the device list shows in the popup.
    for (QWidget* w :
         {static_cast<QWidget*>(VolFrame1->lbVolume), static_cast<QWidget*>(VolFrame1->lbMute),
          static_cast<QWidget*>(VolFrame1->chkMute), static_cast<QWidget*>(VolFrame1->trVol)})
      if (w) w->hide();
  }
  {
    // A microphone in the frame's list and a speaker: without either the
    // audio engine has nothing to switch on.
    bool speaker = false;
    // Counts as a speaker when at least one output device has a name. No mixer, an empty list or
    // an exception leaves speaker false.
    try {
      if (std::unique_ptr<meet::IMixerSystem> sys = MixerSystemNow()) {
        meet::TWaveOutList outs(*sys);
        meet::TWaveDevList::TDevStrings names;
        outs.GetControlDevList(names);
        speaker = !names.empty();
      }
    } catch (const std::exception& e) {
      AddLog(vorel::lolError, std::string("TFrameChatViewVM: speakers : ") + e.what());
    }
    FHasSpeaker = speaker;
    FHasMic = VolFrame1->cboDevList->count() > 0;
    FHasSoundDevices = FHasSpeaker && FHasMic;
    // The notes name what is missing: the microphone, the speaker or both.
    lbNoSoundNote->setText(Q(NoSoundDeviceText(FHasMic, FHasSpeaker)));
    lbMicPopNote = new QLabel(Q(NoSoundDeviceText(FHasMic, FHasSpeaker)), popMicSet);
    lbMicPopNote->setObjectName("lbMicPopNote");
    lbMicPopNote->setWordWrap(true);
    lbMicPopNote->setVisible(!FHasSoundDevices);
    // Inserted at index 0 so that the note stands above the volume slider, which was added
    // earlier.
    micLay->insertWidget(0, lbMicPopNote);
  }
  // The slider takes the device's volume, or 50 when the frame has no volume control. Its change
  // handler is connected further down, so this first value is not written back to the device.
  TrackBar1->setValue(VolFrame1->trVol ? VolFrame1->trVol->value() : 50);
  txtMicVol->setText(Q(MicVolumeText(TrackBar1->value())));
  // The camera popup: the quality track bar and the capture devices.
  popCamSet = new QFrame(this, Qt::Popup);
  popCamSet->setObjectName("popCamSet");
  auto* camLay = new QVBoxLayout(popCamSet);
  tbCamQuility = new QSlider(Qt::Horizontal, popCamSet);
  tbCamQuility->setObjectName("tbCamQuility");
  tbCamQuility->setRange(1, 5);
  tbCamQuility->setValue(1);
  // The slider's level in words, as the expanded top bar shows it.
  lbCamQuality = new QLabel(Q(CamQualityText(tbCamQuility->value())), popCamSet);
  lbCamQuality->setObjectName("lbCamQuality");
  camLay->addWidget(lbCamQuality);
  camLay->addWidget(tbCamQuility);
  comCamDevList = new QComboBox(popCamSet);
  comCamDevList->setObjectName("comCamDevList");
  comCamDevList->setMinimumWidth(200);
  // The list is read once, here, and its length is what HasCamera reports. A camera plugged in
  // later is not seen by this window.
  if (const auto& cameras = gMeetWindowEnv().CameraDevices)
    for (const std::string& name : cameras()) comCamDevList->addItem(Q(name));
  camLay->addWidget(comCamDevList);
  // No capture device: the note in place of an empty list.
  lbCamPopNote = new QLabel(Q(kNoCameraDeviceText), popCamSet);
  lbCamPopNote->setObjectName("lbCamPopNote");
  lbCamPopNote->setWordWrap(true);
  camLay->addWidget(lbCamPopNote);
  comCamDevList->setVisible(HasCamera());
  lbCamPopNote->setVisible(!HasCamera());
  // Connected after the controls have their first values, so filling them does not run the
  // handlers; PluginAppInitComplete sends the camera's settings later.
  QObject::connect(TrackBar1, &QSlider::valueChanged, this, [this](int v) { TrackBar1Change(v); });
  QObject::connect(tbCamQuility, &QSlider::valueChanged, this,
                   [this](int v) { tbCamQuilityChange(v); });
  QObject::connect(comCamSet, &QToolButton::clicked, this, [this] { comCamSetClick(); });
  QObject::connect(comCamDevList, &QComboBox::currentIndexChanged, this,
                   [this] { comCamDevListChange(); });

  QObject::connect(btnShare, &QToolButton::clicked, this, [this] { btnShareClick(); });
  QObject::connect(btnPresentStop, &QToolButton::clicked, this, [this] { btnPresentStopClick(); });
  QObject::connect(comShare, &QToolButton::clicked, this, [this] { comShareClick(); });
  QObject::connect(btnMicOnOff, &QToolButton::clicked, this, [this] { btnMicOnOffClick(); });
  QObject::connect(btnCamOnOff, &QToolButton::clicked, this, [this] { btnCamOnOffClick(); });
  QObject::connect(btnMsg, &QToolButton::clicked, this, [this] { btnMsgClick(); });
  // The three chat buttons share one handler because which of them is visible depends on the
  // layout; each opens the chat or closes it.
  QObject::connect(btnShowChat, &QToolButton::clicked, this, [this] { btnMsgClick(); });
  QObject::connect(btnShowBottom, &QToolButton::clicked, this, [this] { btnMsgClick(); });
  QObject::connect(btnMode, &QToolButton::clicked, this, [this] { btnModeClick(); });
  QObject::connect(btnClose, &QToolButton::clicked, this, [this] { btnCloseClick(); });
  QObject::connect(btnPresenterWithDrawal, &QToolButton::clicked, this, [this] {
    ShowMenu(btnPresenterWithDrawal, PresenterMenu(),
             [this](const TShareMenuItem& i) { onChangePresenterListMenuClick(i.STID); });
  });
  QObject::connect(btnMouseWithDrawal, &QToolButton::clicked, this,
                   [this] { ChangeMouseOwner(btnMouseWithDrawal); });
  QObject::connect(btnMouseWithDrawal2, &QToolButton::clicked, this,
                   [this] { ChangeMouseOwner(btnMouseWithDrawal2); });
  QObject::connect(btnMsgSend, &QPushButton::clicked, this, [this] { btnMsgSendClick(); });
  QObject::connect(edtMsgInput, &QLineEdit::returnPressed, this, [this] { btnMsgSendClick(); });
  // Older messages on the wheel, Ctrl+C on a row, files dropped on the list
  // or the input.
  lbChat->setAcceptDrops(true);
  lbChat->viewport()->setAcceptDrops(true);
  edtMsgInput->setAcceptDrops(true);
  // Wheel and drag events arrive at the list's viewport but key presses at the list itself, so
  // both need the filter.
  lbChat->viewport()->installEventFilter(this);
  lbChat->installEventFilter(this);
  edtMsgInput->installEventFilter(this);

  // The meeting's own timers (connect delay, ping) run on this event loop.
  FMainTimers = new QTimer(this);
  // Set up here but started in startMeetRoom: a window that only shows messages never runs it.
  FMainTimers->setInterval(10);
  QObject::connect(FMainTimers, &QTimer::timeout, this, [] { meet::ProcessMainTimers(); });
  UIUpdateTopMenu(FVAMainUIMode);
}

TFrameChatViewVM::~TFrameChatViewVM() {
  // Revoked first, so that guarded functions handed out earlier, such as the invite dialog's
  // getter, no longer reach this object during the steps below.
  FAlive.Revoke();
  if (FrameChatViewVM == this) FrameChatViewVM = nullptr;
  lbChat->clear();
  if (FPluginVaMeeting) {
    // Nothing the controller or its room manager raises from here on may
    // reach this half-destroyed window: the bindings go first.
    FPluginVaMeeting->OnPluginAppInitCompleteEvent = nullptr;
    FPluginVaMeeting->OnStatusChangeEvent = nullptr;
    FPluginVaMeeting->OnVAMemberADD = nullptr;
    FPluginVaMeeting->OnVAMemberDEL = nullptr;
    FPluginVaMeeting->OnHostExitEvent = nullptr;
    FPluginVaMeeting->OnShowMessage = nullptr;
    if (IMeetWindowRoom* room = WindowRoom()) {
      room->OnIsHostChange = nullptr;
      room->OnIsPresenterChange = nullptr;
      room->OnIsMouseOwnerChange = nullptr;
      room->SetMyTile(nullptr);
      room->SetMyScreenEvent(nullptr);
    }
    // Asks to leave only after the events are unbound. The wait below ends as soon as CloseReqFlag
    // is set and after about 6 seconds at the latest (60 x 100 ms).
    FPluginVaMeeting->closeMeetRoom();
    // Up to 60 polls of 100 ms for the server's echo of the exit.
    for (int i = 0; i < 60 && !FPluginVaMeeting->CloseReqFlag(); ++i) {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 100 && !FPluginVaMeeting->CloseReqFlag()) {
        // The exit's answer needs the event loop and the meeting's timers, so both are run by hand
        // here. User input is held back, since a click could otherwise run a handler of this
        // window while it is being destroyed.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        meet::ProcessMainTimers();
        QThread::msleep(2);
      }
    }
    // Freed here by hand while the tiles still exist: they are child widgets, which go later, in
    // the base class's destructor.
    FPluginVaMeeting.reset();
  }
  if (FChatRoom) {
    if (FChatRoom->FormActivate()) FChatRoom->setFormActivate(false);
  }
}

// ---- The room --------------------------------------------------------------------

void TFrameChatViewVM::setChatRoom(std::shared_ptr<TChatRoom> Value) {
  // Compared before the base call, which changes FChatRoom. Setting the same room again must not
  // initialise it a second time, and a null room ends here too.
  const bool same = Value == FChatRoom;
  TFrameChatView::setChatRoom(Value);
  if (same || !FChatRoom) return;
  UpdateTitle();
  FChatRoom->setShow(true);
  FChatRoom->init();
  DoInitComplete();
}

void TFrameChatViewVM::FormDeactivate() {
  TFrameChatView::FormDeactivate();
  if (FChatRoom) FChatRoom->setFormActivate(false);
}

// ---- Starting ----------------------------------------------------------------------

void TFrameChatViewVM::doMakeMeetRoom(TPluginAppInfoPtr aAppInfo, const std::string& aTitle) {
  startMeetRoom(aAppInfo, true, "", aTitle);
}

void TFrameChatViewVM::doJoinMeetRoom(TPluginAppInfoPtr aAppInfo, const std::string& aMeetId) {
  startMeetRoom(aAppInfo, false, aMeetId, "");
}

// Common path of making and joining. The events and the user's identity are set before the request
// goes out, because its result comes back through those events. aMeetId is used for joining only;
// a new meeting is told its title alone.
void TFrameChatViewVM::startMeetRoom(const TPluginAppInfoPtr& aAppInfo, bool aMake,
                                     const std::string& aMeetId, const std::string& aTitle) {
  if (FPluginVaMeeting) return;  // one meeting per window
  const TMeetWindowEnv& env = gMeetWindowEnv();
  FPluginVaMeeting = std::make_unique<meet::TPluginVAMeeting>(env.RoomMgrFactory, env.Consts);
  meet::TPluginVAMeeting& m = *FPluginVaMeeting;
  m.OnPluginAppInitCompleteEvent = [this](bool aInited, const TPluginAppInfoPtr&) {
    PluginAppInitComplete(aInited);
  };
  m.OnStatusChangeEvent = [this](uint16_t s, ECtrlType t, bool a) { onStatusChangeEvent(s, t, a); };
  m.OnVAMemberADD = [this](const TAttendMeetUser& u) { onMemberADD(u); };
  m.OnVAMemberDEL = [this](int s) { onMemberDEL(static_cast<uint16_t>(s)); };
  m.OnHostExitEvent = [this] { onMeetHostExit(); };
  m.OnShowMessage = [this](const std::string& aText) {
    if (!aText.empty()) ShowMessage(aText);
  };
  m.MonitorLefts = &MonitorLeftsNow;
  m.PluginAppInfo = aAppInfo;
  // A display share leaves this window and the main window out (X window
  // ids fit the 32 bits of the capture's window list).
  m.OwnerFormHwnd = static_cast<uint32_t>(window()->winId());
  if (env.MainFormHwnd) m.MainFormHwnd = static_cast<uint32_t>(env.MainFormHwnd());
  std::string userId = env.UserId, userName = env.UserName;
  // The environment's identity comes first; the room's own buddy fills in only what was left
  // empty.
  if (FChatRoom) {
    if (userId.empty()) userId = FChatRoom->MyBuddy().UserId;
    if (userName.empty()) userName = FChatRoom->MyBuddy().UserName;
  }
  m.UserId = userId;
  m.setNickName(userName);
  m.setMeetTitle(aTitle);
  if (FChatRoom) m.RoomId = FChatRoom->RoomId();
  // Started before the request because the controller's connect delay runs on these timers.
  FMainTimers->start();
  if (aMake) {
    m.makeMeetingRoom();
  } else {
    // The server comes from the room when it knows one, otherwise from the start parameters, and
    // is empty when there are no parameters either.
    const std::string host = FChatRoom && !FChatRoom->VASvrIp().empty()
                                 ? FChatRoom->VASvrIp()
                                 : (aAppInfo ? aAppInfo->Params.Values("vaserverhost") : "");
    m.joinMeetingRoom(host, aMeetId);
  }
}

// Runs once the controller has finished starting. On failure it shows a message and asks the owner
// to close; on success it binds the room, sends the camera's settings, tells the chat room,
// requests microphone and camera, and refreshes the bars.
void TFrameChatViewVM::PluginAppInitComplete(bool aInited) {
  if (!aInited) {
    ShowMessage(kJoinFailText);
    RequestClose();
    return;
  }
  if (FChatRoom) FPluginVaMeeting->RoomId = FChatRoom->RoomId();
  BindRoomEvents();
  // Setting the index a combo box already has emits nothing. With the first camera already
  // selected the handler is therefore called directly; otherwise changing the index calls it.
  if (comCamDevList->count() > 0) {
    if (comCamDevList->currentIndex() == 0)
      comCamDevListChange();
    else
      comCamDevList->setCurrentIndex(0);
  }
  // The same rule for the slider: it starts at 1, so moving it to 3 sends the level through its
  // signal, but a user who already chose 3 needs the direct call.
  if (tbCamQuility->value() == 3)
    tbCamQuilityChange(3);
  else
    tbCamQuility->setValue(3);
  changePresenter();
  if (FChatRoom) {
    // This is the chat room's own record, not the controller of the same name in meet, so the mode
    // and the fields are copied one by one.
    TPluginVAMeeting joined;
    joined.FRoomMode = FPluginVaMeeting->RoomMode() == meet::ERoomMode::mtMake ? ERoomMode::mtMake
                                                                               : ERoomMode::mtJoin;
    joined.FRoomId = FPluginVaMeeting->RoomId;
    joined.FMeetId = FPluginVaMeeting->MeetId();
    joined.FMeetTitle = FPluginVaMeeting->MeetTitle();
    FChatRoom->VAMeetingJoinComplete(joined);
  }
  setVAMainUIMode(vmuNormal);
  if (IMeetWindowRoom* room = WindowRoom()) {
    // These are the requests the microphone and camera buttons send. They follow the device and
    // quality settings above, so the camera is asked for with its settings already chosen.
    room->StatusChangeAction(MySTID(), atyAudio);
    room->StatusChangeAction(MySTID(), atyVideo);
  }
  setCaptionTitle(FPluginVaMeeting->MeetTitle());
  lbTitle->setText(Q(FPluginVaMeeting->MeetTitle()));
  UIUpdateTopMenu(FVAMainUIMode);
  UpdateTitle();
  // Must be set before UpdateDeviceNotes, which shows no note until the meeting has joined.
  FJoined = true;
  UpdateDeviceNotes();
}

bool TFrameChatViewVM::HasCamera() const {
  return comCamDevList->count() > 0;
}

void TFrameChatViewVM::UpdateDeviceNotes() {
  const bool meeting = FJoined && !FMsgOnly && WindowRoom() != nullptr;
  // A note appears only while its own button does not show the enabled picture. For sound, either
  // missing device is enough: a microphone without a speaker still gives the note.
  const bool noSound = meeting && !FHasSoundDevices && MicPicture != "imgMicEnable";
  const bool noCam = meeting && !HasCamera() && CamPicture != "imgCamEnable";
  // Logged when a note comes up, beside the device mixer's own lines.
  if ((noSound && !lbNoSoundNote->isVisibleTo(lyDeviceNote)) ||
      (noCam && !lbNoCamNote->isVisibleTo(lyDeviceNote)))
    AddLog(vorel::lolWarn, std::string("TFrameChatViewVM: the meeting runs without") +
                               (noSound && !FHasMic ? " microphone" : "") +
                               (noSound && !FHasSpeaker ? " speaker" : "") +
                               (noCam ? " camera" : ""));
  // Set after the test for logging, which looks at the notes' state before this call; in this
  // order a note is logged when it appears and not at each refresh.
  lbNoSoundNote->setVisible(noSound);
  lbNoCamNote->setVisible(noCam);
  lyDeviceNote->setVisible(noSound || noCam);
}

void TFrameChatViewVM::BindRoomEvents() {
  IMeetWindowRoom* room = WindowRoom();
  if (!room) return;
  room->OnIsHostChange = [this](bool) { UIUpdateTopMenu(FVAMainUIMode); };
  room->OnIsPresenterChange = [this](bool) {
    UIUpdateTopMenu(FVAMainUIMode);
    changePresenter();
  };
  room->OnIsMouseOwnerChange = [this](bool v) { setIsMouseOwner(v); };
  room->SetLargeTile(LargeTile());
  // The own shared screen, on the capture reader's thread.
  room->SetMyScreenEvent([this](const uint8_t* aBmp, size_t aLen) {
    // Decoded into a local image on the capture reader's thread. The length is capped because the
    // loader takes an int, and data that do not decode are dropped, leaving the picture shown
    // before.
    QImage frame;
    if (frame.loadFromData(aBmp, static_cast<int>(std::min<size_t>(aLen, INT32_MAX)), "BMP"))
      onScreenCaptureEvent(frame);
  });
}

IMeetWindowRoom* TFrameChatViewVM::WindowRoom() const {
  if (!FPluginVaMeeting) return nullptr;
  // A cross cast from the controller's interface to the window's. It gives null without a room
  // manager or when the manager lacks that interface, so callers test the result and ask again
  // each time.
  return dynamic_cast<IMeetWindowRoom*>(FPluginVaMeeting->RoomMgr());
}

TImgFrm* TFrameChatViewVM::LargeView() const {
  return frmVideoLarge->ImgFrame();
}

uint16_t TFrameChatViewVM::MySTID() const {
  meet::IMeetRoomMgr* mgr = FPluginVaMeeting ? FPluginVaMeeting->RoomMgr() : nullptr;
  // 0 stands for no STID: there is no controller or it has no room manager yet.
  return mgr ? mgr->MyInfo()._STID : 0;
}

bool TFrameChatViewVM::MeetingRuns() const {
  return WindowRoom() != nullptr;
}

std::string TFrameChatViewVM::NameOf(uint16_t aSTID) const {
  // The user's own name comes from the controller because the roster holds the others only. An
  // unknown STID gives an empty name.
  if (aSTID == MySTID() && FPluginVaMeeting) return FPluginVaMeeting->getNickName();
  if (IMeetWindowRoom* room = WindowRoom())
    if (auto u = room->AttendeeOf(aSTID)) return u->_UName;
  return {};
}

// ---- Members and tiles -----------------------------------------------------------------

QImage TFrameChatViewVM::ProfilePictureOf(const std::string& aUserId, bool aOwn) const {
  QImage pic;
  if (!FChatRoom) return pic;
  std::string talkId = aOwn ? FChatRoom->MyBuddy().TalkId : std::string();
  const TChatRoomEnv* env = FChatRoom->TalkMgr();
  // The meeting knows a user id while pictures are asked for by talk id, so the contacts are
  // searched for the entry that links the two.
  if (talkId.empty() && env && env->Buddies)
    for (const TRoomBuddy& b : env->Buddies->getBuddyList())
      if (b.UserId == aUserId) {
        talkId = b.TalkId;
        break;
      }
  // Unknown to the contacts: the default picture.
  FChatRoom->getUserBMPPic(talkId.empty() ? aUserId : talkId, pic);
  return pic;
}

void TFrameChatViewVM::onMemberADD(const TAttendMeetUser& aUser) {
  // The attendee's _UEmail field is compared with the user id the controller was given; that match
  // is what makes a tile the user's own.
  const bool own = FPluginVaMeeting && aUser._UEmail == FPluginVaMeeting->UserId;
  if (own) {
    const int index =
        FrameCamViewList1->AssignMember(aUser._STID, true, ProfilePictureOf(aUser._UEmail, true));
    // The own tile shows the own camera's pictures.
    if (IMeetWindowRoom* room = WindowRoom(); room && index >= 0)
      room->SetMyTile(FrameCamViewList1->Tile(index));
  } else if (IMeetWindowRoom* room = WindowRoom(); room && room->AttendeeOf(aUser._STID)) {
    // A fifth remote attendee finds no free tile and is shown in none.
    FrameCamViewList1->AssignMember(aUser._STID, false, ProfilePictureOf(aUser._UEmail, false));
    // The index is looked up again after the assignment: it is negative when the attendee got no
    // tile, and the room manager is then given none.
    if (const int index = FrameCamViewList1->Tiles().IndexOf(aUser._STID); index >= 0)
      room->SetMemberTile(aUser._STID, FrameCamViewList1->Tile(index));
  }
  changePresenter();
}

void TFrameChatViewVM::onMemberDEL(uint16_t aSTID) {
  // The index is taken first because ClearSTID at the end frees the tile and the STID would no
  // longer lead to it. Somebody shown in no tile needs no further work.
  const int index = FrameCamViewList1->Tiles().IndexOf(aSTID);
  if (index < 0) return;
  // If the large view mirrors the leaving attendee, the mirroring stops and the default picture
  // returns. Forget then drops the tile from the choice, so whoever takes the tile next is not
  // shown large by mistake.
  if (FLargeChoice.Mirrored() == index) {
    FrameCamViewList1->Tile(index)->ImgFrame()->setOnExternalDrawing(nullptr);
    ShowLargeDefault();
  }
  FLargeChoice.Forget(index);
  if (IMeetWindowRoom* room = WindowRoom()) room->SetMemberTile(aSTID, nullptr);
  FrameCamViewList1->ClearSTID(aSTID);
}

void TFrameChatViewVM::changePresenter() {
  IMeetWindowRoom* room = WindowRoom();
  if (!room) return;
  const uint16_t presenter = room->PresenterSTID();
  if (presenter == 0) return;
  // A presenter not yet in the roster is skipped for now; onMemberADD calls this method again when
  // the attendee arrives.
  if (presenter != MySTID() && !room->AttendeeOf(presenter)) return;
  FrameCamViewList1->changeScreen(presenter);
}

void TFrameChatViewVM::ShowLargeDefault() {
  LargeView()->setSrcDrawUserName("");
  LargeView()->ShowDefault();
}

// Applies one attendee's change of microphone, camera or screen. StatusReactionOf decides what
// follows from the present state, and the rest carries it out: the user's own button, the large
// view, the layout, the tile's marks and the top bar.
void TFrameChatViewVM::onStatusChangeEvent(uint16_t aSTID, ECtrlType aType, bool aActive) {
  IMeetWindowRoom* room = WindowRoom();
  if (!room) return;
  const bool own = aSTID == MySTID();
  TAttendMeetUser user;
  if (own) {
    user = FPluginVaMeeting->getUserStatus(aSTID);
  } else if (auto u = room->AttendeeOf(aSTID)) {
    user = *u;
  }
  // An attendee not found leaves the record empty, and the event is ignored.
  if (user._STID == 0) return;
  const int tile = FrameCamViewList1->Tiles().IndexOf(aSTID);
  // Computed before FIsScreenActive and the large view's choice change below, so the decision sees
  // the state as it was before this event.
  const TStatusReaction r = StatusReactionOf(aType, own, aActive, FVAMainUIMode, FIsScreenActive,
                                             FLargeChoice.Mirrored(), tile);
  if (r.SetOwnButton) {
    // The button and the stored picture name are chosen by the same rule and must stay paired; a
    // type other than audio and video counts as the screen share.
    QToolButton* b = aType == atyAudio ? btnMicOnOff : aType == atyVideo ? btnCamOnOff : btnShare;
    std::string& pic = aType == atyAudio   ? MicPicture
                       : aType == atyVideo ? CamPicture
                                           : SharePicture;
    pic = r.OwnPicture;
    b->setProperty("picture", Q(pic));
    b->setStyleSheet(BarButtonStyle(r.OwnColour));
  }
  if (aType == atyScreen) {
    FIsScreenActive = aActive;
    if (aActive) {
      // Each tile stops mirroring; the sharer's frames come to the large view.
      for (int i = 0; i < TMeetTiles::kCount; ++i)
        FrameCamViewList1->Tile(i)->ImgFrame()->setOnExternalDrawing(nullptr);
      FLargeChoice.ScreenStarted();
      LargeView()->setSrcDrawUserName(user._UName.empty() ? NameOf(aSTID) : user._UName);
    } else {
      // The shared picture goes at once, whatever comes later: the room
      // manager draws no more of it once the share has ended.
      ShowLargeDefault();
      // Gives the tile to mirror again now that the share is over, or a negative value when the
      // large view is to stay on its default picture.
      const int again = FLargeChoice.ScreenEnded();
      if (again >= 0) {
        TImgFrm* src = FrameCamViewList1->Tile(again)->ImgFrame();
        LargeView()->setSrcDrawUserName(
            NameOf(static_cast<uint16_t>(FrameCamViewList1->Tile(again)->STID())));
        src->setOnExternalDrawing([this](const QImage& img) { LargeView()->SetSrcBitmap(img); });
        // The tile's current picture shows at once (its camera may send no
        // more).
        LargeView()->SetSrcBitmap(src->SrcBitmap());
      }
    }
  }
  if (r.SwitchTo) setVAMainUIMode(*r.SwitchTo);
  if (r.RepeatViewRequest >= 0)
    onUserChangeViewRequestEvent(FrameCamViewList1->Tile(r.RepeatViewRequest)->ImgFrame());
  if (r.UpdateTileFlags) {
    // The tiles are updated by STID, so the record carries the event's own STID whatever its
    // source filled in.
    user._STID = aSTID;
    FrameCamViewList1->onStatusChangeEvent(user);
  }
  changePresenter();
  if (r.UpdateTopMenu) UIUpdateTopMenu(FVAMainUIMode);
  if (own && (aType == atyAudio || aType == atyVideo)) UpdateDeviceNotes();
}

void TFrameChatViewVM::onUserChangeViewRequestEvent(TImgFrm* aSender) {
  // A shared screen holds the large view, and clicks on tiles are ignored until it ends.
  if (FIsScreenActive) return;
  int index = -1;
  for (int i = 0; i < TMeetTiles::kCount; ++i)
    if (FrameCamViewList1->Tile(i)->ImgFrame() == aSender) index = i;
  if (index < 0) return;
  // All tiles are detached before one is attached, so at most one camera draws into the large view
  // and pictures of two attendees cannot alternate there.
  for (int i = 0; i < TMeetTiles::kCount; ++i)
    FrameCamViewList1->Tile(i)->ImgFrame()->setOnExternalDrawing(nullptr);
  // The choice object answers with the tile to show, or a negative value for none, which brings
  // back the default picture.
  const int now = FLargeChoice.Click(index, FIsScreenActive);
  if (now < 0) {
    ShowLargeDefault();
    return;
  }
  const uint16_t stid = static_cast<uint16_t>(FrameCamViewList1->Tile(now)->STID());
  LargeView()->setSrcDrawUserName(NameOf(stid));
  // The function is stored in the tile and may be called when the large view is already gone; the
  // guarded pointer then reads null and the picture is dropped.
  QPointer<TImgFrm> large(LargeView());
  aSender->setOnExternalDrawing([large](const QImage& img) {
    if (large) large->SetSrcBitmap(img);
  });
  // The tile's current picture shows at once.
  LargeView()->SetSrcBitmap(aSender->SrcBitmap());
}

void TFrameChatViewVM::onScreenCaptureEvent(const QImage& aFrame) {
  LargeView()->SetSrcBitmap(aFrame);
}

void TFrameChatViewVM::setIsMouseOwner(bool aValue) {
  // The flag also decides whether FrameKeyDown and FrameKeyUp send keys, so pointer and keyboard
  // control start and end together.
  if (aValue == FIsMouseOwner) return;
  FIsMouseOwner = aValue;
  LargeView()->setIsMouseOwner(aValue);
}

// ---- Host exit and closing -----------------------------------------------------------------

void TFrameChatViewVM::onMeetHostExit() {
  // Deferred once more: shown after the command's handling has returned.
  QMetaObject::invokeMethod(this, FAlive.Guard([this] {
    // The guard drops the queued call when the window has been destroyed meanwhile; the title is
    // read only if the controller still exists.
    const std::string title = FPluginVaMeeting ? FPluginVaMeeting->MeetTitle() : "";
    ShowMessage(HostExitText(title));
    RequestClose();
  }),
                            Qt::QueuedConnection);
}

void TFrameChatViewVM::ShowMessage(const std::string& aText) {
  if (const auto& show = gMeetWindowEnv().ShowMessage) show(this, aText);
}

void TFrameChatViewVM::RequestClose() {
  // Only asks the owner to close. Leaving the meeting itself happens in the destructor.
  if (OnChatViewClose) OnChatViewClose();
}

void TFrameChatViewVM::btnCloseClick() {
  if (IMeetWindowRoom* room = WindowRoom()) {
    // The camera and the share are switched off only if they are on: the camera request is the one
    // its button sends in either direction, so sending it with the camera off would ask for the
    // opposite.
    if (room->IsMyCamActive()) room->StatusChangeAction(MySTID(), atyVideo);
    if (room->IsMyScreenShow()) room->ShowMyScreen(false, getDefaultMonitorNum(), 0);
  }
  RequestClose();
}

void TFrameChatViewVM::PluginVAMeetingCaptureError() {
  if (IMeetWindowRoom* room = WindowRoom(); room && room->IsMyScreenShow())
    room->ShowMyScreen(false, getDefaultMonitorNum(), 0);
}

int TFrameChatViewVM::getDefaultMonitorNum() {
  // The remembered display is checked against the displays present now at each use, because they
  // may have changed since the last share.
  FDefaultMonitorNum = DefaultMonitorOf(MonitorLeftsNow(), FDefaultMonitorNum);
  return FDefaultMonitorNum;
}

// ---- Layouts --------------------------------------------------------------------------------

void TFrameChatViewVM::PlaceTiles() {
  const TVAMainLayout& l = MainLayoutOf(FVAMainUIMode);
  QWidget* target = l.TilesInBottomList ? lyBottomCamList : Layout3;
  // Moved only when the holder really changes. setParent hides a widget, so it has to be shown
  // again after it joins the new layout.
  if (FrameCamViewList1->parentWidget() != target) {
    FrameCamViewList1->setParent(target);
    target->layout()->addWidget(FrameCamViewList1);
    FrameCamViewList1->show();
  }
}

// Switches between the normal and the expanded layout: top bar, minimum size, strip and its
// holder, chat margins, then the window's size. The same mode again does nothing, which also keeps
// a size the user has chosen.
void TFrameChatViewVM::setVAMainUIMode(TVAMainUIMode aValue) {
  if (aValue == FVAMainUIMode) return;
  FVAMainUIMode = aValue;
  UIUpdateTopMenu(aValue);
  // Comes before the strip's width is computed below, since the tiles' width is read after the
  // strip knows its view mode.
  FrameCamViewList1->setIsMaxViewMode(aValue == vmuExpand);
  const TVAMainLayout& l = MainLayoutOf(aValue);
  ModePicture = l.ModePicture;
  btnMode->setProperty("picture", Q(ModePicture));
  btnMode->setIcon(ButtonIcon(ModePicture, ""));
  btnMode->setAccessibleName(aValue == vmuExpand ? QString::fromUtf8("작게 보기")
                                                 : QString::fromUtf8("크게 보기"));
  if (OnFormMinResizeRequest) OnFormMinResizeRequest(l.BaseSize.W, l.BaseSize.H);
  lyMainMinBottom->setFixedHeight(static_cast<int>(l.MinBottomHeight));
  // A row whose layout height is below 1 is hidden as well, so that it leaves no spacing behind in
  // the main area.
  lyMainMinBottom->setVisible(l.MinBottomHeight >= 1);
  lyMainMaxBottom->setFixedHeight(static_cast<int>(l.MaxBottomHeight));
  lyMainMaxBottom->setVisible(l.MaxBottomHeight >= 1);
  PlaceTiles();
  const int stripW = FrameCamViewList1->ItemWidth() * TMeetTiles::kCount;
  if (l.TilesInBottomList) {
    // The 16 pixels are the holder's left and right margins of 8 each, so the tiles keep their
    // full width.
    lyBottomCamList->setFixedWidth(stripW + 16);
    lyBottomCamList->show();
  } else {
    Layout3->setFixedWidth(stripW);
    lyBottomCamList->setFixedWidth(0);
    lyBottomCamList->hide();
  }
  lyBottomChat->layout()->setContentsMargins(l.ChatPadLeft, l.ChatPadTop, l.ChatPadRight,
                                             l.ChatPadBottom);
  if (OnFormResizeRequest) OnFormResizeRequest(l.BaseSize.W, l.BaseSize.H);
  if (aValue == vmuNormal) {
    // The base size just requested is the one without the chat. Setting the field back to hidden
    // without running its update lets the setter below see a change and add the chat's height
    // again.
    if (FVABottomUIMode == vbuShow) {
      FVABottomUIMode = vbuHide;
      setVABottomUIMode(vbuShow);
    }
  } else if (FVABottomUIMode == vbuShow) {
    // In the expanded layout the open chat takes a new height inside the window, and the window
    // itself does not grow for it.
    lyBottom->setFixedHeight(BottomChangeOf(aValue, vbuShow, height()).BottomHeight);
  }
  if (aValue == vmuExpand)
    if (QWidget* w = window(); w && w != this) {
      // The bounds are those of all screens together, so a window on a second monitor is not
      // pulled to the first; without a screen a 1920 x 1080 desktop is assumed.
      const QRect desk = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->virtualGeometry()
                             : QRect(0, 0, 1920, 1080);
      const TRectI r =
          KeepOnDesktop({w->x(), w->y(), w->width(), w->height()}, {desk.width(), desk.height()});
      w->move(r.X, r.Y);
    }
}

void TFrameChatViewVM::setVABottomUIMode(TVABottomUIMode aValue) {
  if (aValue == FVABottomUIMode) return;
  const TVABottomUIMode old = FVABottomUIMode;
  FVABottomUIMode = aValue;
  UpdateVABottomUIMode(old);
}

void TFrameChatViewVM::UpdateVABottomUIMode(TVABottomUIMode) {
  // The sizes depend on both modes and the present height, so both fields must hold their new
  // values before this call.
  const TBottomChange c = BottomChangeOf(FVAMainUIMode, FVABottomUIMode, height());
  if (FVABottomUIMode == vbuShow) {
    // Opening the chat counts as reading it, so the new-message badge goes.
    imgBadge->hide();
    lyBottom->setFixedHeight(c.BottomHeight);
    lyBottom->show();
  } else {
    lyBottom->hide();
  }
  const QString chatName =
      FVABottomUIMode == vbuShow ? QString::fromUtf8("채팅 닫기") : QString::fromUtf8("채팅 열기");
  btnShowChat->setAccessibleName(chatName);
  btnShowBottom->setAccessibleName(chatName);
  AddLog(lolDebug, std::string(">>>>>>>> FVAMainUIMode : ") + VAMainUIModeName(FVAMainUIMode) +
                       ", FVABottomUIMode : " + VABottomUIModeName(FVABottomUIMode) +
                       ", Height : " + std::to_string(height()) +
                       ", ReszHei : " + std::to_string(c.ResizeDelta));
  // The size before the minimum grows: a larger minimum already grows the
  // window, and the change is added to the size it had.
  QWidget* w = window();
  // When the view is itself the top-level window its own size is used. A height of 600 with a
  // change of 200 makes the request below 800.
  const int curW = w && w != this ? w->width() : width();
  const int curH = w && w != this ? w->height() : height();
  if (OnFormMinResizeRequest) OnFormMinResizeRequest(c.MinSize.W, c.MinSize.H);
  if (OnFormResizeRequest && c.ResizeDelta != 0) {
    OnFormResizeRequest(curW, curH + c.ResizeDelta);
    // The chat grows the window downward: a window low on its screen moves
    // up so that the chat's input stays on the screen.
    if (w && w != this && w->isVisible() && w->screen()) {
      const QRect frame = w->frameGeometry();
      // The larger of the frame and the window size is used, so the size that has already grown
      // counts. Only a corner that has to change leads to a move.
      const QPoint at = vorel::KeepInsideArea(frame.topLeft(), frame.size().expandedTo(w->size()),
                                              w->screen()->availableGeometry());
      if (at != frame.topLeft()) w->move(at);
    }
  }
}

// The first half depends on the layout alone and works without a meeting; the second half depends
// on the user's roles. It must run after a change of either, which is why the mode setter, the
// role events and the status events call it.
void TFrameChatViewVM::UIUpdateTopMenu(TVAMainUIMode aMode) {
  const TTopMenuLayout& t = TopMenuLayoutOf(aMode);
  lyTopMenuShare->setContentsMargins(t.ShareLeftPad, 0, 0, 0);
  lyTopMenuSetMic->setContentsMargins(t.MicLeftPad, 0, 0, 0);
  lyTopMenuSetCam->setContentsMargins(t.CamLeftPad, 0, 0, 0);
  btnPresentStop->setVisible(t.TextsVisible);
  txtMicVol->setVisible(t.TextsVisible);
  txtCamQuility->setVisible(t.TextsVisible);
  btnShare->setText(t.TextsVisible ? QString::fromUtf8("화면 공유") : QStringLiteral("▣"));
  IMeetWindowRoom* room = WindowRoom();
  TTopMenuRoles roles;
  roles.MeetingRuns = room != nullptr;
  if (room) {
    roles.IsPresenter = room->isMyPresenter();
    roles.IsHost = room->isMyHost();
    roles.MyScreenShown = room->IsMyScreenShow();
  }
  const TTopMenuState s = TopMenuStateOf(roles);
  // The control group has no width in the normal layout, whether a meeting
  // runs or not (shown there, it squeezed the title to a clipped glyph).
  lyTopMenuCtrl->setVisible(t.CtrlWidth > 0 && (!roles.MeetingRuns || s.CtrlVisible));
  // Without a meeting there are no roles to apply, and the buttons keep the state they had.
  if (!roles.MeetingRuns) return;
  comShare->setEnabled(s.ShareEnabled);
  btnShare->setEnabled(s.ShareEnabled);
  btnPresentStop->setEnabled(s.PresentStopEnabled);
  btnMouseWithDrawal->setVisible(s.MouseBtnVisible);
  btnMouseWithDrawal2->setVisible(s.MouseBtnVisible);
  btnPresenterWithDrawal->setVisible(s.PresenterBtnVisible);
  imgHostIcon->setVisible(s.HostIconVisible);
}

void TFrameChatViewVM::btnModeClick() {
  setVAMainUIMode(FVAMainUIMode == vmuNormal ? vmuExpand : vmuNormal);
}

void TFrameChatViewVM::btnMsgClick() {
  setVABottomUIMode(FVABottomUIMode == vbuShow ? vbuHide : vbuShow);
}

void TFrameChatViewVM::resizeEvent(QResizeEvent* aEvent) {
  TFrameChatView::resizeEvent(aEvent);
  // A new width wraps the texts differently, so each row is laid out again and its height passed
  // to the list. The cast holds because AddTalkMessage puts in only this type of row.
  for (int i = 0; i < lbChat->count(); ++i)
    if (auto* row = static_cast<TVAMsgItem*>(lbChat->itemWidget(lbChat->item(i))))
      lbChat->item(i)->setSizeHint(QSize(0, row->uiUpdate(lbChat->viewport()->width())));
}

void TFrameChatViewVM::doMsgOnlyViewMode() {
  // Set before the layout changes; while it is set UpdateDeviceNotes shows no note about devices.
  FMsgOnly = true;
  setVAMainUIMode(vmuNormal);
  setVABottomUIMode(vbuShow);
  lyMain->hide();
  for (QWidget* w : {lyTopMenuShare, lyTopMenuSetMic, lyTopMenuSetCam, lyTopMenuChat, lyTopMenuCtrl,
                     static_cast<QWidget*>(btnMode)})
    w->hide();
  static_cast<QVBoxLayout*>(layout())->setStretchFactor(lyBottom, 1);
  // The bottom mode fixed the chat's height. Both limits are lifted so that the stretch factor
  // above can let it fill the window in place of the hidden main area.
  lyBottom->setMinimumHeight(0);
  lyBottom->setMaximumHeight(QWIDGETSIZE_MAX);
  edtMsgInput->setEnabled(false);
  btnMsgSend->setEnabled(false);
  std::string title;
  // The title is taken only if it is present and a string, since reading another JSON type as a
  // string throws.
  if (FChatRoom && FChatRoom->VAInfo().is_object())
    if (auto it = FChatRoom->VAInfo().find("vatitle");
        it != FChatRoom->VAInfo().end() && it->is_string())
      title = it->get<std::string>();
  if (title.empty()) title = "No Title";
  setCaptionTitle(title);
  lbTitle->setText(Q(title));
  // Leaves 40 pixels free on each side: a width of 700 gives the title 620, and widths below 80
  // give 0.
  lbTitle->setFixedWidth(std::max(0, width() - 40 - 40));
}

// ---- Top bar commands ----------------------------------------------------------------------

void TFrameChatViewVM::btnShareClick() {
  // One button starts and ends the share. The window handle 0 means that it shares a whole
  // display, the default one.
  if (IMeetWindowRoom* room = WindowRoom())
    room->ShowMyScreen(!room->IsMyScreenShow(), getDefaultMonitorNum(), 0);
}

void TFrameChatViewVM::comShareClick() {
  // Not modal, just below the button (moved up by 1).
  popShare->popup(comShare->mapToGlobal(QPoint(0, comShare->height() - 1)));
}

void TFrameChatViewVM::btnPresentStopClick() {
  if (IMeetWindowRoom* room = WindowRoom()) room->ShowMyScreen(false, getDefaultMonitorNum(), 0);
}

void TFrameChatViewVM::btnMicOnOffClick() {
  if (IMeetWindowRoom* room = WindowRoom()) room->StatusChangeAction(MySTID(), atyAudio);
  // The button's picture changes only when the status event arrives, and onStatusChangeEvent
  // refreshes the notes again at that point.
  UpdateDeviceNotes();
}

void TFrameChatViewVM::btnCamOnOffClick() {
  if (IMeetWindowRoom* room = WindowRoom()) room->StatusChangeAction(MySTID(), atyVideo);
  UpdateDeviceNotes();
}

void TFrameChatViewVM::TrackBar1Change(int aValue) {
  // Both sliders are set only when they differ. Setting one calls this method again through its
  // signal, and the comparison ends that round.
  if (TrackBar1->value() != aValue) TrackBar1->setValue(aValue);
  // The volume frame writes the chosen recording device's volume.
  if (VolFrame1 && VolFrame1->trVol && VolFrame1->trVol->value() != aValue)
    VolFrame1->trVol->setValue(aValue);
  txtMicVol->setText(Q(MicVolumeText(aValue)));
}

void TFrameChatViewVM::tbCamQuilityChange(int aLevel) {
  // The texts change even without a meeting, while the level goes only to a room that exists;
  // PluginAppInitComplete sends a level again after the join.
  txtCamQuility->setText(Q(CamQualityText(aLevel)));
  lbCamQuality->setText(Q(CamQualityText(aLevel)));
  if (IMeetWindowRoom* room = WindowRoom()) room->SetCamQuality(aLevel);
}

void TFrameChatViewVM::comCamSetClick() {
  // Not modal, just below the button (moved up by 1).
  popCamSet->adjustSize();
  popCamSet->move(comCamSet->mapToGlobal(QPoint(0, comCamSet->height() - 1)));
  popCamSet->show();
}

void TFrameChatViewVM::comCamDevListChange() {
  // The index is -1 when the list has no entry, and there is no name to send.
  if (comCamDevList->currentIndex() < 0) return;
  if (IMeetWindowRoom* room = WindowRoom())
    room->SetCamDevice(comCamDevList->currentText().toStdString());
}

std::vector<TShareMenuItem> TFrameChatViewVM::MonitorMenu() {
  // The displays are read each time the menu opens, so the entries match the monitors connected at
  // that moment.
  return MonitorMenuOf(MonitorLeftsNow());
}

std::vector<TShareMenuItem> TFrameChatViewVM::WindowMenu() {
  return WindowMenuOf(TopWindowsNow(), CaptionTitle());
}

meet::IVideoTile* TFrameChatViewVM::LargeTile() const {
  return frmVideoLarge;
}

namespace {
std::vector<TMeetRosterEntry> EntriesOf(const std::vector<TAttendMeetUser>& aRoster) {
  std::vector<TMeetRosterEntry> out;
  out.reserve(aRoster.size());
  // The values fill the entry by position, and several neighbouring ones are flags: a change in
  // the order of TMeetRosterEntry's fields would compile and mix them up.
  for (const auto& u : aRoster)
    out.push_back({u._STID, u._UName, u._IsPresenter, u._IsMouseOwner, u._IsScreenActive, u._IsHost,
                   u._IsCamActive});
  return out;
}
}  // namespace

std::vector<TShareMenuItem> TFrameChatViewVM::PresenterMenu() {
  IMeetWindowRoom* room = WindowRoom();
  if (!room) return {};
  // The user is not in the roster, so the own STID and roles are passed beside it.
  return PresenterMenuOf(EntriesOf(room->Roster()), MySTID(), room->isMyHost(),
                         room->isMyPresenter());
}

std::vector<TShareMenuItem> TFrameChatViewVM::MouseOwnerMenu() {
  IMeetWindowRoom* room = WindowRoom();
  if (!room) return {};
  return MouseOwnerMenuOf(EntriesOf(room->Roster()), MySTID(), room->isMyPresenter());
}

void TFrameChatViewVM::ChangeMouseOwner(QToolButton* aAt) {
  ShowMenu(aAt, MouseOwnerMenu(),
           [this](const TShareMenuItem& i) { onChangeMouseOwnerListMenuClick(i.STID); });
}

// Fills the one shared popup menu with the given entries and opens it below a button without
// waiting. The click is reported later through aClick, after this method has returned.
void TFrameChatViewVM::ShowMenu(QToolButton* aAt, const std::vector<TShareMenuItem>& aItems,
                                const std::function<void(const TShareMenuItem&)>& aClick) {
  // The previous entries go with their connections, so a click cannot reach the handler of a list
  // shown earlier.
  PopupMenu->clear();
  for (const TShareMenuItem& item : aItems) {
    if (item.IsHeader && item.Text == "-") {
      PopupMenu->addSeparator();
      continue;
    }
    QAction* a = PopupMenu->addAction(Q(item.Text));
    // Headings stay visible but cannot be chosen, and no handler is connected to them.
    a->setEnabled(!item.IsHeader);
    if (!item.IsHeader)
      QObject::connect(a, &QAction::triggered, this, [aClick, item] { aClick(item); });
  }
  const QPoint at = aAt->mapToGlobal(QPoint(0, aAt->height()));
  // With the option on and a menu manager present, the program's own menu shows the same entries;
  // otherwise Qt's popup does.
  if (vorel::gAppOption && vorel::gAppOption->getBoolOption(vorel::aotEnableVorelMenu, false) &&
      vorel::gVorelMenuMgr) {
    vorel::gVorelMenuMgr->showVorelMenu(this, PopupMenu, at);
    return;
  }
  PopupMenu->popup(at);
}

void TFrameChatViewVM::onWindowListMenuClick(const TShareMenuItem& aItem) {
  popShare->hide();
  // A click closes the list by itself; an entry triggered by assistive
  // technology leaves it open over the shared picture.
  PopupMenu->hide();
  IMeetWindowRoom* room = WindowRoom();
  if (!room) return;
  // A display is shared by its number with window handle 0; a window is shared by its handle,
  // which then decides over the number 1.
  if (aItem.IsDesktop)
    room->ShowMyScreen(true, aItem.DesktopNumber, 0);
  else
    room->ShowMyScreen(true, 1, aItem.WindowHandle);
}

void TFrameChatViewVM::onChangePresenterListMenuClick(uint16_t aSTID) {
  IMeetWindowRoom* room = WindowRoom();
  if (!room) return;
  // The user's own share ends before the role is asked to change, so the screen is not still being
  // shown when somebody else becomes presenter.
  if (room->IsMyScreenShow()) room->ShowMyScreen(false, getDefaultMonitorNum(), 0);
  const TControlRequest r = PresenterClickOf(aSTID, MySTID(), room->isMyHost(),
                                             room->isMyPresenter(), room->PresenterSTID());
  room->requestControlChange(r.Target, r.Type, r.Active);
}

void TFrameChatViewVM::onChangeMouseOwnerListMenuClick(uint16_t aSTID) {
  IMeetWindowRoom* room = WindowRoom();
  if (!room) return;
  // Looks for the attendee who controls the mouse now. The roster lacks the user, so 0 means that
  // no other attendee has control.
  uint16_t owner = 0;
  for (const auto& u : room->Roster())
    if (u._IsMouseOwner) owner = u._STID;
  const TControlRequest r = MouseOwnerClickOf(aSTID, MySTID(), owner);
  room->requestControlChange(r.Target, r.Type, r.Active);
}

void TFrameChatViewVM::FrameKeyDown(QKeyEvent* aEvent) {
  IMeetWindowRoom* room = WindowRoom();
  // Keys are sent only while the user controls the presenter's mouse.
  if (!room || !FIsMouseOwner) return;
  const QString t = aEvent->text();
  // Only the first UTF-16 unit of the text is sent, and 0 for keys without text, such as the
  // arrows. The last argument tells a press (0) from a release, for which FrameKeyUp sends 2.
  room->notifyKeyboardEvent(aEvent->key(), t.isEmpty() ? 0 : t.at(0).unicode(),
                            static_cast<int>(aEvent->modifiers()), 0);
}

void TFrameChatViewVM::FrameKeyUp(QKeyEvent* aEvent) {
  IMeetWindowRoom* room = WindowRoom();
  if (!room || !FIsMouseOwner) return;
  const QString t = aEvent->text();
  room->notifyKeyboardEvent(aEvent->key(), t.isEmpty() ? 0 : t.at(0).unicode(),
                            static_cast<int>(aEvent->modifiers()), 2);
}

void TFrameChatViewVM::acInviteExecute() {
  if (const auto& show = gMeetWindowEnv().ShowInviteDialog) show(*this);
}

std::function<const meet::TPluginVAMeeting*()> TFrameChatViewVM::MeetingWhileOpen() {
  // A meeting that is gone reads as none.
  return FAlive.Guard([this]() -> const meet::TPluginVAMeeting* { return FPluginVaMeeting.get(); });
}

std::function<void(const std::string& aInviteList)> TFrameChatViewVM::InviteWhileOpen() {
  // The guard makes the returned function do nothing after this window is gone, so a dialog that
  // outlives it may still call it.
  return FAlive.Guard([this](const std::string& aList) { doVAUserInvite(aList); });
}

void TFrameChatViewVM::doVAUserInvite(const std::string& aInviteList) {
  const auto b = aInviteList.find_first_not_of(" \t\r\n");
  // A list of blanks only counts as no choice, which is what the invite dialog yields when nothing
  // was ticked.
  if (b == std::string::npos || !FChatRoom) return;
  std::optional<TJson> msg;
  FChatRoom->AddUserFromUI(aInviteList, msg);
  if (msg && FChatRoom->GetChatRoomType() != 0) {
    addWRMsg(msTrySend, *msg, swBottom);
    // Scrolls on by one visible page. The scroll bar limits the value to its own maximum, so no
    // check is needed.
    lbChat->verticalScrollBar()->setValue(lbChat->verticalScrollBar()->value() +
                                          lbChat->viewport()->height());
  }
}

// ---- Chat ----------------------------------------------------------------------------------

void TFrameChatViewVM::onChatRoomNewMsgEvent(TDbMsgList& aMsgList, EShowWay aShowWay) {
  // Ordered by date with a stable sort, so messages of the same date keep the order in which they
  // came.
  std::stable_sort(aMsgList.begin(), aMsgList.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const int roomType = FChatRoom ? static_cast<int>(FChatRoom->GetChatRoomType()) : 3;
  auto show = [&](const TJson& aMsg) {
    if (!aMsg.is_object()) return;
    const std::string scmd = aMsg.value("scmd", std::string());
    if (!IsShownSubCmd(scmd, roomType)) return;
    // A message without a whole-number state counts as sent.
    int status = msSendOK;
    if (auto it = aMsg.find("msgstate"); it != aMsg.end() && it->is_number_integer())
      status = it->get<int>();
    addWRMsg(static_cast<EMsgStatus>(status), aMsg, aShowWay);
    // Only "wr" messages light the badge, and only while the chat is closed; opening it hides the
    // badge again.
    if (scmd == "wr" && FVABottomUIMode != vbuShow) {
      imgBadge->show();
      imgBadge->raise();
    }
  };
  if (aShowWay == swBottom) {
    for (const auto& [date, msg] : aMsgList) show(msg);
  } else {
    // Rows for the top are inserted at index 0 one after another, so the newest must go first: 3,
    // 2, 1 inserted this way read 1, 2, 3 from the top.
    for (auto it = aMsgList.rbegin(); it != aMsgList.rend(); ++it) show(it->second);
  }
  lbChat->verticalScrollBar()->setValue(lbChat->verticalScrollBar()->value() +
                                        lbChat->viewport()->height());
  UpdateTitle();
}

void TFrameChatViewVM::OnChatRoomAddManualMsgEvent(const TJson& aJsonMsg, EShowWay) {
  // A message made on this side goes to the bottom whatever place was asked for, and the list
  // scrolls to it.
  addWRMsg(msTrySend, aJsonMsg, swBottom);
  lbChat->scrollToBottom();
}

void TFrameChatViewVM::addWRMsg(EMsgStatus, const TJson& aJsonMsg, EShowWay aShowWay) {
  if (!aJsonMsg.is_object() || !aJsonMsg.contains("body")) return;
  // A field of an unexpected JSON type or a body that fails to decode may throw. The message is
  // then logged and left out, and those after it are still shown.
  try {
    TVAMsgRow row;
    const std::string body =
        DecryptJsonBodyField(aJsonMsg, FChatRoom ? FChatRoom->SecretKey() : "");
    row.Sender = aJsonMsg.value("fromn", std::string());
    row.Type = aJsonMsg.value("type", std::string());
    row.MsgId = aJsonMsg.value("id", std::string());
    const std::string scmd = aJsonMsg.value("scmd", std::string());
    row.TalkId = TTalkJsonSpec::ParseTalkIDInFrom(aJsonMsg.value("from", std::string()));
    // Text rows show the decrypted body and file rows the attach field; other types keep an empty
    // body, so only the sender part has content.
    if (row.Type == "TEXT")
      row.Body = body;
    else if (row.HasFileButton())
      row.Body = aJsonMsg.value("attach", std::string());
    AddTalkMessage(row, aShowWay);
    // The owner is told about a new message only after its row exists, and not for "ex" messages.
    if (scmd != "ex" && OnChatViewNewMsg) OnChatViewNewMsg();
  } catch (const std::exception& e) {
    AddLog(lolInfo, std::string("ExecuteJavascript Exception : ") + e.what());
  }
}

void TFrameChatViewVM::AddTalkMessage(const TVAMsgRow& aRow, EShowWay aShowWay) {
  auto* row = new TVAMsgItem(lbChat, aRow);
  row->OnBtnFileExecute = [this](const std::string& t, const std::string& m) {
    doVAFileOpen(t, m);
  };
  auto* item = new QListWidgetItem();
  item->setData(Qt::UserRole, Q(aRow.MsgId));
  if (aShowWay == swTop)
    lbChat->insertItem(0, item);
  else
    lbChat->addItem(item);
  // The item must already be in the list before a widget can be set on it. Its height is computed
  // after that, from the viewport's present width, and resizeEvent repeats this when the width
  // changes.
  lbChat->setItemWidget(item, row);
  item->setSizeHint(QSize(0, row->uiUpdate(lbChat->viewport()->width())));
}

void TFrameChatViewVM::onChatRoomFileUploadStatusEvent(const TRoomFileStatus& aMsgObj) {
  // Searched from the newest row backwards, since a running transfer usually belongs to a recent
  // message. The first match ends the search, and an id without a row is ignored.
  for (int i = lbChat->count() - 1; i >= 0; --i) {
    auto* row = static_cast<TVAMsgItem*>(lbChat->itemWidget(lbChat->item(i)));
    if (row && row->Row().MsgId == aMsgObj.MsgID) {
      row->onFileProgress(aMsgObj.Progress);
      return;
    }
  }
}

void TFrameChatViewVM::onChatRoomFileDownloadStatusEvent(const TRoomFileStatus& aMsgObj) {
  onChatRoomFileUploadStatusEvent(aMsgObj);
  // The progress bar is updated for each report, but opening waits for the one that says the
  // transfer has ended with success.
  if (!aMsgObj.Ended || !aMsgObj.Success || !FChatRoom) return;
  if (aMsgObj.PostFileWork == ERoomPostFileWork::pfwStoreOpen)
    FChatRoom->OpenStorePath(aMsgObj.MsgID);
  else
    OpenAttachFile(aMsgObj.TalkID, aMsgObj.MsgID);
}

void TFrameChatViewVM::doVAFileOpen(const std::string& aTalkId, const std::string& aMsgId) {
  OpenAttachFile(aTalkId, aMsgId);
}

void TFrameChatViewVM::OpenAttachFile(const std::string& aTalkId, const std::string& aMsgId) {
  if (!FChatRoom) return;
  std::string preview;
  // Goes on only when the room names a file to preview. An empty name means that there is nothing
  // to show here, whether the open failed or not.
  if (!FChatRoom->doFileOpen(aTalkId, aMsgId, preview) || preview.empty()) return;
  QWidget* owner = OwnerForm ? OwnerForm : this;
  if (const auto& view = gMeetWindowEnv().PreviewAttachImg)
    view(owner, FChatRoom->TalkMgr() ? FChatRoom->TalkMgr()->AppSettingPath : std::string(),
         preview);
}

// Handles wheel, drag and copy for the chat list and drags for the input. Returning true keeps an
// event from the widget: without it the input would insert a dropped file's address as text.
bool TFrameChatViewVM::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (lbChat && aWatched == lbChat->viewport()) {
    switch (aEvent->type()) {
      case QEvent::Wheel:
        lbChatMouseWheel(static_cast<QWheelEvent*>(aEvent)->angleDelta().y());
        break;  // the list still scrolls
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return ChatDragDrop(aEvent);
      default:
        break;
    }
  } else if (lbChat && aWatched == lbChat && aEvent->type() == QEvent::KeyPress) {
    if (lbChatKeyDown(static_cast<QKeyEvent*>(aEvent))) return true;
  } else if (edtMsgInput && aWatched == edtMsgInput) {
    switch (aEvent->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return ChatDragDrop(aEvent);
      default:
        break;
    }
  }
  return TFrameChatView::eventFilter(aWatched, aEvent);
}

bool TFrameChatViewVM::lbChatMouseWheel(int aDeltaY) {
  QScrollBar* bar = lbChat->verticalScrollBar();
  // Older messages are fetched when the wheel turns up (positive delta) with the list already at
  // its top, provided there are more and a room to ask.
  if (!FIsMoreMsg || aDeltaY <= 0 || bar->value() != bar->minimum() || !FChatRoom) return false;
  FChatRoom->showOldMsg();
  return true;
}

bool TFrameChatViewVM::lbChatKeyDown(QKeyEvent* aEvent) {
  // Only Ctrl+C is taken; other keys go back to the list. The copy holds the message body without
  // the sender's name.
  if (aEvent->key() != Qt::Key_C || !(aEvent->modifiers() & Qt::ControlModifier)) return false;
  // Taken in any case: the list's own copy would put an empty text there.
  QListWidgetItem* item = lbChat->currentItem();
  if (item && item->isSelected())
    if (auto* row = static_cast<TVAMsgItem*>(lbChat->itemWidget(item)))
      QGuiApplication::clipboard()->setText(Q(row->Row().Body));
  return true;
}

bool TFrameChatViewVM::ChatDragDrop(QEvent* aEvent) {
  // Drag-enter and drag-move events derive from QDropEvent, so one cast serves the three types the
  // filter passes here.
  auto* drag = static_cast<QDropEvent*>(aEvent);
  // Fixed to copying, so that a file manager offering a move does not remove the user's file after
  // the drop.
  drag->setDropAction(Qt::CopyAction);
  drag->accept();
  if (aEvent->type() != QEvent::Drop) return true;
  const QMimeData* data = drag->mimeData();
  if (!data || !data->hasUrls()) return true;
  // Each local file is sent as a message of its own with its own size check, so one that is
  // refused does not stop the others; remote addresses are skipped.
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) doMsgSend(url.toLocalFile().toStdString(), true, "");
  return true;
}

void TFrameChatViewVM::btnMsgSendClick() {
  const std::string text = edtMsgInput->text().toStdString();
  edtMsgInput->clear();
  // Sending needs at least two entries in the room's user list; below that the user gets a message
  // instead.
  if (!FChatRoom || FChatRoom->TalkUserList().size() < 2) {
    ShowMessage(kNoAttendeeText);
    return;
  }
  std::string encoded = vorel::HtmlEncode(text);
  // Trims blanks at both ends. For "  hi  " the first character is at 2 and the last at 3, so the
  // length is 3 - 2 + 1 = 2. Text of blanks only has no first position and becomes empty.
  const auto b = encoded.find_first_not_of(" \t\r\n");
  encoded =
      b == std::string::npos ? "" : encoded.substr(b, encoded.find_last_not_of(" \t\r\n") - b + 1);
  doMsgSend(encoded, false, "");
}

// Common end of typed text and dropped files; for a file aText is its path. Files are checked
// before the room sees them, and the row appears only when the room returns a message for it.
void TFrameChatViewVM::doMsgSend(const std::string& aText, bool aFileAttach, const std::string&) {
  if (!FChatRoom) return;
  if (aFileAttach) {
    std::string err;
    const int64_t size = vorel::getFileSize(aText, err);
    // An empty file is refused like an unreadable one; err holds a reason only for the latter.
    if (size <= 0) {
      ShowMessage("파일선택 오류 : " + err);
      return;
    }
    const int64_t limit = FChatRoom->GetFileUploadLimitBytes();
    // A file of exactly the limit is accepted.
    if (size > limit) {
      ShowMessage(FileSizeErrorText(static_cast<uint64_t>(limit)));
      AddLog(vorel::lolWarn, "file size limit over(Max:" + std::to_string(limit) + ")");
      return;
    }
  }
  std::optional<TJson> msg;
  FChatRoom->trySendMsg(aText, msg, aFileAttach);
  if (!msg) return;
  addWRMsg(msTrySend, *msg, swBottom);
  // The constructor makes lbChat before the input that drops come from, and
  // nothing clears it: the analyzer takes it from eventFilter's checks.
  lbChat->scrollToBottom();  // NOLINT(clang-analyzer-core.CallAndMessage)
}

// ---- Installing ----------------------------------------------------------------------------

void InstallMeetingChatView() {
  // The factory installed so far is copied before it is replaced. The new one makes the view for
  // meeting rooms itself and passes other room types on, or returns null when there was no earlier
  // factory.
  TChatViewFactory other = gChatViewFactory;
  gChatViewFactory = [other](ERoomType aRoomType, QWidget* aOwner) -> TFrameChatView* {
    if (aRoomType == rtVM) return new TFrameChatViewVM(aOwner);
    return other ? other(aRoomType, aOwner) : nullptr;
  };
}

}  // namespace talk
