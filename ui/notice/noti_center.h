// The program's own notice centre (TVorelNotiCenter): a pool of popup cards
// stacked upwards from the bottom right of the work area, closed by their
// age (300 s for meeting invitations, 1,200 s for the rest, checked every
// 5 s), by their close button, by a click, or by the session (a room that
// becomes active). A room, invitation or alarm keeps at most one card;
// groupware notices with equal ids may stack.
//
// The cards are windows behind INotiPopup (TfrmMsgNoti in the program,
// recording fakes in tests). Five are made at once and reused; more are
// made on demand. Main thread only.
#pragma once

#include <QImage>
#include <QRect>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/services/msg_noti_mgr.h"
#include "foundation/runtime/alive_guard.h"
#include "foundation/time/date_time.h"

namespace vorel {
class TWinSessionHandleObj;
}

namespace talk {

class TNotiSoundPlayer;

// One notice as its card shows it (owned by the card that shows it).
struct TNotiCardInfo {
  ENotiType NotiType = ENotiType::ntMsg;
  std::string UniqueId;
  std::string MsgTitle;
  std::string MsgBody;
  QImage SenderImg;  // null: none
  vorel::TDateTime RecvDate = 0;
  std::string LinkUrl;
  QImage EE36Img;  // the EE badge, or null
};

// Card size and the gap between stacked cards.
inline constexpr int kNotiCardWidth = 270;
inline constexpr int kNotiCardHeight = 62;
inline constexpr int kNotiCardGap = 11;
inline constexpr int kNotiPoolSize = 5;

class INotiPopup {
 public:
  virtual ~INotiPopup() = default;
  // Gives the card its notice: texts, picture with the badge, blinking.
  // Null takes the notice away (the card keeps its last look).
  virtual void SetNotice(std::unique_ptr<TNotiCardInfo> aInfo) = 0;
  virtual const TNotiCardInfo* Notice() const = 0;
  // Shows the window at (aLeft, aTop), kNotiCardWidth x kNotiCardHeight, on
  // top of the others, without activating it.
  virtual void PlaceAt(int aLeft, int aTop) = 0;
  virtual QPoint Position() const = 0;
  virtual void HidePopup() = 0;
  // Draws the card again (after the session was unlocked).
  virtual void Repaint() = 0;

  // Set by the centre: a click on the card, and its close button.
  std::function<void(INotiPopup*)> OnClick;
  std::function<void(INotiPopup*)> OnClose;
};

struct TNotiCenterTimes {
  int CloseTimerMs = 5000;
  double InviteLifeSec = 300;
  double OtherLifeSec = 1200;
  int UnlockRepaintTicks = 3;
};

struct TNotiCenterEnv {
  // Makes one card window; unset: the program's TfrmMsgNoti.
  std::function<std::unique_ptr<INotiPopup>()> MakePopup;
  // The desktop's work area (screen less panels): the program gives
  // PrimaryScreenWorkArea; unset: the same.
  std::function<QRect()> WorkArea;
  // Plays a wave file without waiting; failures are ignored. Unset: the
  // program's sound player.
  std::function<void(const std::string& aPath)> PlaySound;
  // The folder of "noti.wav" (empty: "resource/sound/" beside the program,
  // or in the installed data folder).
  std::string SoundFolder;
  TNotiCenterTimes Times;

  // Every hook above by name, for the program's composition check
  // (scripts/check_hooks.py fails on one left out).
  template <class F>
  void forEachHook(F&& aVisit) const {
    aVisit("MakePopup", MakePopup);
    aVisit("WorkArea", WorkArea);
    aVisit("PlaySound", PlaySound);
  }
};

// The primary screen's available geometry (the screen less its panels), or
// 1280 x 1024 without a screen.
QRect PrimaryScreenWorkArea();
// The program's notice centre: its own cards (TfrmMsgNoti) stacked in the
// primary screen's work area (PrimaryScreenWorkArea), and its own sound
// player.
TNotiCenterEnv DesktopNotiCenterEnv();

class TVorelNotiCenter {
 public:
  explicit TVorelNotiCenter(TNotiCenterEnv aEnv = {});
  ~TVorelNotiCenter();
  TVorelNotiCenter(const TVorelNotiCenter&) = delete;
  TVorelNotiCenter& operator=(const TVorelNotiCenter&) = delete;
  const TNotiCenterEnv& Env() const { return FEnv; }

  void addNotiMsg(ENotiType aNotiType, const std::string& aUniqueId, const std::string& aTitle,
                  const std::string& aBody, const std::string& aLinkUrl, vorel::TDateTime aDateTime,
                  const QImage& aSenderImg, bool aSound, const QImage& aEE36Img);
  // Closes the uppermost card of that id, if any, and restacks the rest.
  void closeMsgNoti(const std::string& aUniqueId);

  // Raised with a copy of the clicked card's notice; its OnCloseFunc closes
  // a card by id for as long as the centre lives.
  std::function<void(const TMsgNotiInfo&)> OnMsgNotiOKClickEvent;

  // One tick of the close timer, and the session's lock changes.
  void OnCloseTimer();
  void OnSessionChange(bool aIsLock);

  // The top of card aIndexFromBottom (0 = the lowest) in the work area.
  static int CardTop(const QRect& aWorkArea, int aIndexFromBottom);

 private:
  INotiPopup* getMsgNotiForm();
  void putMsgNotiForm(INotiPopup* aPopup);
  void Restack();
  void OnPopupClick(INotiPopup* aPopup);
  void OnPopupClose(INotiPopup* aPopup);
  QRect WorkArea() const;

  TNotiCenterEnv FEnv;
  QTimer FCloseTimer;
  std::vector<std::unique_ptr<INotiPopup>> FPopups;  // every card, owned
  std::vector<INotiPopup*> FUsingMsgNotiFormList;    // on screen, 0 at the bottom
  std::vector<INotiPopup*> FUnUsingMsgNotiFormList;  // idle
  // The folder "noti.wav" is played from (with a trailing separator).
  std::string FSoundResourcePath;
  // The program's sound player, made on the first sound (unless the
  // environment plays sounds itself).
  std::unique_ptr<TNotiSoundPlayer> FSoundPlayer;
  std::unique_ptr<vorel::TWinSessionHandleObj> FWinSessionHandleObj;
  int FNotiFormRePaintCnt = 0;
  // Cleared when the centre goes: callbacks handed out check it.
  vorel::TAliveGuard FAlive;
};

}  // namespace talk
