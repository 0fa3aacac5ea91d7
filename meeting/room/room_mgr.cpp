/*
 * Runs this client's side of a meeting: it turns the server's JSON commands into changes of the
 * own record, the roster and the media objects, and announces the user's own state changes to the
 * room. onGetMsgProcess dispatches; a successful make or join reply fills FMyAttendMeetInfo and
 * lets onJoinComplete build the roster and the media, and room messages go on to onRecv_RoomMsg.
 * Own states change through the setIsMy setters and ShowMyScreen, which compare, act, store and
 * then notify, with the broadcast muted while FActive is false. Media pointers are null until the
 * join, except the audio engine, which the constructor makes.
 */
#include "meeting/room/room_mgr.h"

#include <string_view>
#include <vector>

#include "foundation/app/proj_def.h"
#include "foundation/crypto/aria.h"
#include "foundation/crypto/secure_random.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/constants.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/text/code_page.h"
#include "meeting/devices/dev_record.h"

namespace talk::meet {

using vorel::AddLog;
using vorel::lolDebug;
using vorel::lolError;

namespace {

// Widens a 16-bit id for the JSON writer without a sign change: 65535 stays 65535 and does not
// become -1.
int32_t I(uint16_t v) {
  return static_cast<int32_t>(v);
}

}  // namespace

// --- the controller as owner ---

bool TPluginVAMeetingOwner::SendCommand(const TJsonValue& aJson) {
  return TCmdJsonObj::SendData(aJson, &FMeeting.MsgSender());
}

std::string TPluginVAMeetingOwner::LocalAddress() const {
  return FMeeting.MsgSender().LocalAddress();
}

// --- TcRoomMgr ---

TcRoomMgr::TcRoomMgr(std::unique_ptr<IRoomMgrOwner> aOwner, TRoomMediaFactory aMedia)
    : TcRoomMgr(*aOwner, std::move(aMedia)) {
  // The delegated constructor has already bound FOwner to the object. Moving the pointer leaves
  // that object where it is, so the reference stays valid. aOwner must not be null, as it is
  // dereferenced first.
  FOwnedOwner = std::move(aOwner);
}

TcRoomMgr::TcRoomMgr(IRoomMgrOwner& aOwner, TRoomMediaFactory aMedia)
    : FOwner(aOwner), FMedia(std::move(aMedia)) {
  AddLog(lolDebug, "TcRoomMgr.Create Start");
  // The hook may be unset or may return null; either way FAudioMgr is set from here until the
  // destructor, and the methods below use it without a check.
  if (FMedia.Audio) FAudioMgr = FMedia.Audio();
  if (!FAudioMgr) FAudioMgr = MakeNullRoomAudio();
  AddLog(lolDebug, "TcRoomMgr.Create End");
}

// The order follows who points at whom. Devices stop first, then each object goes before the one
// it was handed: the voice link before the audio engine, the announcer before the cast connection.
// Exceptions are caught in here because one that left a destructor would end the program.
TcRoomMgr::~TcRoomMgr() {
  FIsClose = true;
  try {
    FAudioMgr->SetActive(false);
  } catch (const std::exception& e) {
    AddLog(lolError, std::string("TcRoomMgr.Destroy / audio : ") + e.what());
  }
  // Its callback runs GetCurBufferStatus, which reads the audio engine and the roster, so it has
  // to go before both.
  FCurStatusLogger.reset();
  // The reader holds the announcer as a raw sink pointer, so the flow of pictures is stopped
  // before the announcer is freed.
  if (FCaptureReader) FCaptureReader->SetActive(false);
  if (TcRoomMgr::MediaStarted()) {  // its own: a subclass part is gone by now
    try {
      TcRoomMgr::StopMedia();
    } catch (const std::exception& e) {
      AddLog(lolError, std::string("TcRoomMgr.Destroy Exception : ") + e.what());
    }
  }
  FRemoteControl.reset();
  FStreamSender.reset();  // the voice pump and the sender
  FAnnouncer.reset();
  if (FcMeetUserList) {
    // Freeing the roster removes every participant; nobody is told any more
    // (the window and the controller may be going too).
    FcMeetUserList->FOnADDMember = nullptr;
    FcMeetUserList->FOnDELMember = nullptr;
    FcMeetUserList->FonActiveChange = nullptr;
  }
  FcMeetUserList.reset();
  FCastClient.reset();
  FAudioMgr.reset();
  FCaptureReader.reset();
  AddLog(lolDebug, "TcRoomMgr.Destroy");
}

// Switches everything off through the normal setters, so that devices and the flags in the own
// record change together. With FActive false, ActiveChange returns at once and neither the window
// nor the room hears of it; the stop command to the capture program still goes out. The saved
// value is put back, so a manager that was already muted stays muted.
void TcRoomMgr::StopMedia() {
  const bool active = FActive;
  FActive = false;  // nothing is reported or sent while leaving
  setIsMyAudioActive(false);
  setIsMyCamActive(false);
  if (getIsMyScreenActive()) ShowMyScreen(false, FOwner.DefaultMonitorNum());
  if (FStreamSender) FStreamSender->Stop();
  FActive = active;
}

bool TcRoomMgr::Send(const TJsonValue& aJson) {
  return FOwner.SendCommand(aJson);
}

// The key is the configured text, or the built-in one when none is configured, followed by the
// meeting's number: with number 4821 it ends in 4821. The maker of the meeting draws the number
// and notifyMsgEncryptKey passes it on, so two clients get the same key only when their fixed
// texts match too.
std::string TcRoomMgr::ChatKey() const {
  const std::string fixed =
      vorel::DeploySetting("meeting", "chatkeytext", vorel::constants::kMeetingChatKeyText);
  return vorel::Utf8ToAnsi(fixed + FAriaEncRandomKey);
}

// The tile is kept as well as passed on: one set before the join finds no roster yet, and
// onJoinComplete hands it over when it makes one. SetMyVideoTile and SetMyScreenEvent do the same
// for the announcer.
void TcRoomMgr::SetScreenLarge(IVideoTile* aTile) {
  FScreenLarge = aTile;
  if (FcMeetUserList) FcMeetUserList->SetScreenVideoFrame(aTile);
}

void TcRoomMgr::SetMyVideoTile(IVideoTile* aTile) {
  FMyVideoTile = aTile;
  if (FAnnouncer) FAnnouncer->SetMyVideoTile(aTile);
}

void TcRoomMgr::SetMyScreenEvent(TMyScreenEvent aEvent) {
  FMyScreenEvent = std::move(aEvent);
  if (FAnnouncer) FAnnouncer->SetMyScreenEvent(FMyScreenEvent);
}

// --- dispatch ---

void TcRoomMgr::onGetMsgProcess(const TJsonValue& aJson) {
  switch (TCmdJsonObj::getInt(aJson, fdCmd)) {
    case mcmdMakeMeet:
      onRecv_Make(aJson);
      break;
    case mcmdJoinMeet:
      onRecv_Join(aJson);
      break;
    case mcmdJoinList:
      onRecv_mcmdJoinList(aJson);
      break;
    case mcmdExitMeet:
    case mcmdCloseSocket:
      onRecv_Exit(aJson);
      break;
    case mcmdChangeTitle:
      TCmdJsonObj::GetMeetTitle(aJson);  // read, not applied
      break;
    case mcmdCastUpReg:
      // A registered upload connection is also the cue to switch the microphone on.
      // setIsMyAudioActive does nothing when it is on already or when no capture device is set.
      if (TCmdJsonObj::getInt(aJson, fdResult) == CST_RET_SUCCESS) {
        if (FCastClient) FCastClient->AuthComplete();
        setIsMyAudioActive(true);
      }
      break;
    case mcmdCastDnReg:
      // The destination id names the participant whose download channel was registered, not this
      // user. An id that is no longer in the roster is ignored.
      if (TCmdJsonObj::getInt(aJson, fdResult) == CST_RET_SUCCESS && FcMeetUserList) {
        if (TcMeetUser* u = FcMeetUserList->MeetUserGet(TCmdJsonObj::GetDestSTID(aJson)))
          u->CastChannel().AuthComplete();
      }
      break;
    case mcmdRoomMsg:
    case mcmdTreeWork:
      onRecv_RoomMsg(aJson);
      break;
    default:
      break;
  }
}

// Starts from init() so that nothing of an earlier record is mixed in. The role flags are not read
// from the message; onRecv_Make sets them after this returns, and setting them before would put
// them at the mercy of init().
void TcRoomMgr::FillOwnRecord(const TJsonValue& aJson) {
  FMyAttendMeetInfo.init();
  FMyAttendMeetInfo._UName = TCmdJsonObj::getString(aJson, fdUserName);
  FMyAttendMeetInfo._UEmail = TCmdJsonObj::getString(aJson, fdUserEmail);
  FMyAttendMeetInfo._URealIP = TCmdJsonObj::getString(aJson, fdUserRealIP);
  FMyAttendMeetInfo._MeetID = TCmdJsonObj::getInt(aJson, fdMeetID);
  FMyAttendMeetInfo._STID = static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdSTID));
  FMyAttendMeetInfo._StreamSvrIP = TCmdJsonObj::getString(aJson, fdStreamSvrIp);
  FMyAttendMeetInfo._StreamSvrPort =
      static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdStreamSvrPort));
  FMyAttendMeetInfo._MeetTitle = TCmdJsonObj::getString(aJson, fdMeetTitle);
}

// The maker takes all roles but the mouse right. The flags are written directly and not through
// the setters, so no role change is broadcast. The number for the chat key is drawn before the
// media start, so it is there when the first participant asks for the control states. The owner is
// told last, when the roster and the media exist.
void TcRoomMgr::onRecv_Make(const TJsonValue& aJson) {
  if (TCmdJsonObj::getInt(aJson, fdResult) != CST_RET_SUCCESS) return;
  FillOwnRecord(aJson);
  FMyAttendMeetInfo._IsHost = true;
  FMyAttendMeetInfo._IsPresenter = true;
  FMyAttendMeetInfo._IsWriter = true;
  FMyAttendMeetInfo._IsMouseOwner = false;
  // 1000 to 9998, from the kernel's random source.
  FAriaEncRandomKey = std::to_string(1000 + vorel::SecureRandomBelow(8999));
  onJoinComplete();
  FOwner.OnJoinRoomComplete(FMyAttendMeetInfo);
  if (OnJoinRoomComplete) OnJoinRoomComplete(FMyAttendMeetInfo);
}

void TcRoomMgr::onRecv_Join(const TJsonValue& aJson) {
  if (TCmdJsonObj::getInt(aJson, fdResult) != CST_RET_SUCCESS) return;
  const std::string email = TCmdJsonObj::getString(aJson, fdUserEmail);
  // The same command carries the reply to the own join and the notice about somebody else's. It
  // counts as the own reply when the email matches, or when no own email is known yet, as on the
  // first join. Anything else is a new participant.
  if (FMyAttendMeetInfo._UEmail.empty() || email == FMyAttendMeetInfo._UEmail) {
    FillOwnRecord(aJson);
    onJoinComplete();
    FOwner.OnJoinRoomComplete(FMyAttendMeetInfo);
    if (OnJoinRoomComplete) OnJoinRoomComplete(FMyAttendMeetInfo);
    return;
  }
  if (!FcMeetUserList) {
    AddLog(lolDebug, "TcRoomMgr.onRecv_Join / a join notice before the own join, ignored");
    return;
  }
  TAttendMeetUser user;
  user._UName = TCmdJsonObj::getString(aJson, fdUserName);
  user._UEmail = email;
  user._URealIP = TCmdJsonObj::getString(aJson, fdUserRealIP);
  user._MeetID = TCmdJsonObj::getInt(aJson, fdMeetID);
  user._STID = static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdSTID));
  FcMeetUserList->MeetUserAdd(user);
}

// Brings the roster in line with the list in two passes: add what is listed, then delete what is
// not. With A, B and C in the roster and A, C and D in the list, D is added and B deleted. An
// empty array therefore empties the roster.
void TcRoomMgr::onRecv_mcmdJoinList(const TJsonValue& aJson) {
  TCmdJsonObj::getInt(aJson, fdJoinCount);  // read, not used
  const TJsonValue* list = TCmdJsonObj::getJSONValue(aJson, fdJoinList);
  if (!list) {
    AddLog(lolError, "TcRoomMgr.onRecv_mcmdJoinList / JoinList is nil!! / json : " + aJson.Dump());
    return;
  }
  if (!FcMeetUserList) return;
  std::vector<TJsonValue> items;
  if (list->IsArray()) {
    items = list->Items();
  } else if (list->IsObject()) {
    // A single participant may come as a bare object without an array around it; it is treated as
    // a list of one.
    items.push_back(*list);
  }
  std::vector<std::string> emails;
  for (const TJsonValue& o : items) {
    if (!o.IsObject()) continue;
    TAttendMeetUser user;
    user._UEmail = TCmdJsonObj::getString(o, fdUserEmail);
    user._UName = TCmdJsonObj::getString(o, fdUserName);
    user._URealIP = TCmdJsonObj::getString(o, fdUserRealIP);
    user._UPeerIP = TCmdJsonObj::getString(o, fdUserPeerIP);
    user._STID = static_cast<uint16_t>(TCmdJsonObj::getInt(o, fdSTID));
    user._MeetID = FMyAttendMeetInfo._MeetID;
    FcMeetUserList->MeetUserAdd(user);
    emails.push_back(user._UEmail);
  }
  // Runs from the end because a deletion moves later entries down: after index 1 of 3 is deleted,
  // index 0 is still the right next one. Entries are matched by email but deleted by id.
  for (int i = FcMeetUserList->getCount() - 1; i >= 0; --i) {
    TcMeetUser* u = FcMeetUserList->MeetUserGetByIdx(i);
    if (!u) continue;
    bool keep = false;
    for (const auto& e : emails) keep = keep || e == u->AttendMeetUser()._UEmail;
    if (!keep) FcMeetUserList->MeetUserDel(u->STID());
  }
}

void TcRoomMgr::onRecv_Exit(const TJsonValue& aJson) {
  const auto stid = static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdSTID));
  const std::string email = TCmdJsonObj::getString(aJson, fdUserEmail);
  // Both id and email must match before the message counts as the end of the own meeting, which
  // closes the window. Otherwise it is about another participant.
  if (stid == FMyAttendMeetInfo._STID && email == FMyAttendMeetInfo._UEmail) {
    FOwner.mainCanClose();
    return;
  }
  if (!FcMeetUserList) return;
  TcMeetUser* u = FcMeetUserList->MeetUserGet(stid);
  if (!u) return;
  u->setAudioActive(false);
  if (u->getScreenActive()) {
    u->setScreenActive(false);
    // A screen that ends is reported with id 0, since no one's screen is shown any more, while the
    // camera event below carries the participant's id.
    if (OnVAScreenChangeEvent) OnVAScreenChangeEvent(0, vciDEL);
  }
  if (u->getCamActive()) {
    u->setCamActive(false);
    if (OnVACamVideoChangeEvent) OnVACamVideoChangeEvent(stid, vciDEL);
  }
  if (u->getHost()) {
    FOwner.MeetHostExit();  // the host's entry stays
    return;
  }
  // Read before MeetUserDel, because u must not be used once its entry is deleted. If the
  // presenter left, the host takes the role so that the meeting is not left without one.
  const bool wasPresenter = u->getPresenter();
  FcMeetUserList->MeetUserDel(stid);
  if (wasPresenter && getIsMyHost()) setIsMyPresenter(true);
}

// --- media start ---

void TcRoomMgr::onJoinComplete() {
  // The steps after this check depend on each other. The roster comes first because a changed
  // speaker is passed on to it. The voice link comes before sendMyNetworkInfo, which reports its
  // port. The announcer comes before the capture reader, which takes it as sink, and before
  // makeCastSession, which hands it the connection. The request for control states goes last, as
  // the answers need a roster to land in.
  if (MediaStarted()) {
    // Started once per meeting: a second accepted join (a repeated reply)
    // must not make a second voice sender, announcer or cast connection.
    AddLog(lolDebug, "TcRoomMgr.onJoinComplete / media already started");
    return;
  }
  // 1. the roster
  FcMeetUserList = std::make_unique<TcMeetUserList>(*this);
  FcMeetUserList->FOnADDMember = [this](const TAttendMeetUser& u) { OnMemberAdded(u); };
  FcMeetUserList->FOnDELMember = [this](uint16_t s) { OnMemberDeleted(s); };
  FcMeetUserList->FonActiveChange = [this](uint16_t s, ECtrlType t, bool v) {
    ActiveChange(s, t, v);
  };
  FcMeetUserList->SetScreenVideoFrame(FScreenLarge);
  // 2. the audio devices
  loadAudioSetting();
  // 3.
  AddLog(lolDebug, "Local Bind IP : " + FOwner.LocalAddress());
  // 4. the voice transport
  initStreams();
  // 5. the announcer
  if (FMedia.Announcer) FAnnouncer = FMedia.Announcer(FCamEncParam, FScrEncParam);
  // From here on the announcer is set, so the two calls below and makeCastSession use it
  // unchecked. They hand over whatever was stored before the join, which may be null or unset.
  if (!FAnnouncer) FAnnouncer = MakeNullAnnouncer();
  FAnnouncer->SetMyVideoTile(FMyVideoTile);
  FAnnouncer->SetMyScreenEvent(FMyScreenEvent);
  // 6. the capture reader (starts the capture program when it is missing)
  if (FMedia.CaptureReader) FCaptureReader = FMedia.CaptureReader(FAnnouncer.get());
  if (!FCaptureReader) FCaptureReader = std::make_unique<TNullCaptureReader>();
  if (FMedia.RemoteControl) FRemoteControl = FMedia.RemoteControl(*this);
  if (!FRemoteControl) FRemoteControl = std::make_unique<TNullRemoteControl>();
  // 7.
  sendMyNetworkInfo();
  // 8. the upload cast connection
  makeCastSession();
  // 9.
  requestControlInfo();
}

// Applies the saved speaker and microphone through AudioDevice rather than straight to the engine,
// so that the roster learns of a changed speaker. One record object is loaded twice; the first
// name has to be used before the second load.
void TcRoomMgr::loadAudioSetting() {
  const std::string folder = FOwner.MeetingFolder();
  TControlDeviceObj dev;
  dev.loadFromFile(folder, mixdevSpk);
  AudioDevice(volctlSpk, dev._mixerName);
  dev.loadFromFile(folder, mixdevMic);
  AudioDevice(volctlMic, dev._mixerName);
}

// Host and port come from the own record, so FillOwnRecord must have run. The sender is given a
// reference to the audio engine and must not outlive it.
void TcRoomMgr::initStreams() {
  if (FMedia.Voice)
    FStreamSender =
        FMedia.Voice(FMyAttendMeetInfo._StreamSvrIP, FMyAttendMeetInfo._StreamSvrPort, *FAudioMgr);
  if (!FStreamSender)
    FStreamSender =
        MakeNullVoiceLink(FMyAttendMeetInfo._StreamSvrIP, FMyAttendMeetInfo._StreamSvrPort);
}

void TcRoomMgr::makeCastSession() {
  if (FMedia.CastUpload) FCastClient = FMedia.CastUpload(FCastHost, FCastPort, FMyAttendMeetInfo);
  if (!FCastClient) FCastClient = MakeNullCastUpload();
  // The announcer gets a raw pointer while FCastClient keeps ownership, so the connection has to
  // live as long as the announcer may send.
  FAnnouncer->SetCastClient(FCastClient.get());
}

// Removes the participants only. The own media go on until StopMedia or the destructor.
void TcRoomMgr::closeMeeting() {
  if (FcMeetUserList) FcMeetUserList->MeetUserRemoveAll();
}

void TcRoomMgr::OnMemberAdded(const TAttendMeetUser& aUser) {
  // Each newcomer is asked for its settings before the window hears of it.
  requestSettingInfoReq(aUser._STID);
  if (onADDMemberEvent) onADDMemberEvent(aUser);
}

void TcRoomMgr::OnMemberDeleted(uint16_t aSTID) {
  if (onDELMemberEvent) onDELMemberEvent(aSTID);
}

// --- who is who ---

bool TcRoomMgr::IsHostSTID(uint16_t aSTID) const {
  // A missing roster or an unknown id answers false here and in the next two methods, so a message
  // gated on them is refused when its sender is not known.
  if (!FcMeetUserList) return false;
  const TcMeetUser* u = FcMeetUserList->MeetUserGet(aSTID);
  return u && u->getHost();
}

bool TcRoomMgr::IsPresenterSTID(uint16_t aSTID) const {
  if (!FcMeetUserList) return false;
  const TcMeetUser* u = FcMeetUserList->MeetUserGet(aSTID);
  return u && u->getPresenter();
}

bool TcRoomMgr::IsMouseOwnerSTID(uint16_t aSTID) const {
  if (!FcMeetUserList) return false;
  const TcMeetUser* u = FcMeetUserList->MeetUserGet(aSTID);
  return u && u->getMouseOwner();
}

// The roster answers once it exists. Before that only the own role is known, so the result is the
// own id or 0.
int TcRoomMgr::PresenterID() const {
  if (FcMeetUserList) return FcMeetUserList->getPresenterID();
  return getIsMyPresenter() ? FMyAttendMeetInfo._STID : 0;
}

TPresentingInfo TcRoomMgr::PresentingInfo() const {
  // FDesktopNum changes only when a display is shared, so it can differ from the second value:
  // sharing display 1 and then a window gives the window's handle, -1 and 1.
  return {FPresentingWindowHwnd, FPresentingDesktopNum, FDesktopNum};
}

// --- room messages ---

void TcRoomMgr::onRecv_RoomMsg(const TJsonValue& aJson) {
  // Keeps the low seven bits, so 133 (128 + 5) is handled as 5.
  const int sub = TCmdJsonObj::getInt(aJson, fdSubCMD) & 127;
  // Sub-commands whose receiver drops a message with a non-zero result.
  switch (sub) {
    case scmdControl:
    case scmdCtlInfosReq:
    case scmdCtlChangeReq:
    case scmdMouseMove:
    case scmdMouseDown:
    case scmdMouseUp:
    case scmdKeyBoardDown:
    case scmdCtlNoiseLvl:
    case scmdSettingInfosReq:
    case scmdSettingInfosAck:
    case scmdDebugInfoAck:
    case scmdDebugInfoReq:
    case scmdMsgEncyptKey:
      if (TCmdJsonObj::getInt(aJson, fdResult) != CST_RET_SUCCESS) return;
      break;
    default:
      break;
  }
  const auto sender = static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdSTID));
  switch (sub) {
    case scmdChat:
      try {
        // A line that fails to decrypt throws; the error ends in the log here and does not leave
        // the dispatcher.
        vorel::DecryptAria(ChatKey(), TCmdJsonObj::getString(aJson, fdMsg));  // not used
      } catch (const std::exception& e) {
        AddLog(lolDebug, std::string("TcRoomMgr chat line : ") + e.what());
      }
      break;
    case scmdControl:
      OnRecv_scmdControl(aJson);
      break;
    case scmdCtlInfosReq:
      OnRecv_scmdCtlInfosReq(aJson);
      break;
    case scmdCtlChangeReq:
      OnRecv_scmdCtlChangeReq(aJson);
      break;
    case scmdMouseMove:
    case scmdMouseDown:
    case scmdMouseUp:
    case scmdKeyBoardDown:
      // Remote input only from the participant holding the right, and only
      // while this user presents.
      if (!getIsMyPresenter() || sender == FMyAttendMeetInfo._STID || !IsMouseOwnerSTID(sender)) {
        AddLog(lolDebug, "TcRoomMgr / remote input refused, STID " + std::to_string(sender));
        break;
      }
      if (!FRemoteControl) break;
      if (sub == scmdMouseMove) {
        FRemoteControl->OnRecv_scmdMouseMove(aJson);
      } else if (sub == scmdKeyBoardDown) {
        FRemoteControl->OnRecv_scmdKeyBoardEvent(aJson);
      } else {
        // Only button down and button up are left in this branch, so whatever is not scmdMouseDown
        // is a release.
        FRemoteControl->OnRecv_scmdMouseBtnEvent(aJson, sub == scmdMouseDown);
      }
      break;
    case scmdCtlNoiseLvl:
      FAudioMgr->SetVoiceVolLimit(static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdNoiseVol)));
      FAudioMgr->SetVoiceLogvolLimit(
          static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdNoiseLogVol)));
      break;
    case scmdSettingInfosReq: {
      // Built on RoomMsg, so the answer carries ids and encoder values but not the name and email
      // that RoomMsgTo would add.
      TJsonValue o = RoomMsg(scmdSettingInfosAck);
      TCmdJsonObj::put(o, fdSTID, I(FMyAttendMeetInfo._STID));
      TCmdJsonObj::put(o, fdDestSTID, I(sender));
      TCmdJsonObj::put(o, fdMeetID, FMyAttendMeetInfo._MeetID);
      TCmdJsonObj::put(o, fdCamFPS, FCamEncParam._fps);
      TCmdJsonObj::put(o, fdCamQuant, FCamEncParam._quant);
      TCmdJsonObj::put(o, fdCamKeyInt, FCamEncParam._keyint);
      TCmdJsonObj::put(o, fdScrFPS, FScrEncParam._fps);
      TCmdJsonObj::put(o, fdScrQuant, FScrEncParam._quant);
      TCmdJsonObj::put(o, fdScrKeyInt, FScrEncParam._keyint);
      TCmdJsonObj::put(o, fdNoiseVol, static_cast<int32_t>(FAudioMgr->VoiceVolLimit()));
      TCmdJsonObj::put(o, fdNoiseLogVol, static_cast<int32_t>(FAudioMgr->VoiceLogvolLimit()));
      Send(o);
      break;
    }
    case scmdDebugInfoAck:  // 16: asks for the debug information
      notifyDebugInfo(sender);
      break;
    case scmdCurBufLogActive:
      OnRecv_scmdCurBufLogActive(aJson);
      break;
    case scmdCurBufLogReq:
      OnRecv_scmdCurBufLogReq(aJson);
      break;
    case scmdCurBufLogAck:
      if (TCmdJsonObj::getInt(aJson, fdResult) != CST_RET_SUCCESS) {
        AddLog(lolDebug, "RecCmd Result is fail!");
      } else {
        AddLog(lolDebug, "RecCmd Result is success");
      }
      break;
    case scmdMsgEncyptKey:
      // Only the participant marked as host in the roster may replace the number. The own id is
      // excluded, so that a message of this client's own that comes back does not overwrite it.
      // The host's atyHost state must therefore have arrived before its key.
      if (!IsHostSTID(sender) || sender == FMyAttendMeetInfo._STID) {
        AddLog(lolDebug,
               "TcRoomMgr / chat key from a non-host refused, STID " + std::to_string(sender));
        break;
      }
      FAriaEncRandomKey = TCmdJsonObj::getString(aJson, fdMsg);
      break;
    default:  // 13, 15, 17 and the rest: not applied
      break;
  }
}

void TcRoomMgr::OnRecv_scmdControl(const TJsonValue& aJson) {
  // The sender's own entry, and only that.
  const auto stid = static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdSTID));
  // The own state changes only through the setters, so a returned copy of an own broadcast is
  // dropped here.
  if (!FcMeetUserList || stid == FMyAttendMeetInfo._STID) return;
  TcMeetUser* u = FcMeetUserList->MeetUserGet(stid);
  if (!u) return;
  const auto type = static_cast<ECtrlType>(TCmdJsonObj::getInt(aJson, fdCtrlInfo));
  const bool value = TCmdJsonObj::getBoolean(aJson, fdMsg);
  switch (type) {
    case atyAudio:
      FAudioMgr->ActiveUserVoiceCh(stid, value);
      u->setAudioActive(value);
      break;
    case atyScreen:
      // The window is told only of a real change, and before the new state is stored in the entry.
      // A repeated notice raises no event.
      if (value != u->getScreenActive()) {
        if (value) {
          if (OnVAScreenChangeEvent) OnVAScreenChangeEvent(stid, vciADD);
        } else {
          if (OnVAScreenChangeEvent) OnVAScreenChangeEvent(0, vciDEL);
          // The right to control a screen ends with the screen that was shared.
          if (getIsMyMouseOwner()) setIsMyMouseOwner(false);
        }
      }
      u->setScreenActive(value);
      break;
    case atyVideo:
      if (value != u->getCamActive() && OnVACamVideoChangeEvent)
        OnVACamVideoChangeEvent(stid, value ? vciADD : vciDEL);
      u->setCamActive(value);
      break;
    case atyHost:
      u->setHost(value);
      break;
    case atyPresenter: {
      // Taken before the entry changes, to tell a presenter who gives the role up from a notice
      // that repeats false.
      const bool was = u->getPresenter();
      u->setPresenter(value);
      // Keeps the meeting at one presenter. When another participant announces the role, this user
      // gives it up, which also ends the own share. When participant 5 gives it up and nobody else
      // has it, the host takes it; if participant 7 has announced it already, getPresenterID() is
      // not 0 and the host stays out.
      if (value && getIsMyPresenter()) {
        setIsMyPresenter(false);
      } else if (!value && was && getIsMyHost() && FcMeetUserList->getPresenterID() == 0) {
        setIsMyPresenter(true);
      }
      break;
    }
    case atyMouseOwner:
      u->setMouseOwner(value);
      // The mouse right has one holder too, so another's gain ends the own.
      if (value && getIsMyMouseOwner()) setIsMyMouseOwner(false);
      break;
    default:
      break;
  }
}

void TcRoomMgr::OnRecv_scmdCtlInfosReq(const TJsonValue& aJson) {
  const auto asker = static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdSTID));
  // Answers with one scmdControl per state, addressed to the asker alone. States that are off are
  // sent as well, so that a stale entry on the other side is corrected.
  notifyControlChange(asker, atyPresenter, getIsMyPresenter());
  notifyControlChange(asker, atyAudio, getIsMyAudioActive());
  notifyControlChange(asker, atyVideo, getIsMyCamActive());
  notifyControlChange(asker, atyHost, getIsMyHost());
  notifyControlChange(asker, atyMouseOwner, getIsMyMouseOwner());
  notifyControlChange(asker, atyScreen, getIsMyScreenActive());
  // The key has to follow the atyHost message above: the receiver takes it only from a sender its
  // roster already marks as host.
  if (getIsMyHost()) notifyMsgEncryptKey(asker, FAriaEncRandomKey);
}

void TcRoomMgr::OnRecv_scmdCtlChangeReq(const TJsonValue& aJson) {
  const auto sender = static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdSTID));
  const auto dest = static_cast<uint16_t>(TCmdJsonObj::getInt(aJson, fdDestSTID));
  const auto type = static_cast<ECtrlType>(TCmdJsonObj::getInt(aJson, fdCtrlInfo));
  const bool value = TCmdJsonObj::getBoolean(aJson, fdMsg);
  // The request must name this client itself, so a broadcast does not count. The host may ask for
  // each type handled below, the presenter only for the mouse right: from a presenter who is not
  // host, atyMouseOwner is carried out and atyAudio is refused.
  const bool allowed = dest == FMyAttendMeetInfo._STID && sender != FMyAttendMeetInfo._STID &&
                       (IsHostSTID(sender) || (type == atyMouseOwner && IsPresenterSTID(sender)));
  if (!allowed) {
    AddLog(lolDebug, "TcRoomMgr / control change request refused, STID " + std::to_string(sender) +
                         ", type " + std::to_string(type));
    return;
  }
  // atyHost has no case, so the host role cannot be moved by a request. The setters announce the
  // outcome to the room, and a state that already holds changes nothing and is not announced.
  switch (type) {
    case atyAudio:
      setIsMyAudioActive(value);
      break;
    case atyScreen:
      ShowMyScreen(value, FOwner.DefaultMonitorNum());
      break;
    case atyVideo:
      setIsMyCamActive(value);
      break;
    case atyPresenter:
      setIsMyPresenter(value);
      break;
    case atyMouseOwner:
      setIsMyMouseOwner(value);
      break;
    default:
      break;
  }
}

void TcRoomMgr::OnRecv_scmdCurBufLogActive(const TJsonValue& aJson) {
  try {
    if (TCmdJsonObj::getInt(aJson, fdactive) != 0) {
      // A repeated activation keeps the logger and only calls Start with the new interval.
      // Deactivation frees it, after which OnRecv_scmdCurBufLogReq answers with CST_RET_FAIL.
      if (!FCurStatusLogger)
        FCurStatusLogger =
            std::make_unique<TCurStatusLogger>([this](TJsonValue& j) { GetCurBufferStatus(j); });
      FCurStatusLogger->Start(TCmdJsonObj::getInt(aJson, fdinterval));
    } else {
      FCurStatusLogger.reset();
    }
  } catch (...) {
    // Errors in this step are swallowed.
  }
}

void TcRoomMgr::OnRecv_scmdCurBufLogReq(const TJsonValue& aJson) {
  TJsonValue o;
  // An empty snapshot (none taken yet) gives no object: answered as
  // without a logger.
  if (FCurStatusLogger) o = TCmdJsonObj::CreateFromStr(FCurStatusLogger->GetLogStr());
  if (o.IsObject()) {
    TCmdJsonObj::put(o, fdResult, CST_RET_SUCCESS);
  } else {
    o = TJsonValue::Object();
    TCmdJsonObj::put(o, fdResult, CST_RET_FAIL);
  }
  // The message keys are put into the snapshot object itself, so status values and envelope lie on
  // one level. They are written last, so the header is there in both the success and the failure
  // case.
  TCmdJsonObj::put(o, fdCmd, static_cast<int32_t>(mcmdRoomMsg));
  TCmdJsonObj::put(o, fdSubCMD, static_cast<int32_t>(scmdCurBufLogAck));
  TCmdJsonObj::put(o, fdSTID, I(FMyAttendMeetInfo._STID));
  TCmdJsonObj::put(o, fdDestSTID, TCmdJsonObj::getInt(aJson, fdSTID));
  TCmdJsonObj::put(o, fdMeetID, FMyAttendMeetInfo._MeetID);
  Send(o);
}

void TcRoomMgr::GetCurBufferStatus(TJsonValue& aJson) {
  FAudioMgr->GetBufferCurStatus(aJson);
  if (FcMeetUserList) FcMeetUserList->GetCurBufferStatus(aJson, FMyAttendMeetInfo._STID);
}

// --- own control states ---

void TcRoomMgr::ActiveChange(uint16_t aSTID, ECtrlType aActiveType, bool aActive) {
  // Both the roster's callback and the own setters end here. Only the own id is broadcast; a
  // participant's change came from that participant's own broadcast, and sending it on would
  // repeat it to the room.
  if (!FActive) return;
  if (onActiveChange) onActiveChange(aSTID, aActiveType, aActive);
  if (aSTID == FMyAttendMeetInfo._STID)
    notifyControlChange(CST_DST_STID_BROADCAST, aActiveType, aActive);
}

// The flag is stored only after the device has answered, and before the change is told, so that
// listeners read the new value. A start that throws leaves the state off and tells nobody.
void TcRoomMgr::setIsMyAudioActive(bool aValue) {
  if (aValue == getIsMyAudioActive()) return;
  if (aValue) {
    if (AudioDevice(volctlMic).empty()) return;  // no microphone: nothing changes
    try {
      FAudioMgr->SetActive(true);
    } catch (const std::exception& e) {
      AddLog(lolError, std::string("Audio Device Debug - SetActiveAudio Exception : ") + e.what());
      return;
    }
  } else {
    try {
      FAudioMgr->SetActive(false);
    } catch (const std::exception& e) {
      // Unlike a failed start, a failed stop is only logged: the state still becomes off and is
      // announced.
      AddLog(lolError, std::string("Audio Device Debug - SetActiveAudio Exception : ") + e.what());
    }
  }
  FMyAttendMeetInfo._IsAudioActive = aValue;
  ActiveChange(FMyAttendMeetInfo._STID, atyAudio, aValue);
}

void TcRoomMgr::setIsMyCamActive(bool aValue) {
  if (aValue == getIsMyCamActive()) return;
  // The announcer's answer is the new state, not the wish. Asked for true and answered false, the
  // camera was off and stays off, so nothing is told. Without an announcer the answer is false.
  const bool result = FAnnouncer ? FAnnouncer->SetCamActive(aValue) : false;
  if (result == getIsMyCamActive()) return;  // only real changes are told
  FMyAttendMeetInfo._IsCamActive = result;
  ActiveChange(FMyAttendMeetInfo._STID, atyVideo, result);
}

void TcRoomMgr::setIsMyHost(bool aValue) {
  if (aValue == getIsMyHost()) return;
  FMyAttendMeetInfo._IsHost = aValue;
  if (onIsHostChangeEvent) onIsHostChangeEvent(aValue);
  // Roles are broadcast directly and not through ActiveChange, so onActiveChange does not fire for
  // them; the window has an event of its own for each role.
  if (FActive) notifyControlChange(CST_DST_STID_BROADCAST, atyHost, aValue);
}

void TcRoomMgr::setIsMyPresenter(bool aValue) {
  if (aValue == getIsMyPresenter()) return;
  // A share does not survive a change of the role in either direction. It is ended first, so the
  // room hears that the screen is off before it hears about the presenter.
  if (getIsMyScreenActive()) ShowMyScreen(false, FOwner.DefaultMonitorNum());
  FMyAttendMeetInfo._IsPresenter = aValue;
  if (onIsPresenterChangeEvent) onIsPresenterChangeEvent(aValue);
  if (FActive) notifyControlChange(CST_DST_STID_BROADCAST, atyPresenter, aValue);
}

void TcRoomMgr::setIsMyMouseOwner(bool aValue) {
  if (aValue == getIsMyMouseOwner()) return;
  FMyAttendMeetInfo._IsMouseOwner = aValue;
  if (onIsMouseOwnerChangeEvent) onIsMouseOwnerChangeEvent(aValue);
  if (FActive) notifyControlChange(CST_DST_STID_BROADCAST, atyMouseOwner, aValue);
}

// --- the meeting window's operations ---

void TcRoomMgr::StatusChangeAction(uint16_t aStid, ECtrlType aStatusType) {
  // For the own id the call toggles the state at once. For another participant only the host gets
  // further, and even then it is just a request.
  if (aStid == FMyAttendMeetInfo._STID) {
    switch (aStatusType) {
      case atyAudio:
        setIsMyAudioActive(!getIsMyAudioActive());
        break;
      case atyScreen:
        ShowMyScreen(!getIsMyScreenActive(), FOwner.DefaultMonitorNum());
        break;
      case atyVideo:
        setIsMyCamActive(!getIsMyCamActive());
        break;
      default:
        break;
    }
    return;
  }
  if (!getIsMyHost() || !FcMeetUserList) return;
  TcMeetUser* u = FcMeetUserList->MeetUserGet(aStid);
  if (!u) return;
  switch (aStatusType) {
    case atyAudio:
    case atyScreen:
    case atyVideo:
      // Asks for the opposite of the state the roster holds. The entry is not touched here; it
      // follows when the participant announces its new state with scmdControl.
      requestControlChange(aStid, aStatusType, !u->getActive(aStatusType));
      break;
    default:
      break;
  }
}

void TcRoomMgr::requestControlChange(uint16_t aTargetID, ECtrlType aCtrlType, bool aActive) {
  TJsonValue o = RoomMsgTo(scmdCtlChangeReq, aTargetID);
  TCmdJsonObj::put(o, fdCtrlInfo, static_cast<int32_t>(aCtrlType));
  TCmdJsonObj::put(o, fdMsg, aActive);
  Send(o);
}

// Starts or stops the own screen share, for a window when isWindow is set and otherwise for a
// display. The encoder and the reader are made ready before the start command goes out, so the
// first pictures find a taker. A stop does nothing unless a share is running.
void TcRoomMgr::ShowMyScreen(bool isShow, int aMonitorNum, TWindowHandle aHandle, bool isWindow) {
  if (!FAnnouncer || !FCaptureReader) return;  // the media have not started
  uint32_t code = 0;
  std::vector<uint8_t> data;
  if (isShow) {
    FAnnouncer->StartScreenEncoder();
    if (!FCaptureReader->getProcessActive()) FCaptureReader->setProcessActive(true);
    FCaptureReader->SetActive(true);
    TCaptureParam param;
    param._capinterval = CST_CAP_INTERVAL_DEFAULT;
    param._ScrMonNo = aMonitorNum;
    // Both are cleared first so that one share leaves only one of them set: a handle with display
    // -1, or handle 0 with a display number.
    FPresentingWindowHwnd = 0;
    FPresentingDesktopNum = -1;
    if (isWindow) {
      FPresentingWindowHwnd = aHandle;
      param._captype = captWindow;
      param._hwndcnt = 1;
      param._hwndlist[0] = aHandle;
    } else {
      FPresentingDesktopNum = aMonitorNum;
      FDesktopNum = static_cast<uint16_t>(aMonitorNum);
      param._captype = captScreen;
      // The count must match the slots filled: two window handles for a display, one for a window.
      param._hwndcnt = 2;
      param._hwndlist[0] = FOwnerFormHwnd;
      param._hwndlist[1] = FMainFormHwnd;
    }
    code = WCMD_SCREEN_CAPTURE_START_QRY;
    const auto packed = param.Pack();
    data.assign(packed.begin(), packed.end());
  } else {
    if (!getIsMyScreenActive()) return;  // nothing shared: nothing to stop
    FCaptureReader->SetActive(false);
    FAnnouncer->StopScreenEncoder();
    code = WCMD_SCREEN_CAPTURE_STOP_QRY;
  }
  // The window is looked for again because setProcessActive(true) above may not have brought it up
  // yet. An empty data block goes with the stop command. A stop that is not delivered still
  // counts, since the reader and the encoder are already off.
  const bool sent = FCaptureReader->getProcessActive() && FCaptureReader->SendCommand(code, data);
  if (isShow && !sent) {
    // The capture program never got the start: the share is not running
    // and is not announced.
    FCaptureReader->SetActive(false);
    FAnnouncer->StopScreenEncoder();
    FPresentingWindowHwnd = 0;
    FPresentingDesktopNum = -1;
    vorel::AddLog(vorel::lolError, "TcRoomMgr.ShowMyScreen / the capture program took no start");
    return;
  }
  // A second start while sharing, say from display 0 to a window, sends the new parameters but
  // announces nothing, as the screen was on already.
  const bool changed = getIsMyScreenActive() != isShow;
  FMyAttendMeetInfo._IsScreenActive = isShow;
  if (changed) ActiveChange(FMyAttendMeetInfo._STID, atyScreen, isShow);
}

void TcRoomMgr::notifyMouseMoveEvent(uint32_t aShift, float X, float Y) {
  // Dropped until onJoinComplete has made the object, as in the next two methods.
  if (FRemoteControl) FRemoteControl->notifyMouseMoveEvent(aShift, X, Y);
}

void TcRoomMgr::notifyMouseBtnEvent(int aButton, uint32_t aShift, float X, float Y, bool isDown) {
  if (FRemoteControl) FRemoteControl->notifyMouseBtnEvent(aButton, aShift, X, Y, isDown);
}

void TcRoomMgr::notifyKeyboardEvent(uint16_t aKey, char16_t aKeyChar, uint16_t aMode,
                                    uint32_t aShift) {
  if (FRemoteControl) FRemoteControl->notifyKeyboardEvent(aKey, aKeyChar, aMode, aShift);
}

std::string TcRoomMgr::AudioDevice(EVolControlType aAudioType) const {
  return aAudioType == volctlMic ? FAudioMgr->MixerNameOfCapture() : FAudioMgr->MixerNameOfRender();
}

// An unchanged name returns early, so setting the same device again neither touches the engine nor
// switches the microphone.
void TcRoomMgr::AudioDevice(EVolControlType aAudioType, const std::string& aMixerName) {
  if (aAudioType == volctlSpk) {
    if (aMixerName == FAudioMgr->MixerNameOfRender()) return;
    FAudioMgr->SetMixerNameOfRender(aMixerName);
    if (FcMeetUserList) FcMeetUserList->setAudioOutDevice(aMixerName);
    return;
  }
  if (aMixerName == FAudioMgr->MixerNameOfCapture()) return;
  FAudioMgr->SetMixerNameOfCapture(aMixerName);
  // Before the media start the name is only stored; the microphone then goes on when the upload
  // connection is registered. Later, choosing a device switches a silent microphone on and an
  // empty name switches it off, while a change between two devices during use leaves the state as
  // it is.
  if (!MediaStarted()) return;
  if (!aMixerName.empty() && !getIsMyAudioActive()) {
    setIsMyAudioActive(true);
  } else if (aMixerName.empty() && getIsMyAudioActive()) {
    setIsMyAudioActive(false);
  }
}

// --- writers ---

TJsonValue TcRoomMgr::RoomMsg(EVMSubCmd aSub) const {
  // Holds the command and sub-command only. The caller has to add the sender, the destination and
  // the meeting, or use RoomMsgTo.
  TJsonValue o = TJsonValue::Object();
  TCmdJsonObj::put(o, fdCmd, static_cast<int32_t>(mcmdRoomMsg));
  TCmdJsonObj::put(o, fdSubCMD, static_cast<int32_t>(aSub));
  return o;
}

TJsonValue TcRoomMgr::RoomMsgTo(EVMSubCmd aSub, uint16_t aDestSTID) const {
  TJsonValue o = RoomMsg(aSub);
  TCmdJsonObj::put(o, fdSTID, I(FMyAttendMeetInfo._STID));
  TCmdJsonObj::put(o, fdDestSTID, I(aDestSTID));
  TCmdJsonObj::put(o, fdUserName, FMyAttendMeetInfo._UName);
  TCmdJsonObj::put(o, fdUserEmail, FMyAttendMeetInfo._UEmail);
  TCmdJsonObj::put(o, fdMeetID, FMyAttendMeetInfo._MeetID);
  return o;
}

void TcRoomMgr::notifyControlChange(uint16_t aTargetID, ECtrlType aCtrlType, bool aActive) {
  TJsonValue o = RoomMsgTo(scmdControl, aTargetID);
  TCmdJsonObj::put(o, fdCtrlInfo, static_cast<int32_t>(aCtrlType));
  TCmdJsonObj::put(o, fdMsg, aActive);
  Send(o);
}

void TcRoomMgr::requestControlInfo() {
  TJsonValue o = RoomMsg(scmdCtlInfosReq);
  TCmdJsonObj::put(o, fdSTID, I(FMyAttendMeetInfo._STID));
  TCmdJsonObj::put(o, fdMeetID, FMyAttendMeetInfo._MeetID);
  // Sent to the whole room: each client that receives it answers this one alone through
  // OnRecv_scmdCtlInfosReq, which is how a newcomer learns who is host, presenter and active.
  TCmdJsonObj::put(o, fdDestSTID, CST_DST_STID_BROADCAST);
  Send(o);
}

void TcRoomMgr::requestSettingInfoReq(uint16_t aTargetID) {
  TJsonValue o = RoomMsg(scmdSettingInfosReq);
  TCmdJsonObj::put(o, fdSTID, I(FMyAttendMeetInfo._STID));
  TCmdJsonObj::put(o, fdMeetID, FMyAttendMeetInfo._MeetID);
  TCmdJsonObj::put(o, fdDestSTID, I(aTargetID));
  Send(o);
}

void TcRoomMgr::notifyDebugInfo(uint16_t aTargetID) {
  // The answer goes out as scmdDebugInfoReq because onRecv_RoomMsg takes scmdDebugInfoAck as the
  // question. The pair works the other way round from its names, and both directions have to stay
  // as they are.
  TJsonValue o = RoomMsgTo(scmdDebugInfoReq, aTargetID);
  TCmdJsonObj::put(o, fdOSVer, vorel::getOSVer());
  // The tick is unsigned and the field signed, so a large value goes out negative with the same
  // bits: 3000000000 is written as -1294967296.
  TCmdJsonObj::put(o, fdAudioCaptureTick, static_cast<int32_t>(FAudioMgr->getAudioCaptureTick()));
  TCmdJsonObj::put(o, fdAudioAECState, static_cast<int32_t>(FAudioMgr->GetAECState()));
  TCmdJsonObj::put(o, fdAudioNSState, static_cast<int32_t>(FAudioMgr->GetNSState()));
  TCmdJsonObj::put(o, fdAudioAGCState, static_cast<int32_t>(FAudioMgr->GetAgcState()));
  Send(o);
}

void TcRoomMgr::notifyMsgEncryptKey(uint16_t aTargetID, const std::string& aKey) {
  TJsonValue o = RoomMsgTo(scmdMsgEncyptKey, aTargetID);
  // Uses the same field the receiver reads back into FAriaEncRandomKey.
  TCmdJsonObj::put(o, fdMsg, aKey);
  Send(o);
}

void TcRoomMgr::sendMyNetworkInfo() {
  TJsonValue o = TJsonValue::Object();
  // A command of its own and not a room message, so it has no sub-command and no destination. Port
  // 0 means there is no voice socket.
  TCmdJsonObj::put(o, fdCmd, static_cast<int32_t>(mcmdBoundPortReg));
  TCmdJsonObj::put(o, fdSTID, I(FMyAttendMeetInfo._STID));
  TCmdJsonObj::put(o, fdUserEmail, FMyAttendMeetInfo._UEmail);
  TCmdJsonObj::put(o, fdMeetID, FMyAttendMeetInfo._MeetID);
  TCmdJsonObj::put(o, fdUdpBoundPort,
                   static_cast<int32_t>(FStreamSender ? FStreamSender->LocalUdpPort() : 0));
  Send(o);
}

// --- the factory ---

void BindRoomMgrToController(TcRoomMgr& aMgr, TPluginVAMeeting& aMeeting) {
  // These four values are copied once. A later change in the controller does not reach the
  // manager, so they must be set there before the manager is made.
  aMgr.FOwnerFormHwnd = aMeeting.OwnerFormHwnd;
  aMgr.FMainFormHwnd = aMeeting.MainFormHwnd;
  aMgr.FCastHost = aMeeting.DomainInfo()._VAServerHost;
  aMgr.FCastPort = aMeeting.CastPort();
  // The callbacks keep this plain pointer, so the controller must outlive the manager or at least
  // its last event. The join result is not among them, because it goes through the owner object.
  TPluginVAMeeting* c = &aMeeting;
  aMgr.onIsMouseOwnerChangeEvent = [c](bool v) { c->RoomMouseOwnerChange(v); };
  aMgr.onADDMemberEvent = [c](const TAttendMeetUser& u) { c->RoomMemberADD(u); };
  aMgr.onDELMemberEvent = [c](uint16_t s) { c->RoomMemberDEL(s); };
  aMgr.onActiveChange = [c](uint16_t s, ECtrlType t, bool v) { c->RoomActiveChange(s, t, v); };
  aMgr.OnVAScreenChangeEvent = [c](int s, TVideoChangeInfo i) { c->RoomScreenChange(s, i); };
  aMgr.OnVACamVideoChangeEvent = [c](int s, TVideoChangeInfo i) { c->RoomCamVideoChange(s, i); };
  aMgr.SetScreenLarge(aMeeting.ScreenLarge);
}

TRoomMgrFactory MakeRoomMgrFactory(TRoomMediaFactory aMedia) {
  // The factory keeps its media hooks and copies them into each manager, so it can be called more
  // than once. The manager is bound before it is returned, so no message can reach it without its
  // callbacks and cast address.
  return [media = std::move(aMedia)](TPluginVAMeeting& aMeeting) -> std::unique_ptr<IMeetRoomMgr> {
    auto mgr =
        std::make_unique<TcRoomMgr>(std::make_unique<TPluginVAMeetingOwner>(aMeeting), media);
    BindRoomMgrToController(*mgr, aMeeting);
    return mgr;
  };
}

}  // namespace talk::meet
