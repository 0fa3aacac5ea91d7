// The main window's logic without widgets: the screen machine (login,
// authentication number, home), the main menu's state, the window's size
// rule, the name note's counter, the crash decision and report, the external
// call ("-c weblink -p <Base64url JSON>") and the add-on answers.
//
// The window (main_form) owns one TMainPresenter and gives it a view; the
// presenter never touches a widget. Timers are the view's: the presenter asks
// for a one-shot and the view calls the matching On...Timer when it fires,
// so tests fire them by hand. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace talk {

enum class EUIMode : uint8_t {
  umNone = 0,
  umRequestAuthNum = 1,
  umLogin = 2,
  umMain = 3,
  umClose = 4
};

// What the menu shows in a screen.
struct TMainMenuState {
  bool OptionEnabled = false;     // miOption "환경설정"
  bool OpenStoreEnabled = false;  // miOpenStore "파일 저장 폴더 열기"
  bool LogoutVisible = false;     // miLogout "로그아웃"
  bool ReAuthVisible = false;     // miReAuth "재인증"
};
TMainMenuState MainMenuStateOf(EUIMode aMode);

// The window's size for a screen height, and the minimum size.
struct TFormSize {
  int Width = 0;
  int Height = 0;
};
TFormSize InitFormSizeOf(int aScreenHeight);
inline constexpr TFormSize kMainFormMinSize{320, 610};

enum class EMainTimer { mtUIChange, mtUIModeEvt, mtRestart, mtForceActive };
inline constexpr int IntervalOf(EMainTimer aTimer) {
  return aTimer == EMainTimer::mtUIChange || aTimer == EMainTimer::mtRestart ? 10 : 2;
}

// What the presenter asks of the window.
class IMainFormView {
 public:
  virtual ~IMainFormView() = default;
  // Frees the screen of aMode (for umMain also hides the profile strip).
  // May throw; the change goes on.
  virtual void TakeDownScreen(EUIMode aMode) = 0;
  // Hides the connecting layout and builds the screen of aMode (umClose: the
  // application ends). May throw.
  virtual void BuildScreen(EUIMode aMode) = 0;
  virtual void ApplyMainMenu(const TMainMenuState& aState) = 0;
  // Starts (or restarts) the one-shot timer; the view calls the presenter's
  // matching handler when it fires.
  virtual void StartTimer(EMainTimer aTimer, int aIntervalMs) = 0;
  virtual void LogError(const std::string& aText) = 0;
};

// The screen machine.
class TMainPresenter {
 public:
  explicit TMainPresenter(IMainFormView& aView) : FView(aView) {}

  EUIMode UIMode() const { return FUIMode; }
  bool QueryLoginState() const { return FUIMode == EUIMode::umMain; }
  bool IsAppCloseMode() const { return FIsAppCloseMode; }

  // Takes the current screen down and has the new one built 10 ms later;
  // nothing when aValue is the current mode.
  void setUIMode(EUIMode aValue);
  // setUIMode 2 ms later; a later request before then replaces this one.
  void ChangeAsyncUIMode(EUIMode aVal);
  // The timers' handlers.
  void OnUIChangeTimer();
  void OnUIModeEvtTimer();

  // The close request: granted only once the application is to end; a
  // refused close hides the window instead.
  bool CanClose() const { return FIsAppCloseMode; }

  // The name note: true when it is to be shown this time (the 1st, 12th,
  // 23rd, ... notification).
  bool NextNoUserNameNotify();

 private:
  IMainFormView& FView;
  EUIMode FUIMode = EUIMode::umNone;
  uint8_t FPendingModeTag = 0;
  bool FIsAppCloseMode = false;
  int FNameNoteCounter = 0;
};

// The crash decision for one reported main-thread exception.
enum class ECrashAction {
  caResourceNotice,  // "Abstract Error": a message, the program goes on
  caAlarm,           // the crash notice, then exit (and restart after OK)
  caExitNow,         // the notice was shown before: exit without it
};
struct TCrashDecision {
  ECrashAction Action = ECrashAction::caExitNow;
  std::string Text;  // the message for caResourceNotice
};
inline constexpr const char* kResourceErrorText =
    "보렐톡을 실행할 수 없습니다(리소스 오류). 관리자에게 문의해주세요.";

class TCrashPresenter {
 public:
  // Decides, and marks the notice as shown when it is to be shown.
  TCrashDecision OnStatckTraceNotify(const std::string& aExceptMsg);
  bool IsShowingErrReport() const { return FIsShowingErrReport; }

 private:
  bool FIsShowingErrReport = false;
};

// The crash notice's answers (modal results).
inline constexpr int kAlarmReportRestart = 1;  // "확 인( 오류보고후 재시작 )"
inline constexpr int kAlarmExit = 5;           // "종 료"
struct TCrashAnswer {
  bool Report = false;
  bool Restart = false;
};
TCrashAnswer CrashAnswerOf(int aModalResult);

// The crash report's values; the JSON keeps the keys in this order.
struct TErrorReportInfo {
  std::string Date;  // "yyyy-mm-dd hh:nn:ss.zzz"
  bool HasUser = false;
  std::string TalkId, UserId;
  std::string Os;
  std::string Error;  // the stack text, else the message
  bool D2DUse = false, DX9Mode = true, AdvanceMode = false, IsCEFMode = false;
  std::string AppVer;
  int IEVer = 0;
  bool HasMemory = false;
  int64_t WorkSetSizeKb = 0, PrivateUsageKb = 0, PageFileUsageKb = 0;
};
std::string BuildErrorReport(const TErrorReportInfo& aInfo);
// The error text of a report: the stack text, or the message when empty.
std::string ErrorReportText(const std::string& aExceptMsg, const std::string& aStackLog);

// The external call named on this process's own command line: the "-c"
// name and, for "weblink", the decoded "-p" text ("" when undecodable).
struct TExternalCall {
  std::string Cmd;
  std::string Param;
};
TExternalCall ParseOwnExternalCall(const std::string& aCmdLine);

// Finds a department's members for a "*<code>" entry (the chart tab's
// getDepartUserList); unset when there is no chart.
using TDepartUserLookup = std::function<void(const std::string& aDeptCode, int aGrpMatch,
                                             std::vector<std::string>& aList)>;

// The people a "weblink" call asks to talk with, in order, each once and
// never the user; empty when the call is not to be acted on.
std::vector<std::string> ExternalCallUserList(const std::string& aCmd, const std::string& aParam,
                                              bool aSessionActive, const std::string& aMyUserId,
                                              const TDepartUserLookup& aDepartLookup);

// The parameter as it may be written to the log: "authtoken" is a secret
// and is replaced by "***"; a text that is not a JSON object is given by its
// length only.
std::string ExternalCallParamForLog(const std::string& aParam);

// The add-on answers this process waits for: a launch with an answer wanted
// is noted with its callee, and an answer is taken only for a noted launch of
// the same add-on and callee (once).
enum class EAddonKind { akVChat, akRDC };
class TAddonLaunchBook {
 public:
  void NoteLaunch(EAddonKind aKind, const std::string& aCallee);
  bool TakeAnswer(EAddonKind aKind, const std::string& aCallee);

 private:
  std::multiset<std::pair<int, std::string>> FPending;
};

// "joinurl" and "callee" of an add-on's name=value list.
struct TJoinUrlAnswer {
  std::string JoinUrl;
  std::string Callee;
};
TJoinUrlAnswer JoinUrlAnswerOf(const std::vector<std::string>& aList);

}  // namespace talk
