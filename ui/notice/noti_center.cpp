/*
 * Shows notices as a stack of popup cards and takes them down by id, age or click. FPopups owns
 * the cards, while two lists of plain pointers split them into shown and idle; after construction
 * a card sits in exactly one of the two. A new notice takes an idle card, is placed on top of the
 * stack and starts the close timer if it is not running. Closing moves the card back to the idle
 * list and shifts the rest down. The position in the shown list is the position on screen, so its
 * order must be kept.
 */
#include "ui/notice/noti_center.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <exception>

#include "foundation/runtime/logger.h"
#include "foundation/system/install_paths.h"
#include "foundation/system/sys_paths.h"
#include "foundation/system/win_session.h"
#include "foundation/text/text_util.h"
#include "ui/notice/msg_noti_form.h"
#include "ui/notice/sound/noti_sound.h"

namespace talk {

TVorelNotiCenter::TVorelNotiCenter(TNotiCenterEnv aEnv) : FEnv(std::move(aEnv)) {
  if (!FEnv.MakePopup) FEnv.MakePopup = [] { return MakeMsgNotiPopup(); };
  if (!FEnv.PlaySound)
    FEnv.PlaySound = [this](const std::string& aPath) {
      if (!FSoundPlayer) FSoundPlayer = std::make_unique<TNotiSoundPlayer>();
      FSoundPlayer->Play(aPath);
    };
  // The separator is needed because addNotiMsg appends the bare file name to this path.
  FSoundResourcePath = vorel::WclAddBackSlash(
      FEnv.SoundFolder.empty()
          ? vorel::ProgramFilePath(vorel::TProgramFileKind::pfkData, "resource/sound")
          : FEnv.SoundFolder);
  FCloseTimer.setSingleShot(true);
  FCloseTimer.setInterval(FEnv.Times.CloseTimerMs);
  QObject::connect(&FCloseTimer, &QTimer::timeout, [this] { OnCloseTimer(); });
  for (int i = 0; i < kNotiPoolSize; ++i) {
    FPopups.push_back(FEnv.MakePopup());
    INotiPopup* p = FPopups.back().get();
    p->OnClick = [this](INotiPopup* aPopup) { OnPopupClick(aPopup); };
    p->OnClose = [this](INotiPopup* aPopup) { OnPopupClose(aPopup); };
    FUnUsingMsgNotiFormList.push_back(p);
  }
  FWinSessionHandleObj = std::make_unique<vorel::TWinSessionHandleObj>();
  FWinSessionHandleObj->OnWinSessionChangeEvent = [this](bool aIsLock) {
    OnSessionChange(aIsLock);
  };
}

// The guard is revoked first, so a close callback still held by a click handler does nothing from
// here on. The pointer lists are emptied before the cards they point to are destroyed.
TVorelNotiCenter::~TVorelNotiCenter() {
  FAlive.Revoke();
  FWinSessionHandleObj.reset();
  FCloseTimer.stop();
  FUsingMsgNotiFormList.clear();
  FUnUsingMsgNotiFormList.clear();
  FPopups.clear();
}

QRect PrimaryScreenWorkArea() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect(0, 0, 1280, 1024);
}

TNotiCenterEnv DesktopNotiCenterEnv() {
  TNotiCenterEnv env;
  env.MakePopup = [] { return MakeMsgNotiPopup(); };
  env.WorkArea = &PrimaryScreenWorkArea;
  // One player for the centre, made at the first sound.
  auto player = std::make_shared<std::unique_ptr<TNotiSoundPlayer>>();
  // A std::function must be copyable and a unique_ptr is not, so the player sits behind a
  // shared_ptr. Copies of this environment therefore share one player.
  env.PlaySound = [player](const std::string& aPath) {
    if (!*player) *player = std::make_unique<TNotiSoundPlayer>();
    (*player)->Play(aPath);
  };
  return env;
}

QRect TVorelNotiCenter::WorkArea() const {
  return FEnv.WorkArea ? FEnv.WorkArea() : PrimaryScreenWorkArea();
}

// With a work area at y 30 and 1000 high, card 0 gets 30 + 1000 - 62 = 968 and card 1 gets 968 -
// 73 = 895.
int TVorelNotiCenter::CardTop(const QRect& aWorkArea, int aIndexFromBottom) {
  // From the work area's own bottom edge, which lies below its top offset
  // (a panel at the top moves the whole area down).
  return aWorkArea.y() + aWorkArea.height() - kNotiCardHeight -
         (kNotiCardHeight + kNotiCardGap) * aIndexFromBottom;
}

// Takes the card that has been idle longest, since returned cards join at the back. A card made
// here when none is idle stays in the pool until the centre goes.
INotiPopup* TVorelNotiCenter::getMsgNotiForm() {
  INotiPopup* p;
  if (!FUnUsingMsgNotiFormList.empty()) {
    p = FUnUsingMsgNotiFormList.front();
    FUnUsingMsgNotiFormList.erase(FUnUsingMsgNotiFormList.begin());
  } else {
    FPopups.push_back(FEnv.MakePopup());
    p = FPopups.back().get();
    p->OnClick = [this](INotiPopup* aPopup) { OnPopupClick(aPopup); };
    p->OnClose = [this](INotiPopup* aPopup) { OnPopupClose(aPopup); };
  }
  FUsingMsgNotiFormList.push_back(p);
  return p;
}

void TVorelNotiCenter::putMsgNotiForm(INotiPopup* aPopup) {
  FUsingMsgNotiFormList.erase(
      std::remove(FUsingMsgNotiFormList.begin(), FUsingMsgNotiFormList.end(), aPopup),
      FUsingMsgNotiFormList.end());
  // This frees the notice, so a pointer from Notice() or a reference to its id is dead afterwards.
  // Callers that take the id from a card pass a copy.
  aPopup->SetNotice(nullptr);
  aPopup->HidePopup();
  FUnUsingMsgNotiFormList.push_back(aPopup);
}

void TVorelNotiCenter::addNotiMsg(ENotiType aNotiType, const std::string& aUniqueId,
                                  const std::string& aTitle, const std::string& aBody,
                                  const std::string& aLinkUrl, vorel::TDateTime aDateTime,
                                  const QImage& aSenderImg, bool aSound, const QImage& aEE36Img) {
  // The old card goes before a new one is taken, so an updated notice moves to the top of the
  // stack instead of keeping its place.
  if (aNotiType != ENotiType::ntNotice) closeMsgNoti(aUniqueId);
  auto info = std::make_unique<TNotiCardInfo>();
  info->NotiType = aNotiType;
  info->UniqueId = aUniqueId;
  info->MsgTitle = aTitle;
  info->MsgBody = aBody;
  info->SenderImg = aSenderImg;
  info->RecvDate = aDateTime;
  info->LinkUrl = aLinkUrl;
  info->EE36Img = aEE36Img;

  INotiPopup* p = getMsgNotiForm();
  p->SetNotice(std::move(info));
  const QRect wa = WorkArea();
  // The new card is already in the list, so its index is n - 1: the third card gives n = 3 and
  // sits two steps above the lowest.
  const int n = static_cast<int>(FUsingMsgNotiFormList.size());
  p->PlaceAt(wa.x() + wa.width() - kNotiCardWidth, CardTop(wa, n - 1));
  // A running timer is left alone; restarting it for each notice would keep putting off the age
  // check while notices arrive quickly.
  if (!FCloseTimer.isActive()) FCloseTimer.start();
  if (aSound) FEnv.PlaySound(FSoundResourcePath + "noti.wav");
}

void TVorelNotiCenter::closeMsgNoti(const std::string& aUniqueId) {
  try {
    for (auto it = FUsingMsgNotiFormList.rbegin(); it != FUsingMsgNotiFormList.rend(); ++it) {
      const TNotiCardInfo* n = (*it)->Notice();
      if (n && n->UniqueId == aUniqueId) {
        putMsgNotiForm(*it);
        // The erase has invalidated the iterator, so the loop must end here.
        break;
      }
    }
    Restack();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolInfo, std::string("Close Msg Noti Exception : ") + e.what());
  }
}

void TVorelNotiCenter::Restack() {
  const QRect wa = WorkArea();
  for (int i = static_cast<int>(FUsingMsgNotiFormList.size()) - 1; i >= 0; --i) {
    INotiPopup* p = FUsingMsgNotiFormList[static_cast<size_t>(i)];
    // Only the height is worked out again; the card keeps its own left edge.
    p->PlaceAt(p->Position().x(), CardTop(wa, i));
  }
}

void TVorelNotiCenter::OnCloseTimer() {
  FCloseTimer.stop();
  bool repaint = false;
  if (FNotiFormRePaintCnt >= 1) {
    --FNotiFormRePaintCnt;
    repaint = true;
  }
  try {
    const vorel::TDateTime now = vorel::Now();
    // A copy: closing a card changes the list.
    const std::vector<INotiPopup*> cards = FUsingMsgNotiFormList;
    for (auto it = cards.rbegin(); it != cards.rend(); ++it) {
      const TNotiCardInfo* n = (*it)->Notice();
      // A card closed earlier in this walk is still in the copy, but it has no notice any more.
      if (!n) continue;
      const double life =
          n->NotiType == ENotiType::ntInvite ? FEnv.Times.InviteLifeSec : FEnv.Times.OtherLifeSec;
      // Times count in days, so 300 s is added as 300 / 86400, about 0.0035. With a 5 s tick a
      // card can outlive its limit by about that long.
      if (now > n->RecvDate + life / 86400.0)
        closeMsgNoti(std::string(n->UniqueId));  // a copy: the close frees the notice
      else if (repaint)
        (*it)->Repaint();
    }
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolWarn, std::string("TVorelNotiCenter.CloseTimer / ") + e.what());
  }
  // The timer is single shot, so it is armed again only while cards remain and rests otherwise.
  if (!FUsingMsgNotiFormList.empty()) FCloseTimer.start();
}

void TVorelNotiCenter::OnSessionChange(bool aIsLock) {
  // Only unlocking sets the count. Each tick uses up one, so the default of 3 redraws the cards
  // over about 15 s.
  if (!aIsLock) FNotiFormRePaintCnt = FEnv.Times.UnlockRepaintTicks;
}

void TVorelNotiCenter::OnPopupClose(INotiPopup* aPopup) {
  // A copy of the id: the close frees the card's notice.
  if (const TNotiCardInfo* n = aPopup->Notice()) closeMsgNoti(std::string(n->UniqueId));
}

void TVorelNotiCenter::OnPopupClick(INotiPopup* aPopup) {
  const TNotiCardInfo* n = aPopup->Notice();
  if (!n || !OnMsgNotiOKClickEvent) return;
  // The handler gets its own copy: closing the card (by the handler through
  // OnCloseFunc, or below) frees the card's notice.
  TMsgNotiInfo info;
  info.NotiType = n->NotiType;
  info.UniqueId = n->UniqueId;
  info.LinkUrl = n->LinkUrl;
  info.OnCloseFunc =
      FAlive.Guard([this](const std::string& aUniqueId) { closeMsgNoti(aUniqueId); });
  // Built before the handler runs, with its own copy of the id, because neither this object nor
  // the notice may exist afterwards. If the centre is gone, the call does nothing; a blank id
  // closes no card.
  auto closeKept = FAlive.Guard([this, keptId = info.UniqueId] {
    if (!vorel::Trim(keptId).empty()) closeMsgNoti(keptId);
  });
  auto handler = OnMsgNotiOKClickEvent;  // the handler may end this centre
  handler(info);
  closeKept();
}

}  // namespace talk
