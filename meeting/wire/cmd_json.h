// Meeting commands as JSON objects: an ordered JSON value of our own, its
// compact writer and reader, the key table and the typed accessors.
//
// Our own value type because the meeting server's commands are written key
// by key in a fixed order, the same key may be put twice and both pairs must
// reach the text, and whole numbers put as doubles must be written as "512",
// never "512.0".
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talk {

class EJsonType : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TJsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  using TMembers = std::vector<std::pair<std::string, TJsonValue>>;

  TJsonValue() = default;
  static TJsonValue Null() { return {}; }
  static TJsonValue Bool(bool b);
  static TJsonValue Int(int64_t v);
  static TJsonValue Double(double v);
  static TJsonValue String(std::string s);
  static TJsonValue Array();
  static TJsonValue Object();
  // A number with its written form (the reader keeps the sender's text).
  static TJsonValue NumberFromText(std::string aText, double aValue);

  Kind kind() const { return FKind; }
  bool IsObject() const { return FKind == Kind::Object; }
  bool IsArray() const { return FKind == Kind::Array; }
  bool IsNumber() const { return FKind == Kind::Number; }
  bool IsString() const { return FKind == Kind::String; }
  bool IsBool() const { return FKind == Kind::Bool; }

  bool BoolValue() const { return FBool; }
  double NumberValue() const { return FNumber; }
  // The number as written (for numbers), the text (strings), "true"/"false".
  const std::string& Text() const { return FText; }
  const std::vector<TJsonValue>& Items() const { return FItems; }
  const TMembers& Members() const { return FMembers; }

  // Objects: appends a pair (also when the key is present already).
  TJsonValue& Add(std::string aKey, TJsonValue aValue);
  // Arrays: appends an item.
  TJsonValue& Push(TJsonValue aValue);
  // Objects: the first pair with the key, or null.
  const TJsonValue* Find(std::string_view aKey) const;

  // Compact text; characters beyond ASCII are written as they are.
  std::string Dump() const;
  // Parses one JSON text; throws EJsonType on malformed text.
  static TJsonValue Parse(std::string_view aText);

 private:
  void DumpTo(std::string& out) const;

  Kind FKind = Kind::Null;
  bool FBool = false;
  double FNumber = 0;
  std::string FText;
  std::vector<TJsonValue> FItems;
  TMembers FMembers;
};

enum EJsonKeyField : uint8_t {
  fdCmd,
  fdUserName,
  fdUserEmail,
  fdUserPeerIP,
  fdUserRealIP,
  fdApiKey,
  fdMeetID,
  fdSTID,
  fdDestSTID,
  fdSockID,
  fdStreamSvrIp,
  fdStreamSvrPort,
  fdMsg,
  fdResult,
  fdPort,
  fdJoinCount,
  fdJoinList,
  fdWork,
  fdTRID,
  fdLockEmail,
  fdDomain,
  fdOrgVer,
  fdCtrlInfo,
  fdSubCMD,
  fdChUserCount,
  fdChSTID,
  fdChUserID,
  fdChUserStatus,
  fdChUserDnCount,
  fdChUserDnStatus,
  fdChUserSTID,
  fdBps,
  fdBpsAcqTime,
  fdCamFPS,
  fdCamQuant,
  fdCamKeyInt,
  fdScrFPS,
  fdScrQuant,
  fdScrKeyInt,
  fdNoiseVol,
  fdNoiseLogVol,
  fdSetFlag,
  fdMousePointX,
  fdMousePointY,
  fdMouseDown,
  fdKeyMode,
  fdKeyboard,
  fdKeyShift,
  fdKeyboardChar,
  fdUdpBoundPort,
  fdMeetTitle,
  fdAudioInfo,
  fdCamInfo,
  fdScreenInfo,
  fdHostInfo,
  fdPresenterInfo,
  fdMouseOwnerInfo,
  fdOSVer,
  fdAudioCaptureTick,
  fdAudioAECState,
  fdAudioNSState,
  fdAudioAGCState,
  fdCapActive,
  fdMixer,
  fdMixAvIn,
  fdMixAvOut,
  fdDX,
  fdDXIn,
  fdDXOut,
  fdCapBuf,
  fdUsers,
  fdUserChSTID,
  fdUserChBuf,
  fdUserChStreamGetSz,
  fdUserChStreamAvailSz,
  fdSTRM_SZ,
  fdSTRM_AVSZ,
  fdactive,
  fdinterval,
  fdVOPLR,
  fdWSTRM_SZ,
  fdWSTRM_AVSZ,
  fdU_ST_ID,
  fdEncBuf,
  fdMaxCount
};
extern const char* const CstJsonKeyField[fdMaxCount + 1];

// Main commands, room sub-commands, control types, results, addressing.
enum EVMMainCmd : uint16_t {
  mcmdUnknown = 0,
  mcmdLogIn = 100,
  mcmdMakeMeet = 200,
  mcmdJoinMeet = 202,
  mcmdJoinList = 203,
  mcmdExitMeet = 204,
  mcmdChangeTitle = 205,
  mcmdReconMeet = 210,
  mcmdCastUpReg = 220,
  mcmdCastDnReg = 221,
  mcmdCastUpReReg = 222,
  mcmdCastDnReReg = 223,
  mcmdBoundPortReg = 230,
  mcmdRoomMsg = 300,
  mcmdTreeWork = 500,
  mcmdChStatus = 600,
  mcmdPing = 700,
  mcmdCloseSocket = 900
};
enum EVMSubCmd : uint8_t {
  scmdUnknown,
  scmdChat,
  scmdControl,
  scmdCtlInfosReq,
  scmdCtlChangeReq,
  scmdMouseMove,
  scmdMouseDown,
  scmdMouseUp,
  scmdKeyBoardDown,
  scmdCtlNoiseLvl,
  scmdCtlVideoRate,
  scmdCtlScreenRate,
  scmdSettingInfosReq,
  scmdSettingInfosAck,
  scmdRequestLog,
  scmdAllControlInfo,
  scmdDebugInfoAck,
  scmdDebugInfoReq,
  scmdTestRecReq,
  scmdTestRecAck,
  scmdCurBufLogActive,
  scmdCurBufLogReq,
  scmdCurBufLogAck,
  scmdMsgEncyptKey
};
enum ECtrlType : uint8_t {
  atyUndefined,
  atyAudio,
  atyScreen,
  atyVideo,
  atyWriter,
  atyHost,
  atyPresenter,
  atyMouseOwner,
  atyMaxCount
};
inline constexpr int CST_RET_SUCCESS = 0, CST_RET_FAIL = 1, CST_RET_DUPLICATED_USERID = 2,
                     CST_RET_STREAM_SVR_GET_FAIL = 3, CST_RET_LOCK_FAIL = 4,
                     CST_RET_LOCKUSER_MISMATCH = 5, CST_RET_NODE_NOT_FOUND = 6,
                     CST_RET_DOMAIN_NOT_REG = 7, CST_RET_INVALID_SRC_STID = 8,
                     CST_RET_INVALID_DST_STID = 9, CST_RET_CAST_SOCK_NOTFOUND = 10,
                     CST_RET_CAST_UP_REG_FAIL = 11, CST_RET_CAST_DN_REG_FAIL = 12,
                     CST_RET_JSON_PARSE_ERR = 13, CST_RET_MEETID_NOT_FOUND = 14,
                     CST_RET_MEETID_CREATION_DUPLICATED = 15, CST_RET_RECONNECT_ERR_NOT_FOUND = 16,
                     CST_RET_MEET_ROOM_OVER = 17, CST_RET_USER_OVER = 18,
                     CST_RET_SESSION_NOT_FOUND = 19, CST_RET_UNKNOWN = 99;
inline constexpr int CST_STID_MAX = 62, CST_STID_MASK = 63, CST_DST_STID_BROADCAST = 63;
inline constexpr uint16_t CST_TCP_SVR_PORT = 9021, CST_TCP_SVR_CAST_PORT = 9022;

// One participant as the commands describe it.
struct TAttendMeetUser {
  std::string _UName, _UEmail, _URealIP, _UPeerIP;
  int32_t _MeetID = 0;
  uint16_t _STID = 0;
  std::string _StreamSvrIP;
  uint16_t _StreamSvrPort = 0;
  bool _IsPresenter = false, _IsHost = false, _IsMouseOwner = false, _IsWriter = false,
       _IsScreenActive = false, _IsAudioActive = false, _IsCamActive = false;
  std::string _MeetTitle;
  void init() { *this = TAttendMeetUser{}; }
};

// A connection that takes one command frame (the command connection).
class ICmdSocket {
 public:
  virtual ~ICmdSocket() = default;
  // Sends the text as one styControl frame; false when refused.
  virtual bool SendJSONStr(const std::string& aText) = 0;
};

// Typed access to a command object. Missing keys read as 0, "" or false;
// a value of the wrong type throws EJsonType from the plain getters, and the
// Get* forms turn that into their failure values.
struct TCmdJsonObj {
  static int32_t getInt(const TJsonValue& aJson, EJsonKeyField fd);
  static bool getBoolean(const TJsonValue& aJson, EJsonKeyField fd);
  static std::string getString(const TJsonValue& aJson, EJsonKeyField fd);
  static std::string getString(const TJsonValue& aJson, std::string_view aName);
  static const TJsonValue* getJSONValue(const TJsonValue& aJson, EJsonKeyField fd);

  static TJsonValue& put(TJsonValue& aJson, EJsonKeyField fd, int32_t v);
  static TJsonValue& put(TJsonValue& aJson, EJsonKeyField fd, const std::string& v);
  static TJsonValue& put(TJsonValue& aJson, EJsonKeyField fd, const char* v);
  static TJsonValue& put(TJsonValue& aJson, EJsonKeyField fd, bool v);
  static TJsonValue& put(TJsonValue& aJson, EJsonKeyField fd, double v);
  static TJsonValue& put(TJsonValue& aJson, const std::string& aName, const std::string& v);

  static int32_t GetResult(const TJsonValue& aJson);
  static uint8_t GetSTID(const TJsonValue& aJson);
  static uint8_t GetDestSTID(const TJsonValue& aJson);
  static bool GetSockID(const TJsonValue& aJson, int32_t& aId);
  static std::string GetUserEmail(const TJsonValue& aJson);
  static std::string GetUserID(const TJsonValue& aJson) { return GetUserEmail(aJson); }
  static std::string GetUserRealIP(const TJsonValue& aJson);
  static std::string GetMeetTitle(const TJsonValue& aJson);

  // The text parsed as a JSON object; nothing (null kind) for anything else.
  static TJsonValue CreateFromStr(std::string_view aText);

  // Writes the object as JSON text and sends it on aSocket as one frame; a
  // refused send is logged ("SendJSONStr fail"), an exception too; nothing
  // without a socket. True when it went out.
  static bool SendData(const TJsonValue& aJson, ICmdSocket* aSocket);
};

// The written form of a double: general decimal form with a point, whole
// values without a fraction (512.0 -> "512", 0.25 -> "0.25").
std::string FormatJsonDouble(double v);

}  // namespace talk
