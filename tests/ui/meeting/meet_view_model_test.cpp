// The meeting window's logic without widgets: layout tables, tile
// assignment, the large view's choice, status reactions, menus, texts, the
// shared screen's mapping and the mouse-move throttle.
#include <gtest/gtest.h>

#include "ui/meeting/tiles/meet_view_model.h"

namespace talk {
namespace {

TEST(MeetLayoutTest, MainAndTopTablesDifferWhereTheLayoutsDo) {
  const TVAMainLayout& n = MainLayoutOf(vmuNormal);
  const TVAMainLayout& e = MainLayoutOf(vmuExpand);
  EXPECT_STREQ(n.ModePicture, "btnExpandMode");
  EXPECT_STREQ(e.ModePicture, "btnNormalMode");
  EXPECT_EQ(n.BaseSize, (TSizeI{410, 429}));
  EXPECT_EQ(e.BaseSize, (TSizeI{930, 608}));
  EXPECT_FALSE(n.TilesInBottomList);
  EXPECT_TRUE(e.TilesInBottomList);
  EXPECT_EQ((std::vector<int>{n.ChatPadLeft, n.ChatPadBottom, n.ChatPadTop, n.ChatPadRight}),
            (std::vector<int>{7, 19, 11, 7}));
  EXPECT_EQ((std::vector<int>{e.ChatPadLeft, e.ChatPadBottom, e.ChatPadTop, e.ChatPadRight}),
            (std::vector<int>{19, 13, 15, 0}));
  EXPECT_EQ(TopMenuLayoutOf(vmuNormal).CtrlWidth, 0);
  EXPECT_EQ(TopMenuLayoutOf(vmuExpand).CtrlWidth, 216);
  EXPECT_FALSE(TopMenuLayoutOf(vmuNormal).TextsVisible);
  EXPECT_TRUE(TopMenuLayoutOf(vmuExpand).TextsVisible);
}

TEST(MeetLayoutTest, BottomAreaGrowsAndShrinksTheWindow) {
  const struct {
    TVAMainUIMode main;
    TVABottomUIMode bottom;
    int frameH;
    int height, delta, minH;
  } rows[] = {
      {vmuNormal, vbuShow, 429, 185, 185, 429 + 185},
      {vmuExpand, vbuShow, 608, 140, 140, 608 + 140},
      {vmuNormal, vbuHide, 614, 0, -185, 429},
      // A normal frame no taller than its base holds no chat: nothing shrinks.
      {vmuNormal, vbuHide, 429, 0, 0, 429},
      {vmuExpand, vbuHide, 748, 0, -140, 608},
  };
  for (const auto& r : rows) {
    const TBottomChange c = BottomChangeOf(r.main, r.bottom, r.frameH);
    EXPECT_EQ(c.BottomHeight, r.height) << r.main << r.bottom << r.frameH;
    EXPECT_EQ(c.ResizeDelta, r.delta) << r.main << r.bottom << r.frameH;
    EXPECT_EQ(c.MinSize.H, r.minH) << r.main << r.bottom << r.frameH;
  }
}

TEST(MeetLayoutTest, ExpandedWindowIsMovedBackOntoTheDesktop) {
  const TSizeI desk{1920, 1080};
  // At the right edge: it ends 10 pixels before the edge.
  EXPECT_EQ(KeepOnDesktop({1500, 100, 930, 608}, desk), (TRectI{1920 - 930 - 10, 100, 930, 608}));
  EXPECT_EQ(KeepOnDesktop({-5, -7, 930, 608}, desk), (TRectI{10, 10, 930, 608}));
  EXPECT_EQ(KeepOnDesktop({100, 600, 930, 608}, desk), (TRectI{100, 1080 - 608 - 10, 930, 608}));
  EXPECT_EQ(KeepOnDesktop({100, 100, 930, 608}, desk), (TRectI{100, 100, 930, 608}));
}

TEST(MeetLayoutTest, DefaultMonitorIsTheFirstAtLeftEdgeZeroElseThePrevious) {
  EXPECT_EQ(DefaultMonitorOf({1920, 0}, 0), 1);
  // The taskbar on the left of the main monitor: no work area starts at 0.
  EXPECT_EQ(DefaultMonitorOf({64, 1920}, 1), 1);
  EXPECT_EQ(DefaultMonitorOf({}, 0), 0);
}

TEST(MeetLayoutTest, TopBarEnablingRules) {
  const struct {
    TTopMenuRoles roles;
    TTopMenuState state;
  } rows[] = {
      // Without a meeting nothing changes.
      {{false, false, false, false}, {true, true, true, true, true, true}},
      // An attendee: share disabled, no control group.
      {{true, false, false, false}, {false, false, false, false, false, false}},
      // The presenter sharing: stop and remote-control buttons.
      {{true, true, false, true}, {true, true, true, true, false, true}},
      {{true, true, false, false}, {true, false, true, false, false, false}},
      // The host who does not present: the presenter button and the icon.
      {{true, false, true, false}, {false, false, true, false, true, true}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(TopMenuStateOf(r.roles), r.state)
        << r.roles.MeetingRuns << r.roles.IsPresenter << r.roles.IsHost << r.roles.MyScreenShown;
}

TEST(MeetTilesTest, OwnArrivalTakesTileZeroAndOthersTheFirstFreeOfOneToFour) {
  TMeetTiles tiles;
  EXPECT_EQ(tiles.AssignMember(7, false), 1);
  EXPECT_EQ(tiles.AssignMember(3, true), 0);
  EXPECT_EQ(tiles.AssignMember(8, false), 2);
  EXPECT_EQ(tiles.AssignMember(9, false), 3);
  // The fourth remote attendee takes tile 4; a fifth finds none.
  EXPECT_EQ(tiles.AssignMember(10, false), 4);
  EXPECT_EQ(tiles.AssignMember(11, false), std::nullopt);
  // The same attendee again keeps its tile.
  EXPECT_EQ(tiles.AssignMember(8, false), 2);
  // A cleared tile is free (unassigned) and is taken next.
  tiles.ClearSTID(8);
  EXPECT_FALSE(tiles[2].Assigned());
  EXPECT_EQ(tiles.IndexOf(8), -1);
  EXPECT_EQ(tiles.AssignMember(11, false), 2);
}

TEST(MeetTilesTest, PresenterBadgesAndStatusRecords) {
  TMeetTiles tiles;
  tiles.AssignMember(3, true);
  tiles.AssignMember(7, false);
  tiles.changeScreen(7);
  EXPECT_FALSE(tiles[0].IsPresenter);
  EXPECT_TRUE(tiles[1].IsPresenter);
  // An id that no tile has clears every badge (empty tiles included).
  tiles.changeScreen(40);
  for (int i = 0; i < TMeetTiles::kCount; ++i) EXPECT_FALSE(tiles[i].IsPresenter) << i;
  TAttendMeetUser u;
  u._STID = 7;
  u._IsCamActive = u._IsHost = true;
  tiles.onStatusChangeEvent(u);
  EXPECT_TRUE(tiles[1].IsCamActive);
  EXPECT_TRUE(tiles[1].IsHost);
  // STID 0 and an unknown STID change nothing.
  for (uint16_t stid : {0, 55}) {
    u._STID = stid;
    u._IsCamActive = u._IsHost = false;
    tiles.onStatusChangeEvent(u);
    EXPECT_TRUE(tiles[1].IsCamActive);
  }
}

TEST(MeetTilesTest, LargeViewChoice) {
  TLargeViewChoice c;
  EXPECT_EQ(c.Click(2, false), 2);
  // Clicking the mirrored tile again clears the large view.
  EXPECT_EQ(c.Click(2, false), -1);
  EXPECT_EQ(c.Click(1, false), 1);
  // While a screen is shared, clicks do nothing.
  c.ScreenStarted();
  EXPECT_EQ(c.Click(3, true), -1);
  // The share ends: the camera mirrored before mirrors again.
  EXPECT_EQ(c.ScreenEnded(), 1);
  c.Forget(1);
  EXPECT_EQ(c.Mirrored(), -1);
  EXPECT_EQ(c.ScreenEnded(), -1);
}

TEST(MeetStatusTest, ReactionTable) {
  // Own audio: the mic picture, tile flags.
  auto r = StatusReactionOf(atyAudio, true, false, vmuNormal, false, -1, 0);
  EXPECT_STREQ(r.OwnPicture, "imgMicDisable");
  EXPECT_TRUE(r.UpdateTileFlags);
  EXPECT_FALSE(r.SwitchTo);
  // Anyone's screen on: expanded layout (once), name drawn, top bar.
  r = StatusReactionOf(atyScreen, false, true, vmuNormal, false, -1, 1);
  EXPECT_EQ(r.SwitchTo, vmuExpand);
  EXPECT_TRUE(r.ScreenNameOn);
  EXPECT_TRUE(r.UpdateTopMenu);
  EXPECT_FALSE(r.SetOwnButton);
  EXPECT_FALSE(StatusReactionOf(atyScreen, false, true, vmuExpand, false, -1, 1).SwitchTo);
  // Screen off: back to normal and the last camera restored.
  r = StatusReactionOf(atyScreen, true, false, vmuExpand, true, -1, 0);
  EXPECT_EQ(r.SwitchTo, vmuNormal);
  EXPECT_TRUE(r.RestoreMirror);
  EXPECT_STREQ(r.OwnPicture, "btnShareDisable");
  // Not sharing is the resting look; a muted microphone is the off colour.
  EXPECT_STREQ(r.OwnColour, kBarButtonColour);
  EXPECT_STREQ(StatusReactionOf(atyAudio, true, false, vmuNormal, false, -1, 0).OwnColour,
               kOwnOffColour);
  // Video off of the mirrored attendee repeats its view request (ends it).
  EXPECT_EQ(StatusReactionOf(atyVideo, false, false, vmuNormal, false, 2, 2).RepeatViewRequest, 2);
  EXPECT_EQ(StatusReactionOf(atyVideo, false, false, vmuNormal, false, 1, 2).RepeatViewRequest, -1);
  // Own video on without a share mirrors tile 0; with a share it does not.
  EXPECT_EQ(StatusReactionOf(atyVideo, true, true, vmuNormal, false, -1, 0).RepeatViewRequest, 0);
  EXPECT_EQ(StatusReactionOf(atyVideo, true, true, vmuExpand, true, -1, 0).RepeatViewRequest, -1);
  // Mouse owner: only the top bar.
  r = StatusReactionOf(atyMouseOwner, false, true, vmuNormal, false, -1, 1);
  EXPECT_FALSE(r.UpdateTileFlags);
  EXPECT_TRUE(r.UpdateTopMenu);
}

TEST(MeetCommandsTest, Texts) {
  EXPECT_EQ(MicVolumeText(50), "On 50%");
  EXPECT_EQ(MicVolumeText(0), "Off 0%");
  EXPECT_EQ(CamQualityText(1), "320x240. 5fps");
  EXPECT_EQ(CamQualityText(3), "320x240. 15fps");
  // 4 and 5 alike.
  EXPECT_EQ(CamQualityText(4), "640x480. 24fps");
  EXPECT_EQ(CamQualityText(5), CamQualityText(4));
  EXPECT_EQ(HostExitText("주간회의"), "[주간회의] 화상회의가 종료되었습니다.");
  EXPECT_EQ(FileSizeErrorText(20 * 1048576 + 5), "파일은 최대 20MB까지 전송 할 수 있습니다.");
  EXPECT_EQ(InviteStateText(false, "", 0), "화상회의 실행 대기중.");
  EXPECT_EQ(InviteStateText(true, "1000", 3), "화상회의 실행중. Meet ID : 1000(3/5)");
  EXPECT_EQ(JoinTalkIds({}), "");
  EXPECT_EQ(JoinTalkIds({"a", "b"}), "a;b");
}

TEST(MeetCommandsTest, MonitorAndWindowMenus) {
  const auto monitors = MonitorMenuOf({0, 1920});
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].Text, "Main Monitor Screen 1");
  EXPECT_EQ(monitors[1].Text, "Monitor Screen 2");
  EXPECT_TRUE(monitors[1].IsDesktop);
  EXPECT_EQ(monitors[1].DesktopNumber, 1);

  const std::string longTitle(300, 'x');
  const auto windows = WindowMenuOf({{1, "Program Manager"},
                                     {2, "Program Manager 2"},
                                     {3, ""},
                                     {4, "Editor", false},
                                     {5, "회의 - 주간"},
                                     {6, "Terminal"},
                                     {7, longTitle}},
                                    "회의 - 주간");
  ASSERT_EQ(windows.size(), 3u);
  // An excluded title is not listed; one that only begins with it is.
  EXPECT_EQ(windows[0].Text, "Program Manager 2");
  EXPECT_EQ(windows[1].WindowHandle, 6u);
  EXPECT_FALSE(windows[1].IsDesktop);
  EXPECT_EQ(windows[2].Text.size(), 259u);
}

TEST(MeetCommandsTest, PresenterAndMouseOwnerMenus) {
  const std::vector<TMeetRosterEntry> roster{{7, "Bob", true, false}, {8, "Carol", false, true}};
  // A host who does not present: the take-back item first.
  auto menu = PresenterMenuOf(roster, 3, true, false);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].Text, "프레젠터 선택");
  EXPECT_TRUE(menu[1].IsHeader);
  EXPECT_EQ(menu[2], (TShareMenuItem{"권한 가져오기", false, false, 0, 0, 3}));
  EXPECT_EQ(menu[3].Text, "Carol");
  EXPECT_EQ(PresenterClickOf(3, 3, true, false, 7), (TControlRequest{7, atyPresenter, false}));
  EXPECT_EQ(PresenterClickOf(8, 3, true, false, 7), (TControlRequest{8, atyPresenter, true}));
  // The presenting host has no take-back item.
  EXPECT_EQ(PresenterMenuOf(roster, 3, true, true).size(), 3u);

  menu = MouseOwnerMenuOf(roster, 3, true);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].Text, "원격 제어 권한주기");
  EXPECT_EQ(menu[2].STID, 3);
  EXPECT_EQ(menu[3].Text, "Bob");
  EXPECT_EQ(MouseOwnerClickOf(3, 3, 8), (TControlRequest{8, atyMouseOwner, false}));
  EXPECT_EQ(MouseOwnerClickOf(7, 3, 8), (TControlRequest{7, atyMouseOwner, true}));
  EXPECT_EQ(MouseOwnerMenuOf({{7, "Bob"}}, 3, true).size(), 3u);
}

TEST(MeetCommandsTest, InviteDialogIsCentredOnTheWindowsDisplay) {
  EXPECT_EQ(InviteDialogPlace({1920, 0, 1280, 1024}, {400, 540}),
            (TRectI{1920 + 640 - 200, 242, 400, 540}));
}

TEST(MeetChatTest, RowsAndSubCommands) {
  EXPECT_TRUE(IsShownSubCmd("iv", 3));
  EXPECT_TRUE(IsShownSubCmd("ex", 3));
  EXPECT_FALSE(IsShownSubCmd("rd", 3));
  EXPECT_FALSE(IsShownSubCmd("iv", 0));
  TVAMsgRow bin{"t1", "Bob", "BIN", "m1", "a.zip"};
  TVAMsgRow text{"t1", "Bob", "TEXT", "m2", "hi"};
  EXPECT_TRUE(bin.HasFileButton());
  EXPECT_FALSE(text.HasFileButton());
  EXPECT_EQ(text.Text(), "Bob : hi");
  // A file row grows by 10.
  EXPECT_EQ(RowHeightOf(16, true) - RowHeightOf(16, false), 10);
  EXPECT_EQ(RowHeightOf(16, false), 20);
  EXPECT_EQ(TextRectOf(250, 15, 100), (TSizeI{100, 45}));
  EXPECT_EQ(TextRectOf(50, 15, 100), (TSizeI{50, 15}));
  // No width to wrap in: one line, no division by zero.
  EXPECT_EQ(TextRectOf(50, 15, 0), (TSizeI{50, 15}));
}

TEST(MeetScreenTest, FitAndReadPointsWithoutDivisionByZero) {
  const TScreenFit f = ScreenFitOf(640, 480, 1280, 720);
  EXPECT_EQ(f.NewW, 640);
  EXPECT_EQ(f.NewH, 360);
  EXPECT_EQ(f.PaddingX, 0);
  EXPECT_EQ(f.PaddingY, 60);
  int x = 0, y = 0;
  ReadXYOf(f, 1280, 720, 320, 240, x, y);
  EXPECT_EQ(x, 640);
  EXPECT_EQ(y, 360);
  for (auto [bw, bh, sw, sh] :
       {std::tuple{0, 480, 1280, 720}, std::tuple{640, 480, 0, 0}, std::tuple{640, 0, 10, 10}}) {
    const TScreenFit z = ScreenFitOf(bw, bh, sw, sh);
    EXPECT_EQ(z.NewW, 0);
    ReadXYOf(z, sw, sh, 10, 10, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
  }
}

TEST(MeetScreenTest, MouseMovesAreThrottled) {
  TMouseMoveThrottle t;
  t.Start(1000);
  // Three moves 20 ms apart: the first at once (51 ms after the start), the
  // others held; the timer's tick reports the third.
  ASSERT_TRUE(t.Move(1, 1, 1051));
  EXPECT_FALSE(t.Move(2, 2, 1071));
  EXPECT_FALSE(t.Move(3, 3, 1091));
  auto held = t.Tick();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->X, 3);
  EXPECT_FALSE(t.Tick());
  // A press while a move is held reports the move first.
  EXPECT_FALSE(t.Move(4, 4, 1101));
  auto first = t.Press();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->X, 4);
  EXPECT_FALSE(t.Press());
  // The millisecond timer wraps: the difference still counts.
  TMouseMoveThrottle w;
  w.Start(0xFFFFFFF0u);
  EXPECT_FALSE(w.Move(0, 0, 0x10));
  EXPECT_TRUE(w.Move(0, 0, 0x50));
}

}  // namespace
}  // namespace talk
