/*
 * Turns the window's requests and text from outside into plain decisions, leaving the visible
 * effects to the caller or the view. A mode change runs in two steps: setUIMode takes the old
 * screen down and asks for a timer, and the timer's handler builds the new screen and sets the
 * menu. The functions after the presenter keep no state of their own, apart from the crash flag
 * and the book of pending add-on launches.
 */
#include "ui/mainwin/main_presenter.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "foundation/app/cmd_param_parser.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/text/json_depth.h"

namespace talk {

TMainMenuState MainMenuStateOf(EUIMode aMode) {
  TMainMenuState s;
  if (aMode == EUIMode::umLogin) s.ReAuthVisible = true;
  if (aMode == EUIMode::umMain) {
    s.OptionEnabled = true;
    s.OpenStoreEnabled = true;
    s.LogoutVisible = true;
  }
  return s;
}

// The bounds are inclusive: a height of 900 gives 350 x 612, and 901 gives 380 x 612.
TFormSize InitFormSizeOf(int aScreenHeight) {
  if (aScreenHeight <= 768) return {320, 610};
  if (aScreenHeight <= 900) return {350, 612};
  return {380, 612};
}

void TMainPresenter::setUIMode(EUIMode aValue) {
  if (aValue == FUIMode) return;
  try {
    // Only these three modes have a screen to take down; umNone and umClose have none.
    if (FUIMode == EUIMode::umRequestAuthNum || FUIMode == EUIMode::umLogin ||
        FUIMode == EUIMode::umMain)
      FView.TakeDownScreen(FUIMode);
  } catch (const std::exception& e) {
    FView.LogError(std::string("UI Change Exception : ") + e.what());
  }
  // The mode changes even when the take-down threw, and before the new screen exists, so
  // QueryLoginState() is already true while the home screen still waits for its timer.
  FUIMode = aValue;
  FView.StartTimer(EMainTimer::mtUIChange, IntervalOf(EMainTimer::mtUIChange));
}

void TMainPresenter::ChangeAsyncUIMode(EUIMode aVal) {
  FPendingModeTag = static_cast<uint8_t>(aVal) & 0x7F;
  FView.StartTimer(EMainTimer::mtUIModeEvt, IntervalOf(EMainTimer::mtUIModeEvt));
}

void TMainPresenter::OnUIModeEvtTimer() {
  // The comparison with the current mode happens now, not when the change was requested.
  setUIMode(static_cast<EUIMode>(FPendingModeTag));
}

void TMainPresenter::OnUIChangeTimer() {
  // Builds whatever mode is current when the timer fires, so a change that
  // overtook an unbuilt one leaves only the last screen.
  if (FUIMode == EUIMode::umClose) FIsAppCloseMode = true;
  // The close flag is already set here, so CanClose() grants a close made while BuildScreen ends
  // the application.
  try {
    FView.BuildScreen(FUIMode);
  } catch (const std::exception& e) {
    FView.LogError(std::string("tmUIChangeTimer Exception : ") + e.what());
  }
  // Applied after a failed build too, so the menu follows the mode rather than the screen.
  FView.ApplyMainMenu(MainMenuStateOf(FUIMode));
}

// The counter runs from 0 to 10, a cycle of 11 calls: the 1st shows the note, the 11th finds 10
// and resets to 0, and the 12th shows it again.
bool TMainPresenter::NextNoUserNameNotify() {
  const bool show = FNameNoteCounter == 0;
  if (FNameNoteCounter < 10)
    ++FNameNoteCounter;
  else
    FNameNoteCounter = 0;
  return show;
}

TCrashDecision TCrashPresenter::OnStatckTraceNotify(const std::string& aExceptMsg) {
  // Tested before the flag and without setting it, so a resource error neither uses up the one
  // crash notice nor ends the program after it.
  if (aExceptMsg.find("Abstract Error") != std::string::npos)
    return {ECrashAction::caResourceNotice, kResourceErrorText};
  if (FIsShowingErrReport) return {ECrashAction::caExitNow, {}};
  FIsShowingErrReport = true;
  return {ECrashAction::caAlarm, {}};
}

TCrashAnswer CrashAnswerOf(int aModalResult) {
  // Any other result, kAlarmExit included, means neither a report nor a restart.
  if (aModalResult == kAlarmReportRestart) return {true, true};
  return {false, false};
}

std::string ErrorReportText(const std::string& aExceptMsg, const std::string& aStackLog) {
  return aStackLog.empty() ? aExceptMsg : aStackLog;
}

std::string BuildErrorReport(const TErrorReportInfo& aInfo) {
  // The flags go into the report as the strings "True" and "False", not as JSON booleans.
  auto b = [](bool v) { return v ? "True" : "False"; };
  nlohmann::ordered_json j;
  j["date"] = aInfo.Date;
  if (aInfo.HasUser) {
    j["talkid"] = aInfo.TalkId;
    j["userid"] = aInfo.UserId;
  }
  j["os"] = aInfo.Os;
  j["error"] = aInfo.Error;
  j["d2duse"] = b(aInfo.D2DUse);
  j["dx9mode"] = b(aInfo.DX9Mode);
  j["advancemode"] = b(aInfo.AdvanceMode);
  j["appver"] = aInfo.AppVer;
  j["IsCEFMode"] = b(aInfo.IsCEFMode);
  j["IEVer"] = std::to_string(aInfo.IEVer);
  if (aInfo.HasMemory) {
    j["WorkSetSize"] = aInfo.WorkSetSizeKb;
    j["PrivateUsage"] = aInfo.PrivateUsageKb;
    j["PageFileUsage"] = aInfo.PageFileUsageKb;
  }
  // Replacement characters instead of an exception for a message that is
  // not UTF-8: the report is best effort.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TExternalCall ParseOwnExternalCall(const std::string& aCmdLine) {
  TExternalCall call;
  vorel::TWebCmdParamParser parser(aCmdLine);
  call.Cmd = parser.OptionValues("-c");
  if (call.Cmd == "weblink" && parser.OptionExists("-p")) {
    std::string text;
    if (vorel::DecodeExternalCallParam(parser.OptionValues("-p"), text)) call.Param = text;
  }
  return call;
}

namespace {

bool IsBlank(const std::string& s) {
  // The unsigned type keeps UTF-8 bytes above 0x7F from counting as blank; an empty string is
  // blank.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' '; });
}

}  // namespace

std::vector<std::string> ExternalCallUserList(const std::string& aCmd, const std::string& aParam,
                                              bool aSessionActive, const std::string& aMyUserId,
                                              const TDepartUserLookup& aDepartLookup) {
  std::vector<std::string> list;
  if (!aSessionActive || aCmd != "weblink" || IsBlank(aParam)) return list;
  // Another program's text: past the depth bound it is no call.
  if (!vorel::JsonDepthWithin(aParam)) return list;
  // With exceptions off, malformed text yields a discarded value, which the object test below
  // turns away.
  const auto j = nlohmann::json::parse(aParam, nullptr, false);
  if (!j.is_object()) return list;
  // Keys of the wrong type make the whole call void.
  auto typed = [&](const char* key, bool (nlohmann::json::*is)() const noexcept) {
    // An absent key passes; only a present key of another type fails. This must come before the
    // value() calls below, which throw on a type mismatch.
    return !j.contains(key) || (j[key].*is)();
  };
  if (!typed("cmd", &nlohmann::json::is_string) || !typed("thisid", &nlohmann::json::is_string) ||
      !typed("destid", &nlohmann::json::is_array) ||
      !typed("authtoken", &nlohmann::json::is_string) ||
      !typed("msgver", &nlohmann::json::is_number))
    return list;
  if (j.value("cmd", "") != "conf" || j.value("thisid", "") != aMyUserId || !j.contains("destid"))
    return list;
  // Unlike the keys above, a grpmatch of the wrong type counts as 0 and does not void the call.
  const int grpMatch =
      j.contains("grpmatch") && j["grpmatch"].is_number() ? j["grpmatch"].get<int>() : 0;
  for (const auto& entry : j["destid"]) {
    if (!entry.is_string()) continue;
    const std::string id = entry.get<std::string>();
    if (IsBlank(id)) continue;
    // The blank test above guarantees a first character. An entry "*D10" asks the lookup for
    // "D10", which receives the list built so far; without a lookup the entry is skipped.
    if (id[0] == '*') {
      if (aDepartLookup) aDepartLookup(id.substr(1), grpMatch, list);
      continue;
    }
    // For the user "kim", the entries "lee", "kim", "lee" give just "lee".
    if (id == aMyUserId || std::find(list.begin(), list.end(), id) != list.end()) continue;
    list.push_back(id);
  }
  return list;
}

std::string ExternalCallParamForLog(const std::string& aParam) {
  if (!vorel::JsonDepthWithin(aParam))
    return "(" + std::to_string(aParam.size()) + " bytes, nested too deeply)";
  auto j = nlohmann::ordered_json::parse(aParam, nullptr, false);
  if (!j.is_object()) return "(" + std::to_string(aParam.size()) + " bytes, not a JSON object)";
  if (j.contains("authtoken")) j["authtoken"] = "***";
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void TAddonLaunchBook::NoteLaunch(EAddonKind aKind, const std::string& aCallee) {
  FPending.emplace(static_cast<int>(aKind), aCallee);
}

bool TAddonLaunchBook::TakeAnswer(EAddonKind aKind, const std::string& aCallee) {
  auto it = FPending.find({static_cast<int>(aKind), aCallee});
  if (it == FPending.end()) return false;
  // Erasing by iterator removes a single entry, so two equal launches can take two answers;
  // erasing by value would drop both.
  FPending.erase(it);
  return true;
}

TJoinUrlAnswer JoinUrlAnswerOf(const std::vector<std::string>& aList) {
  TJoinUrlAnswer a;
  for (const auto& line : aList) {
    // Splitting at the first '=' keeps later ones in the value: "joinurl=x?a=1" gives "x?a=1".
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    // The first non-empty value wins, so an empty "joinurl=" does not block a later one.
    if (name == "joinurl" && a.JoinUrl.empty()) a.JoinUrl = line.substr(eq + 1);
    if (name == "callee" && a.Callee.empty()) a.Callee = line.substr(eq + 1);
  }
  return a;
}

}  // namespace talk
