// The meeting window's logic without widgets: the layout tables of the two
// main layouts and the bottom area, the top bar's enabling rules, the five
// small tiles and which attendee each shows, the large view's choice, the
// share, presenter and remote-control menus, the microphone and camera
// texts, the chat rows, the mapping of the shared screen's picture and the
// throttle of remote mouse moves. The widgets in meet_window.cpp apply what
// these decide. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meeting/wire/cmd_json.h"

namespace talk {

enum TVAMainUIMode : uint8_t { vmuUnknown, vmuNormal, vmuExpand };
enum TVABottomUIMode : uint8_t { vbuUnknown, vbuHide, vbuShow };
enum TVAMainCmdType : uint8_t { vmcUnknown, vmcHostExit };
enum TScreenMode : uint8_t { smCam = 0, smScreen = 1 };

const char* VAMainUIModeName(TVAMainUIMode aMode);
const char* VABottomUIModeName(TVABottomUIMode aMode);

// The base sizes of the two layouts (also the minimum and the size asked of
// the chat window).
struct TSizeI {
  int W = 0, H = 0;
  bool operator==(const TSizeI&) const = default;
};
struct TRectI {
  int X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const TRectI&) const = default;
};

// One column of the main-layout table.
struct TVAMainLayout {
  const char* ModePicture;  // btnMode's picture
  TSizeI BaseSize;          // minimum-size and size request
  double MinBottomHeight;   // lyMainMinBottom
  double MaxBottomHeight;   // lyMainMaxBottom
  bool TilesInBottomList;   // the strip sits in lyBottomCamList (else Layout3)
  int ChatPadLeft, ChatPadBottom, ChatPadTop, ChatPadRight;  // lyBottomChat
};
const TVAMainLayout& MainLayoutOf(TVAMainUIMode aMode);

// One column of the top-bar table.
struct TTopMenuLayout {
  double PinWidth;
  int ShareLeftPad, ShareWidth, ComShareWidth;
  int MicLeftPad, MicWidth, ComMicWidth;
  int CamLeftPad, CamWidth, ComCamWidth;
  int CtrlWidth;
  bool TextsVisible;  // dividers, btnPresentStop, txtShare, txtMicVol, txtCamQuility
};
const TTopMenuLayout& TopMenuLayoutOf(TVAMainUIMode aMode);

// The user's roles as the top bar reads them.
struct TTopMenuRoles {
  bool MeetingRuns = false;
  bool IsPresenter = false;
  bool IsHost = false;
  bool MyScreenShown = false;
};
struct TTopMenuState {
  bool ShareEnabled = true;         // comShare, btnShare
  bool PresentStopEnabled = true;   // btnPresentStop
  bool CtrlVisible = true;          // lyTopMenuCtrl
  bool MouseBtnVisible = true;      // btnMouseWithDrawal, btnMouseWithDrawal2
  bool PresenterBtnVisible = true;  // btnPresenterWithDrawal
  bool HostIconVisible = true;      // imgHostIcon (and retRightDivision6)
  bool operator==(const TTopMenuState&) const = default;
};
// Without a meeting the controls keep what they have (all true here).
TTopMenuState TopMenuStateOf(const TTopMenuRoles& aRoles);

// The bottom area's change: how much the chat window grows (negative:
// shrinks), the new minimum size and whether the normal layout's line shows.
struct TBottomChange {
  int BottomHeight = 0;  // lyBottom's height while shown, 0 when hidden
  int ResizeDelta = 0;   // added to the chat window's height
  TSizeI MinSize;
  bool ShowMinBottomLine = false;
};
TBottomChange BottomChangeOf(TVAMainUIMode aMain, TVABottomUIMode aBottom, int aFrameHeight);

// The expanded window moved back onto the desktop (10 pixels in).
TRectI KeepOnDesktop(TRectI aWindow, TSizeI aDesktop);

// The first display whose work area's left edge is 0, else aPrevious.
int DefaultMonitorOf(const std::vector<int>& aWorkAreaLefts, int aPrevious);

// ---- Tiles -----------------------------------------------------------------

// One small tile as the window assigns it.
struct TTileSlot {
  int STID = -1;  // -1: no attendee
  bool IsPresenter = false, IsHost = false, IsCamActive = false;
  bool Assigned() const { return STID >= 0; }
};

// The five small tiles: tile 0 is always the user's own.
class TMeetTiles {
 public:
  static constexpr int kCount = 5;

  // The user's own arrival takes tile 0; another attendee the first free
  // tile among 1 to 4. The tile's index, or nullopt (no tile free).
  std::optional<int> AssignMember(uint16_t aSTID, bool aOwn);
  // The attendee left: the tile is free again (and shows the invite picture).
  void Clear(int aIndex);
  void ClearSTID(int aSTID);
  // Each tile's presenter badge: its STID equals aPresenterId.
  void changeScreen(uint16_t aPresenterId);
  // A status record: the first tile with its STID takes the three flags;
  // STID 0 or an STID no tile has changes nothing.
  void onStatusChangeEvent(const TAttendMeetUser& aUser);
  int IndexOf(int aSTID) const;
  const TTileSlot& operator[](int aIndex) const { return FSlots[static_cast<size_t>(aIndex)]; }

 private:
  TTileSlot FSlots[kCount];
};

// The large view's choice among the tiles (only while no screen is shared).
class TLargeViewChoice {
 public:
  // A click on tile aIndex: the tile mirrored now (-1: none). Clicking the
  // mirrored tile again ends the mirroring. Nothing while a screen is shared.
  int Click(int aIndex, bool aScreenActive);
  // A screen share started: no tile mirrors, the choice is remembered.
  void ScreenStarted() { FMirrored = -1; }
  // The share ended: the tile mirrored before mirrors again (-1: none).
  int ScreenEnded() { return FMirrored = FLastShown; }
  // The camera of the mirrored tile went off: its view request again.
  int Mirrored() const { return FMirrored; }
  int LastShown() const { return FLastShown; }
  void Forget(int aIndex);

 private:
  int FMirrored = -1;
  int FLastShown = -1;
};

// The label colours of the top bar's buttons: the resting look of every
// button, and the own microphone, camera and share switched on or off.
inline constexpr const char* kBarButtonColour = "white";
inline constexpr const char* kOwnOnColour = "#6FCF97";
inline constexpr const char* kOwnOffColour = "#EB5757";

// What a status change of the meeting does to the window.
struct TStatusReaction {
  bool SetOwnButton = false;  // the own mic, share or camera button picture
  const char* OwnPicture = nullptr;
  // The colour of that button's label: on, off (a muted microphone, a
  // camera switched off), or the idle look of a share button that shares
  // nothing, as before any share.
  const char* OwnColour = nullptr;
  std::optional<TVAMainUIMode> SwitchTo;  // the main layout to switch to
  bool ScreenNameOn = false;              // the large view draws the sharer's name
  bool ScreenNameOff = false;
  int RepeatViewRequest = -1;  // tile whose view request runs again
  bool RestoreMirror = false;  // the share ended: mirror the last tile or default
  bool UpdateTileFlags = false;
  bool UpdateTopMenu = false;
};

// The reaction table of onStatusChangeEvent; aMirroredTile is the tile the
// large view mirrors (-1: none), aAttendeeTile the changed attendee's tile.
TStatusReaction StatusReactionOf(ECtrlType aType, bool aOwn, bool aActive, TVAMainUIMode aMainMode,
                                 bool aScreenActive, int aMirroredTile, int aAttendeeTile);

// ---- Top bar commands ---------------------------------------------------------

// "On 50%" / "Off 0%".
std::string MicVolumeText(int aValue);
// The camera quality texts of levels 1 to 5 (4 and 5 alike).
std::string CamQualityText(int aLevel);

// One item of the share, presenter or remote-control menus.
struct TShareMenuItem {
  std::string Text;
  bool IsHeader = false;  // no action (header and separator)
  bool IsDesktop = false;
  int DesktopNumber = 0;
  uint64_t WindowHandle = 0;
  uint16_t STID = 0;
  bool operator==(const TShareMenuItem&) const = default;
};
// One item per display; "Main Monitor Screen N" for the one at left edge 0.
std::vector<TShareMenuItem> MonitorMenuOf(const std::vector<int>& aWorkAreaLefts);

struct TTopWindow {
  uint64_t Handle = 0;
  std::string Title;
  bool Visible = true;
};
// The windows that may be shared: visible, titled, and none of the excluded
// titles (the first 259 characters compared); in the given order.
std::vector<TShareMenuItem> WindowMenuOf(const std::vector<TTopWindow>& aWindows,
                                         const std::string& aOwnCaption);

// An attendee as the menus read the roster.
struct TMeetRosterEntry {
  uint16_t STID = 0;
  std::string Name;
  bool IsPresenter = false, IsMouseOwner = false, IsScreenActive = false, IsHost = false,
       IsCamActive = false;
};

std::vector<TShareMenuItem> PresenterMenuOf(const std::vector<TMeetRosterEntry>& aRoster,
                                            uint16_t aMySTID, bool aIsHost, bool aIsPresenter);
std::vector<TShareMenuItem> MouseOwnerMenuOf(const std::vector<TMeetRosterEntry>& aRoster,
                                             uint16_t aMySTID, bool aIsPresenter);

// The control change a menu click asks for.
struct TControlRequest {
  uint16_t Target = 0;
  ECtrlType Type = atyUndefined;
  bool Active = false;
  bool operator==(const TControlRequest&) const = default;
};
TControlRequest PresenterClickOf(uint16_t aChosen, uint16_t aMySTID, bool aIsHost,
                                 bool aIsPresenter, uint16_t aPresenterSTID);
// aOwnerSTID: who controls the mouse now (0: nobody).
TControlRequest MouseOwnerClickOf(uint16_t aChosen, uint16_t aMySTID, uint16_t aOwnerSTID);

// The invite dialog's place on the display holding the chat window.
TRectI InviteDialogPlace(TRectI aDisplay, TSizeI aDialog);

// "[" title "] 화상회의가 종료되었습니다."
std::string HostExitText(const std::string& aMeetTitle);

// ---- Chat rows ----------------------------------------------------------------

struct TVAMsgRow {
  std::string TalkId, Sender, Type, MsgId, Body;
  bool HasFileButton() const { return Type == "BIN" || Type == "IMG"; }
  std::string Text() const { return Sender + " : " + Body; }
};

// Rooms of type 0 show only written messages; other rooms (a meeting room
// always) also invitations and exits.
bool IsShownSubCmd(const std::string& aSubCmd, int aRoomType);

// The measured text (getTextRect): the width is the smaller of the maximum
// and the one-line width; the height one line per maximum width spanned.
// A maximum width of 0 or less measures one line.
TSizeI TextRectOf(double aOneLineWidth, double aLineHeight, double aMaxWidth);
// The row's height: paddings 2 and 2, plus 10 with a file button.
int RowHeightOf(int aTextHeight, bool aHasFileButton);

// The texts of the send checks.
std::string FileSizeErrorText(uint64_t aLimitBytes);
extern const char* const kNoAttendeeText;  // "참여자가 존재하지 않습니다."
extern const char* const kJoinFailText;  // "화상회의 미팅룸 참여에 실패하였습니다."
// The notes of a meeting without sound devices or without a camera. The
// sound note names what is missing: the microphone, the speaker or both;
// empty when both are there.
std::string NoSoundDeviceText(bool aHasMic, bool aHasSpeaker);
extern const char* const kNoCameraDeviceText;  // "카메라를 찾을 수 없습니다. ..."

// ---- The shared screen's picture ----------------------------------------------

// The source picture fitted into the large box (DrawBitmap's numbers).
struct TScreenFit {
  int NewW = 0, NewH = 0, PaddingX = 0, PaddingY = 0;
};
// An empty source or box fits to nothing (all 0), never a division by zero.
TScreenFit ScreenFitOf(int aBoxW, int aBoxH, int aSrcW, int aSrcH);
// The source point under view point (X, Y); (0, 0) while nothing is fitted.
void ReadXYOf(const TScreenFit& aFit, int aSrcW, int aSrcH, double aX, double aY, int& aOutX,
              int& aOutY);

// Moves on a shared screen are reported at most every 51 ms; a move that
// comes sooner is held and sent by a 60 ms timer, or before a press.
class TMouseMoveThrottle {
 public:
  struct TMove {
    double X = 0, Y = 0;
  };
  // A move at aNowMs: the move to report now, or nullopt (held; the caller
  // starts the 60 ms timer).
  std::optional<TMove> Move(double aX, double aY, uint32_t aNowMs);
  // The timer's tick: the held move, if any.
  std::optional<TMove> Tick();
  // A press: the held move to report first, if the timer runs.
  std::optional<TMove> Press();
  void Start(uint32_t aNowMs) { FLastTick = aNowMs; }

 private:
  uint32_t FLastTick = 0;
  bool FTimer = false;
  std::optional<TMove> FHeld;
};

// ---- Invite dialog ------------------------------------------------------------

// "화상회의 실행중. Meet ID : %s(%d/%d)" or "화상회의 실행 대기중.".
std::string InviteStateText(bool aRunning, const std::string& aMeetId, int aMemberCnt);
// The talk ids joined with ";".
std::string JoinTalkIds(const std::vector<std::string>& aIds);

}  // namespace talk
