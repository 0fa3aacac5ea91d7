// The video meeting add-on's rooms opened from the session
// (meeting_launch.h).
#include "core/session/meeting_launch.h"

#include "comm/account/client_setting.h"
#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "core/addons/plugin_app_intf.h"
#include "core/rooms/chat_room.h"
#include "core/rooms/chat_room_mgr.h"
#include "core/services/main_window.h"
#include "core/session/profile_requests.h"
#include "core/session/talk_mgr_internal.h"
#include "foundation/time/date_time.h"
#include "foundation/time/date_util.h"

namespace talk {

namespace {

// "화상회의 회의룸은 동시에 한곳만 참여 할 수 있습니다."
constexpr const char* kReqOneMeetingOnly =
    "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98 \xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8\xEC\x9D"
    "\x80 \xEB\x8F\x99\xEC\x8B\x9C\xEC\x97\x90 \xED\x95\x9C\xEA\xB3\xB3\xEB\xA7\x8C \xEC\xB0\xB8"
    "\xEC\x97\xAC \xED\x95\xA0 \xEC\x88\x98 \xEC\x9E\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.";
// "화상회의 서비스 인증에 실패하였습니다. 다시 시도해주세요."
constexpr const char* kReqMeetingAuthFailed =
    "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98 \xEC\x84\x9C\xEB\xB9\x84\xEC\x8A\xA4 "
    "\xEC\x9D\xB8\xEC\xA6\x9D\xEC\x97\x90 \xEC\x8B\xA4\xED\x8C\xA8\xED\x95\x98\xEC\x98\x80\xEC"
    "\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4. \xEB\x8B\xA4\xEC\x8B\x9C \xEC\x8B\x9C\xEB\x8F\x84\xED\x95"
    "\xB4\xEC\xA3\xBC\xEC\x84\xB8\xEC\x9A\x94.";
// "회의룸이 존재하지 않습니다!"
constexpr const char* kReqNoMeetingRoom =
    "\xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8\xEC\x9D\xB4 \xEC\xA1\xB4\xEC\x9E\xAC\xED\x95\x98\xEC"
    "\xA7\x80 \xEC\x95\x8A\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4!";
// "화상회의룸에 이미 접속하고 있습니다."
constexpr const char* kReqAlreadyInMeeting =
    "\xED\x99\x94\xEC\x83\x81\xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8\xEC\x97\x90 \xEC\x9D\xB4\xEB"
    "\xAF\xB8 \xEC\xA0\x91\xEC\x86\x8D\xED\x95\x98\xEA\xB3\xA0 \xEC\x9E\x88\xEC\x8A\xB5\xEB\x8B"
    "\x88\xEB\x8B\xA4.";
// "잘못된 회의룸 정보이므로 열수가 없습니다"
constexpr const char* kReqBadMeetingInfo =
    "\xEC\x9E\x98\xEB\xAA\xBB\xEB\x90\x9C \xED\x9A\x8C\xEC\x9D\x98\xEB\xA3\xB8 \xEC\xA0\x95\xEB"
    "\xB3\xB4\xEC\x9D\xB4\xEB\xAF\x80\xEB\xA1\x9C \xEC\x97\xB4\xEC\x88\x98\xEA\xB0\x80 \xEC\x97"
    "\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4";

// A parameter value of the add-on's answer as text ("vaserverport" may come
// as a number).
std::string ReqParamText(const TJson& aValue) {
  // Text passes unchanged and the integer 8443 becomes "8443". Another kind, such as null or a
  // boolean, gives an empty text, which the caller then stores as the parameter's value.
  if (aValue.is_string()) return aValue.get<std::string>();
  if (aValue.is_number_integer()) return aValue.dump();
  return {};
}

}  // namespace

// Works through its steps in one call: the check for an open meeting, the title dialog, the
// blocking authorisation, then the window. A return before the last step leaves no new room
// behind.
void TMeetingLaunch::ExecutePlugInVAMeetingMakeMode() {
  if (!F.Rooms) return;
  // Tested before the dialog, so that the user does not type a title for a meeting that would be
  // refused.
  if (F.Rooms->getVAMeetingRoomForm()) {
    ShowSessionMessage(F.MainWindow, kReqOneMeetingOnly);
    return;
  }
  std::string title;
  {
    // The inner block destroys the dialog before the blocking request starts; only the title
    // outlives it. Without a main window there is no dialog, and the call ends without a message,
    // just as when the user cancels.
    std::unique_ptr<IVAMeetMakeDialog> dialog =
        F.MainWindow ? F.MainWindow->CreateVAMeetMakeDialog() : nullptr;
    if (!dialog || dialog->ShowModal() != 1) return;
    title = dialog->MeetTitle();
  }
  TTalkClientSetting& s = *F.Setting;
  const TPluginAppInfoPtr addOn = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA);
  std::optional<TJson> reply;
  if (addOn) {
    // When no authorisation request can be built, reply stays empty and the code test below
    // reports it as a failed authorisation.
    if (std::optional<TJson> auth = TTalkJsonSpec::MakeVAMeetMakeAuth(s.getUserId(), addOn->ApiKey))
      reply = F.Requests.getHttpApiByPassResult(addOn->Url, "POST", TJson(), *auth);
  }
  const std::optional<int> code = ReqResult(reply);
  // Rooms is tested a second time because the dialog and the request ran since the first test, and
  // F.Rooms refers to the session's own pointer, which may have been reset meanwhile. A missing
  // add-on, no answer and a non-zero code all share one message.
  if (!addOn || !code || *code != 0 || !F.Rooms) {
    ShowSessionMessage(F.MainWindow, kReqMeetingAuthFailed);
    return;
  }
  // The answer's server address goes into the add-on record that the view receives below. A
  // missing host or port leaves that parameter as it was.
  if (auto data = reply->find("data"); data != reply->end() && data->is_object()) {
    if (auto host = data->find("vaserverhost"); host != data->end())
      addOn->Params.SetValue("vaserverhost", ReqParamText(*host));
    if (auto port = data->find("vaserverport"); port != data->end())
      addOn->Params.SetValue("vaserverport", ReqParamText(*port));
  }
  // The new room's id is the prefix, the user's talk id and 17 digits of time from the year down
  // to the millisecond, so two meetings of the same user differ unless made within the same
  // millisecond.
  const std::string roomId =
      "VM$" + s.getTalkId() + vorel::FormatDateTime("yyyymmddhhnnsszzz", vorel::Now());
  bool created = false;
  auto form = F.Rooms->showChatRoomForm(roomId, TSimpleUserList{}, false, created);
  IChatViewVM* view = form && F.MainWindow ? F.MainWindow->MeetingViewOf(*form) : nullptr;
  if (view) view->doMakeMeetRoom(addOn, title);
}

// False comes with a reason in aErrMsg. True means that nothing was refused, not that a meeting
// was joined: it is also returned when the window has no meeting view.
bool TMeetingLaunch::ExecutePluginVaMeetingJoinMode(const std::string& aRoomId,
                                                    const std::string& aMeetId,
                                                    std::string& aErrMsg) {
  // Cleared first, so that a text left from an earlier call is not taken for this call's reason.
  aErrMsg.clear();
  if (!F.Rooms) {
    aErrMsg = kReqNoMeetingRoom;
    return false;
  }
  if (F.Rooms->getVAMeetingRoomForm()) {
    aErrMsg = kReqOneMeetingOnly;
    return false;
  }
  auto room = F.Rooms->getChatRoom(aRoomId);
  if (!room) {
    aErrMsg = kReqNoMeetingRoom;
    return false;
  }
  // Read once, so that the checks here and the choice of mode after the window opened follow the
  // same state, even if the room changes in between.
  const int state = room->VAState();
  if (state == 1) {
    // A running meeting is refused when the user's own talk id is already in its join list. A list
    // that is not an array, or an entry that is not an object, is passed over and does not block
    // joining.
    const std::string myTalkId = F.Setting->getTalkId();
    if (room->VAJoinList().is_array())
      for (const TJson& entry : room->VAJoinList())
        if (entry.is_object() && JsonFieldText(entry, "talkid") == myTalkId) {
          aErrMsg = kReqAlreadyInMeeting;
          return false;
        }
  } else if (!room->VAInfo().is_object() || room->VAInfo().empty()) {
    // For a state other than 1 the room must carry a non-empty meeting record; {} is refused like
    // a missing one, before a window is opened.
    aErrMsg = kReqBadMeetingInfo;
    return false;
  }
  bool created = false;
  auto form = F.Rooms->showChatRoomForm(aRoomId, created);
  IChatViewVM* view = form && F.MainWindow ? F.MainWindow->MeetingViewOf(*form) : nullptr;
  if (!view) return true;
  if (state == 1) {
    // The record is fetched only for joining; the messages-only mode below works without the
    // add-on.
    if (TPluginAppInfoPtr addOn = TPlugInAppIntf::getPluginAppInfo(TPluginAppType::patVA))
      view->doJoinMeetRoom(addOn, aMeetId);
  } else {
    view->doMsgOnlyViewMode();
  }
  return true;
}

}  // namespace talk
