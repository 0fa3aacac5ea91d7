/*
 * Decides what the meeting window shows and asks for, as plain values computed from plain inputs,
 * so that widget code only has to apply the results. Most functions keep no state and map roles,
 * modes, sizes or rosters to a layout, menu, text or request. State lives in three small classes:
 * the tile slots, the large view's choice and the mouse-move throttle. The tile index links the
 * first two: the caller finds it through TMeetTiles and passes it to TLargeViewChoice and
 * StatusReactionOf. For the shared screen, ScreenFitOf must run first, because ReadXYOf inverts
 * its result.
 */
#include "ui/meeting/tiles/meet_view_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/runtime/string_concat_warnings.h"

namespace talk {

const char* const kNoAttendeeText = "참여자가 존재하지 않습니다.";
const char* const kJoinFailText = "화상회의 미팅룸 참여에 실패하였습니다.";
const char* const kNoCameraDeviceText = "카메라를 찾을 수 없습니다. 영상 없이 회의에 참여합니다.";

VOREL_STRING_CONCAT_WARNINGS_OFF
std::string NoSoundDeviceText(bool aHasMic, bool aHasSpeaker) {
  if (aHasMic && aHasSpeaker) return {};
  // One particle fits all three variants because each ends in a vowel, so the sentence below can
  // be appended unchanged.
  const char* missing = !aHasMic && !aHasSpeaker ? "마이크/스피커" : !aHasMic ? "마이크" : "스피커";
  return std::string(missing) + "를 찾을 수 없습니다. 음성 없이 회의에 참여합니다.";
}
VOREL_STRING_CONCAT_WARNINGS_ON

const char* VAMainUIModeName(TVAMainUIMode aMode) {
  switch (aMode) {
    case vmuNormal:
      return "vmuNormal";
    case vmuExpand:
      return "vmuExpand";
    default:
      return "vmuUnknown";
  }
}

const char* VABottomUIModeName(TVABottomUIMode aMode) {
  switch (aMode) {
    case vbuHide:
      return "vbuHide";
    case vbuShow:
      return "vbuShow";
    default:
      return "vbuUnknown";
  }
}

namespace {
// Normal: a small window with the tiles in a strip under the large view;
// expanded: a large window with the tiles beside the chat.
constexpr TVAMainLayout kMainNormal{"btnExpandMode", {410, 429}, 80, 0.1, false, 7, 19, 11, 7};
// The values follow the field order of TVAMainLayout. In both rows one of the two bottom heights
// is 0.1 and the other has a real size, so switching layouts swaps which one takes up room.
constexpr TVAMainLayout kMainExpand{"btnNormalMode", {930, 608}, 0.1, 20, true, 19, 13, 15, 0};
constexpr TTopMenuLayout kTopNormal{0.1, 0, 27, 27, 2, 29, 27, 2, 29, 27, 0, false};
constexpr TTopMenuLayout kTopExpand{35, 10, 162, 100, 10, 122, 100, 10, 142, 120, 216, true};
// The bottom area's height with the chat shown.
constexpr int kBottomNormal = 185;
constexpr int kBottomExpand = 140;
}  // namespace

// Every mode but vmuExpand, vmuUnknown included, gets the normal table. The reference points to a
// constant and stays valid.
const TVAMainLayout& MainLayoutOf(TVAMainUIMode aMode) {
  return aMode == vmuExpand ? kMainExpand : kMainNormal;
}

const TTopMenuLayout& TopMenuLayoutOf(TVAMainUIMode aMode) {
  return aMode == vmuExpand ? kTopExpand : kTopNormal;
}

TTopMenuState TopMenuStateOf(const TTopMenuRoles& aRoles) {
  TTopMenuState s;
  if (!aRoles.MeetingRuns) return s;
  // A presenter who is not yet sharing can start a share but has nothing to stop: ShareEnabled is
  // true while PresentStopEnabled and MouseBtnVisible stay false.
  s.ShareEnabled = aRoles.IsPresenter;
  s.PresentStopEnabled = aRoles.IsPresenter && aRoles.MyScreenShown;
  s.CtrlVisible = aRoles.IsPresenter || aRoles.IsHost;
  s.MouseBtnVisible = aRoles.IsPresenter && aRoles.MyScreenShown;
  s.PresenterBtnVisible = aRoles.IsHost;
  // Derived from the two buttons, so it has to be set after both.
  s.HostIconVisible = s.MouseBtnVisible || s.PresenterBtnVisible;
  return s;
}

// Showing the chat in the normal layout gives height 185, delta +185 and a minimum of 410x614 (429
// + 185). Hiding it in the expanded layout gives delta -140 and the plain 930x608 minimum. An
// unknown bottom mode changes only MinSize and leaves the deltas at 0.
TBottomChange BottomChangeOf(TVAMainUIMode aMain, TVABottomUIMode aBottom, int aFrameHeight) {
  TBottomChange c;
  const TSizeI base = MainLayoutOf(aMain).BaseSize;
  c.MinSize = base;
  const int height = aMain == vmuExpand ? kBottomExpand : kBottomNormal;
  if (aBottom == vbuShow) {
    c.BottomHeight = height;
    c.ResizeDelta = height;
    c.MinSize.H += height;
    c.ShowMinBottomLine = aMain != vmuExpand;
  } else if (aBottom == vbuHide) {
    c.ShowMinBottomLine = aMain != vmuExpand;
    // The normal layout shrinks only a frame that still holds the chat.
    if (aMain != vmuExpand) {
      // A 614 high frame loses 185 and returns to 429. A frame already at 429 gets delta 0, so
      // hiding twice does not shrink it twice.
      if (aFrameHeight > base.H) c.ResizeDelta = -height;
    } else {
      c.ResizeDelta = -height;
    }
  }
  return c;
}

TRectI KeepOnDesktop(TRectI aWindow, TSizeI aDesktop) {
  TRectI r = aWindow;
  if (r.X < 0) r.X = 10;
  // Touching the right edge already counts as outside. A 930 wide window at X 1000 on a 1920 wide
  // desktop ends at 1930 and moves to 980. This step runs after the left-edge step, so its result
  // stands when both apply.
  if (r.X + r.W >= aDesktop.W) r.X = aDesktop.W - r.W - 10;
  if (r.Y < 0) r.Y = 10;
  if (r.Y >= aDesktop.H - r.H) r.Y = aDesktop.H - r.H - 10;
  return r;
}

int DefaultMonitorOf(const std::vector<int>& aWorkAreaLefts, int aPrevious) {
  for (size_t i = 0; i < aWorkAreaLefts.size(); ++i)
    if (aWorkAreaLefts[i] == 0) return static_cast<int>(i);
  return aPrevious;
}

// ---- Tiles -----------------------------------------------------------------

std::optional<int> TMeetTiles::AssignMember(uint16_t aSTID, bool aOwn) {
  // Tile 0 is taken without a search and overwritten if already filled. The searches for others
  // start at 1, so they can never take the user's own tile.
  int index = -1;
  if (aOwn) {
    index = 0;
  } else {
    // The same attendee again keeps its tile.
    for (int i = 1; i < kCount && index < 0; ++i)
      if (FSlots[i].STID == aSTID) index = i;
    // Runs only when the first search found nothing, which keeps one attendee from filling two of
    // these tiles.
    for (int i = 1; i < kCount && index < 0; ++i)
      if (!FSlots[i].Assigned()) index = i;
  }
  if (index < 0) return std::nullopt;
  // The reset drops the flags of the slot's last use, also when the same attendee comes again;
  // onStatusChangeEvent or changeScreen has to set them anew.
  FSlots[index] = TTileSlot{};
  FSlots[index].STID = aSTID;
  return index;
}

void TMeetTiles::Clear(int aIndex) {
  // The range check also absorbs the -1 that ClearSTID passes on when no tile has the STID.
  if (aIndex >= 0 && aIndex < kCount) FSlots[aIndex] = TTileSlot{};
}

void TMeetTiles::ClearSTID(int aSTID) {
  Clear(IndexOf(aSTID));
}

void TMeetTiles::changeScreen(uint16_t aPresenterId) {
  // Writes every slot, so the badge leaves the former presenter in the same pass. If no tile has
  // the id, no badge remains.
  for (TTileSlot& slot : FSlots) slot.IsPresenter = slot.Assigned() && slot.STID == aPresenterId;
}

void TMeetTiles::onStatusChangeEvent(const TAttendMeetUser& aUser) {
  if (aUser._STID == 0) return;
  const int i = IndexOf(aUser._STID);
  if (i < 0) return;
  FSlots[i].IsCamActive = aUser._IsCamActive;
  FSlots[i].IsPresenter = aUser._IsPresenter;
  FSlots[i].IsHost = aUser._IsHost;
}

int TMeetTiles::IndexOf(int aSTID) const {
  // Free slots hold -1, so without this check a search for -1 would return the first free tile.
  if (aSTID < 0) return -1;
  for (int i = 0; i < kCount; ++i)
    if (FSlots[i].STID == aSTID) return i;
  return -1;
}

int TLargeViewChoice::Click(int aIndex, bool aScreenActive) {
  // During a share neither field changes. Otherwise a click on tile 2 sets both to 2,
  // ScreenStarted clears only FMirrored, and ScreenEnded brings 2 back. A second click on tile 2
  // clears both, so a later share restores nothing.
  if (aScreenActive) return FMirrored;
  if (aIndex == FMirrored) {
    FMirrored = -1;
    FLastShown = -1;
  } else {
    FMirrored = aIndex;
    FLastShown = aIndex;
  }
  return FMirrored;
}

void TLargeViewChoice::Forget(int aIndex) {
  // Both fields must drop the tile; a leftover FLastShown would make ScreenEnded mirror a tile
  // whose attendee is gone.
  if (FMirrored == aIndex) FMirrored = -1;
  if (FLastShown == aIndex) FLastShown = -1;
}

// Only describes the reaction and changes nothing itself. Fields left at their defaults mean no
// action, which is also the result for control types not listed here.
TStatusReaction StatusReactionOf(ECtrlType aType, bool aOwn, bool aActive, TVAMainUIMode aMainMode,
                                 bool aScreenActive, int aMirroredTile, int aAttendeeTile) {
  TStatusReaction r;
  switch (aType) {
    case atyAudio:
      if (aOwn) {
        r.SetOwnButton = true;
        r.OwnPicture = aActive ? "imgMicEnable" : "imgMicDisable";
        r.OwnColour = aActive ? kOwnOnColour : kOwnOffColour;
      }
      r.UpdateTileFlags = true;
      break;
    case atyScreen:
      if (aOwn) {
        r.SetOwnButton = true;
        r.OwnPicture = aActive ? "btnShareEnable" : "btnShareDisable";
        // Not sharing is the button's resting state, not a warning.
        r.OwnColour = aActive ? kOwnOnColour : kBarButtonColour;
      }
      if (aActive) {
        r.ScreenNameOn = true;
        // SwitchTo stays empty when the layout already fits, so a repeated status asks for no
        // second switch.
        if (aMainMode != vmuExpand) r.SwitchTo = vmuExpand;
      } else {
        r.ScreenNameOff = true;
        r.RestoreMirror = true;
        if (aMainMode != vmuNormal) r.SwitchTo = vmuNormal;
      }
      r.UpdateTileFlags = true;
      r.UpdateTopMenu = true;
      break;
    case atyVideo:
      if (aOwn) {
        r.SetOwnButton = true;
        r.OwnPicture = aActive ? "imgCamEnable" : "imgCamDisable";
        r.OwnColour = aActive ? kOwnOnColour : kOwnOffColour;
      }
      if (!aActive) {
        // The check for 0 or more matters because -1 means no tile on both sides: an attendee
        // without a tile would otherwise equal a large view that mirrors nothing.
        if (aAttendeeTile >= 0 && aAttendeeTile == aMirroredTile)
          r.RepeatViewRequest = aAttendeeTile;
      } else if (aOwn && !aScreenActive) {
        // The own camera came on while no screen is shared, so tile 0, the user's own, has its
        // view request repeated.
        r.RepeatViewRequest = 0;
      }
      r.UpdateTileFlags = true;
      break;
    case atyHost:
    case atyPresenter:
      r.UpdateTileFlags = true;
      r.UpdateTopMenu = true;
      break;
    case atyMouseOwner:
      r.UpdateTopMenu = true;
      break;
    default:
      break;
  }
  return r;
}

// ---- Top bar commands ---------------------------------------------------------

std::string MicVolumeText(int aValue) {
  return (aValue != 0 ? "On " : "Off ") + std::to_string(aValue) + "%";
}

std::string CamQualityText(int aLevel) {
  switch (aLevel) {
    case 1:
      return "320x240. 5fps";
    case 2:
      return "320x240. 10fps";
    case 3:
      return "320x240. 15fps";
    default:
      // Levels above 4 read like 4, while 0 and negative levels read like level 1.
      return aLevel >= 4 ? "640x480. 24fps" : "320x240. 5fps";
  }
}

std::vector<TShareMenuItem> MonitorMenuOf(const std::vector<int>& aWorkAreaLefts) {
  std::vector<TShareMenuItem> items;
  for (size_t i = 0; i < aWorkAreaLefts.size(); ++i) {
    TShareMenuItem item;
    // The text counts from 1 and DesktopNumber from 0: left edges {0, 1920} give "Main Monitor
    // Screen 1" for desktop 0 and "Monitor Screen 2" for desktop 1.
    item.Text = std::string(aWorkAreaLefts[i] == 0 ? "Main Monitor Screen" : "Monitor Screen") +
                " " + std::to_string(i + 1);
    item.IsDesktop = true;
    item.DesktopNumber = static_cast<int>(i);
    items.push_back(std::move(item));
  }
  return items;
}

namespace {
// The title as a 260-character buffer holds it: its first 259 UTF-16 units.
std::string TitleBuffer(const std::string& aTitle) {
  size_t units = 0;
  size_t i = 0;
  while (i < aTitle.size()) {
    const auto c = static_cast<unsigned char>(aTitle[i]);
    // The lead byte of a UTF-8 sequence tells its length: 110xxxxx starts two bytes, 1110xxxx
    // three, and other values from 0x80 up are taken as four.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    // A four-byte sequence is a surrogate pair in UTF-16. With 258 units used, such a character
    // would make 260, so it is left out whole instead of being split.
    const size_t u = len == 4 ? 2 : 1;
    if (units + u > 259) break;
    units += u;
    i += len;
  }
  // A sequence cut short at the end of the title can carry i past the size, hence the cap.
  return aTitle.substr(0, std::min(i, aTitle.size()));
}
}  // namespace

std::vector<TShareMenuItem> WindowMenuOf(const std::vector<TTopWindow>& aWindows,
                                         const std::string& aOwnCaption) {
  static const char* const kExcluded[] = {
      "Caption",  "Program Manager",   "Start",     "VorelVAMeeting",
      "viewCtrl", "Instant Messaging", "QelloTalk", "START"};
  std::vector<TShareMenuItem> items;
  for (const TTopWindow& w : aWindows) {
    if (!w.Visible) continue;
    const std::string title = TitleBuffer(w.Title);
    if (title.empty()) continue;
    // Titles are compared exactly and with case, after the cut to 259 units. Empty titles are
    // already gone, so an empty own caption excludes nothing.
    bool excluded = title == aOwnCaption;
    for (const char* e : kExcluded) excluded = excluded || title == e;
    if (excluded) continue;
    TShareMenuItem item;
    item.Text = title;
    item.WindowHandle = w.Handle;
    items.push_back(std::move(item));
  }
  return items;
}

namespace {
TShareMenuItem Header(const char* aText) {
  TShareMenuItem item;
  item.Text = aText;
  item.IsHeader = true;
  return item;
}
TShareMenuItem ForSTID(const std::string& aText, uint16_t aSTID) {
  TShareMenuItem item;
  item.Text = aText;
  item.STID = aSTID;
  return item;
}
}  // namespace

std::vector<TShareMenuItem> PresenterMenuOf(const std::vector<TMeetRosterEntry>& aRoster,
                                            uint16_t aMySTID, bool aIsHost, bool aIsPresenter) {
  // The two header rows come first even with an empty roster, so a menu of two items offers no
  // choice.
  std::vector<TShareMenuItem> items{Header("프레젠터 선택"), Header("-")};
  if (aIsHost && !aIsPresenter) items.push_back(ForSTID("권한 가져오기", aMySTID));
  for (const TMeetRosterEntry& e : aRoster)
    if (!e.IsPresenter) items.push_back(ForSTID(e.Name, e.STID));
  return items;
}

std::vector<TShareMenuItem> MouseOwnerMenuOf(const std::vector<TMeetRosterEntry>& aRoster,
                                             uint16_t aMySTID, bool aIsPresenter) {
  std::vector<TShareMenuItem> items{Header("원격 제어 권한주기"), Header("-")};
  // Taking control back is offered only while some roster entry holds it.
  const bool someoneOwns =
      std::any_of(aRoster.begin(), aRoster.end(), [](const auto& e) { return e.IsMouseOwner; });
  if (aIsPresenter && someoneOwns) items.push_back(ForSTID("권한 가져오기", aMySTID));
  for (const TMeetRosterEntry& e : aRoster)
    if (!e.IsMouseOwner) items.push_back(ForSTID(e.Name, e.STID));
  return items;
}

TControlRequest PresenterClickOf(uint16_t aChosen, uint16_t aMySTID, bool aIsHost,
                                 bool aIsPresenter, uint16_t aPresenterSTID) {
  // With host 3 and presenter 7, the host choosing 3 yields {7, atyPresenter, false}: the role is
  // withdrawn from its holder, not granted to the host. Choosing 5 yields {5, atyPresenter, true}.
  if (aChosen == aMySTID && aIsHost && !aIsPresenter) return {aPresenterSTID, atyPresenter, false};
  return {aChosen, atyPresenter, true};
}

TControlRequest MouseOwnerClickOf(uint16_t aChosen, uint16_t aMySTID, uint16_t aOwnerSTID) {
  // While nobody controls the mouse the owner is 0, and choosing oneself becomes an ordinary
  // grant.
  if (aChosen == aMySTID && aOwnerSTID != 0) return {aOwnerSTID, atyMouseOwner, false};
  return {aChosen, atyMouseOwner, true};
}

TRectI InviteDialogPlace(TRectI aDisplay, TSizeI aDialog) {
  TRectI r;
  r.W = aDialog.W;
  r.H = aDialog.H;
  // The two halves are rounded separately, with .5 going up: a 401 wide dialog on a 1920 wide
  // display at X 1920 lands at 1920 + 960 - 201 = 2679.
  r.X = aDisplay.X + static_cast<int>(std::lround(aDisplay.W / 2.0)) -
        static_cast<int>(std::lround(aDialog.W / 2.0));
  r.Y = static_cast<int>(std::lround((aDisplay.Y + aDisplay.H) / 2.0 - aDialog.H / 2.0));
  return r;
}

std::string HostExitText(const std::string& aMeetTitle) {
  return "[" + aMeetTitle + "] 화상회의가 종료되었습니다.";
}

// ---- Chat rows ----------------------------------------------------------------

bool IsShownSubCmd(const std::string& aSubCmd, int aRoomType) {
  if (aRoomType == 0) return aSubCmd == "wr";
  return aSubCmd == "wr" || aSubCmd == "iv" || aSubCmd == "ex";
}

TSizeI TextRectOf(double aOneLineWidth, double aLineHeight, double aMaxWidth) {
  TSizeI s;
  const double width = aMaxWidth > 0 ? std::min(aMaxWidth, aOneLineWidth) : aOneLineWidth;
  s.W = static_cast<int>(std::ceil(std::max(0.0, width)));
  int lines = 1;
  if (aMaxWidth > 0 && aOneLineWidth > aMaxWidth)
    lines = static_cast<int>(std::ceil(aOneLineWidth / aMaxWidth));
  s.H = static_cast<int>(std::ceil(aLineHeight * lines));
  return s;
}

int RowHeightOf(int aTextHeight, bool aHasFileButton) {
  return 2 + aTextHeight + 2 + (aHasFileButton ? 10 : 0);
}

std::string FileSizeErrorText(uint64_t aLimitBytes) {
  // The division rounds down, so a limit of 1.5 MB is shown as 1MB.
  return "파일은 최대 " + std::to_string(aLimitBytes / 1048576) + "MB까지 전송 할 수 있습니다.";
}

// ---- The shared screen's picture ----------------------------------------------

TScreenFit ScreenFitOf(int aBoxW, int aBoxH, int aSrcW, int aSrcH) {
  TScreenFit f;
  if (aBoxW <= 0 || aBoxH <= 0 || aSrcW <= 0 || aSrcH <= 0) return f;
  // The smaller ratio keeps the whole picture inside the box. A 1920x1080 source in a 960x600 box
  // scales by 0.5 to 960x540, with paddings 0 and 30.
  const double scale =
      std::min(static_cast<double>(aBoxW) / aSrcW, static_cast<double>(aBoxH) / aSrcH);
  f.NewW = static_cast<int>(aSrcW * scale);
  f.NewH = static_cast<int>(aSrcH * scale);
  f.PaddingX = (aBoxW - f.NewW) / 2;
  f.PaddingY = (aBoxH - f.NewH) / 2;
  return f;
}

void ReadXYOf(const TScreenFit& aFit, int aSrcW, int aSrcH, double aX, double aY, int& aOutX,
              int& aOutY) {
  aOutX = aOutY = 0;
  if (aFit.NewW <= 0 || aFit.NewH <= 0) return;
  // With that fit, view point (480, 300) maps to (960, 540). Nothing is clamped: a point in the
  // padding, such as (480, 10), gives Y -40.
  aOutX =
      static_cast<int>(std::lround(static_cast<double>(aSrcW) / aFit.NewW * (aX - aFit.PaddingX)));
  aOutY =
      static_cast<int>(std::lround(static_cast<double>(aSrcH) / aFit.NewH * (aY - aFit.PaddingY)));
}

std::optional<TMouseMoveThrottle::TMove> TMouseMoveThrottle::Move(double aX, double aY,
                                                                  uint32_t aNowMs) {
  FTimer = false;
  // Wrap-safe: the millisecond timer's difference in unsigned arithmetic.
  if (static_cast<uint32_t>(aNowMs - FLastTick) < 51) {
    // A newer move overwrites the held one, so only the latest position is kept. After a report at
    // 1000, a move at 1030 is held and one at 1051 is reported at once.
    FHeld = TMove{aX, aY};
    FTimer = true;
    return std::nullopt;
  }
  FLastTick = aNowMs;
  // The move being reported is newer than the held one, which would send the pointer back if it
  // were still delivered.
  FHeld.reset();
  return TMove{aX, aY};
}

// Hands the held move out once and clears it, so a further tick without a new move returns
// nullopt.
std::optional<TMouseMoveThrottle::TMove> TMouseMoveThrottle::Tick() {
  FTimer = false;
  std::optional<TMove> held = FHeld;
  FHeld.reset();
  return held;
}

std::optional<TMouseMoveThrottle::TMove> TMouseMoveThrottle::Press() {
  if (!FTimer || !FHeld) return std::nullopt;
  // Going through Tick empties the hold, so the position goes out before the press and a timer
  // that still fires afterwards finds nothing to repeat.
  return Tick();
}

// ---- Invite dialog ------------------------------------------------------------

std::string InviteStateText(bool aRunning, const std::string& aMeetId, int aMemberCnt) {
  if (!aRunning) return "화상회의 실행 대기중.";
  return "화상회의 실행중. Meet ID : " + aMeetId + "(" + std::to_string(aMemberCnt) + "/5)";
}

std::string JoinTalkIds(const std::vector<std::string>& aIds) {
  std::string out;
  for (const std::string& id : aIds) {
    // Tests the output, not the position: "a", "b" gives "a;b", an empty first id adds no
    // separator, and an empty id in the middle leaves ";;".
    if (!out.empty()) out += ';';
    out += id;
  }
  return out;
}

}  // namespace talk
