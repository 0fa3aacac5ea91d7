// The logic of the settings dialog and of its profile editor, without
// widgets: which value each option row shows at opening, where each change
// is written (at once, only once the rows hold their stored values), the
// restart mark of the drawing mode, the choice of the file-store folder,
// the picture the editor picks and the saving of the profile.
//
// The option rows are bound to "option.ini" (vorel::TAppOption), to the
// start-with-the-desktop entry and to the account's file-store folder.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/app/app_option.h"

namespace talk {

class ISettingSession;

// What makes the dialog ask for a restart.
enum ERestartItemType : uint8_t { ritD2DUse = 0, ritDisableRoomReuse = 1 };
using TRestartItemSet = uint8_t;  // bit (1 << ERestartItemType)

// The texts the dialog shows.
inline constexpr const char* kSettingCaption = "환경설정";
inline constexpr const char* kSettingRestartAsk =
    "해당 설정이 적용되려면, 재시작해야 합니다.\r\n보렐톡을 재시작하시겠습니까?";
inline constexpr const char* kSettingFolderUnusable =
    "선택한 폴더는 사용할 수가 없습니다. 다른 폴더를 선택하세요!";
inline constexpr const char* kSettingFolderPickTitle = "파일 저장 폴더 선택";
inline constexpr const char* kProfileNameRefused = "이름에 특수문자를 사용 할 수 없습니다.";
inline constexpr const char* kProfileSaved = "프로필을 변경하였습니다.";
inline constexpr const char* kProfileSaveFailed = "프로필 변경에 실패하였습니다.";

// The idle delays offered, by "AutoIdleTime" index.
inline constexpr const char* kSettingIdleItems[] = {"1분 후", "2분 후", "3분 후", "5분 후",
                                                    "10분 후"};
inline constexpr int kSettingIdleDefault = 2;

// The check-box options: key and the value shown when the file has none.
struct TSettingBoolRow {
  vorel::EAppOptionType Type;
  bool Default;
};
inline constexpr TSettingBoolRow kSettingBoolRows[] = {
    {vorel::aotNoticeEnable, true},
    {vorel::aotNoticeSoundEnable, true},
    {vorel::aotChatRoomPosSave, true},
    {vorel::aotUseUrlSummary, true},
    {vorel::aotClearFontUse, true},
    {vorel::aotEnableMsgDel, true},
    {vorel::aotD2DUse, false},
    {vorel::aotDX9Mode, true},
    {vorel::aotGWPluginEmailNoti, true},
    {vorel::aotGWPluginEtcNoti, false},
    {vorel::aotEnableTestVersion, false},
};
bool SettingBoolDefault(vorel::EAppOptionType aType);

// The rows' values when the dialog opens.
struct TSettingValues {
  bool Bool[vorel::aotMaxCount] = {};  // by option type, for the rows above
  int AutoIdleTime = kSettingIdleDefault;
  std::string FileStorePath;
  bool AutoStart = false;
  bool GWRowVisible = false;
  bool DX9Enabled = false;  // the DX9 box follows the D2D box
};

class TSettingPresenter {
 public:
  // aOptions null: the process's store (vorel::gAppOption).
  explicit TSettingPresenter(ISettingSession* aSession, vorel::TAppOption* aOptions = nullptr);

  // Reads every row's value. Writes no option; the start-with-the-desktop
  // entry is read, which refreshes it with the program's path.
  TSettingValues Load();
  // Set once the rows hold the stored values; changes before are not
  // written.
  void SetInited(bool aValue) { FInited = aValue; }
  bool Inited() const { return FInited; }

  // A check box's new state (the "ON" box's state for an ON/OFF pair).
  void BoolOptionChanged(vorel::EAppOptionType aType, bool aValue);
  // The D2D box: written, the restart mark toggled; returns whether the DX9
  // box is enabled now.
  bool D2DUseChanged(bool aValue);
  void IdleTimeChanged(int aIndex);
  // The start box writes or removes the entry whenever it changes.
  void AutoStartChanged(bool aValue);

  enum class EFolderResult { frNone, frChanged, frUnusable };
  // A folder the picker returned (empty: cancelled). An existing folder is
  // tried by writing a file into it; a writable one becomes the session's
  // file-store folder.
  EFolderResult FolderChosen(const std::string& aFolder);

  TRestartItemSet RestartItems = 0;
  bool RestartRequired() const;

 private:
  void WriteOption(vorel::EAppOptionType aType, bool aValue);
  void WriteOption(vorel::EAppOptionType aType, int aValue);

  ISettingSession* FSession;
  vorel::TAppOption* FOptions;
  bool FInited = false;
};

// True when a file can be made in aFolder: a fresh file is created there
// (never one that exists, never through a link), written and removed.
bool FolderIsWritable(const std::string& aFolder);

// ---- The profile editor

// The picture state of the editor.
class TProfileEditState {
 public:
  TProfileEditState() = default;
  ~TProfileEditState();
  TProfileEditState(const TProfileEditState&) = delete;
  TProfileEditState& operator=(const TProfileEditState&) = delete;

  // A new picture (Base64 PNG): taken, and marked changed, when it differs
  // and is not blank; returns whether it was taken.
  bool setImgBase64(const std::string& aValue);
  // A file the user chose: read as a picture and re-encoded into a private
  // PNG copy, whose 58-pixel thumbnail becomes the picture and whose path is
  // handed on for the upload. False (nothing changes) when the file is no
  // picture.
  bool PickImageFile(const std::string& aPath);

  const std::string& ImgBase64() const { return FImgBase64; }
  bool UserImgChanged() const { return FUserImgChanged; }
  // The private copy of the chosen picture (empty before a choice).
  const std::string& UserImgFilePath() const { return FUserImgFilePath; }

 private:
  std::string FImgBase64;
  bool FUserImgChanged = false;
  std::string FUserImgFilePath;
};

// The boxes of the editor as typed.
struct TProfileInput {
  std::string UserName;
  std::string UserNic;
  std::string UserTel;
  std::string OfficeTel;
  std::string OfficeExt;
};

enum class EProfileSaveResult { psrNameRefused, psrSaved, psrFailed };
// "저장": a name with ";" or "," is refused; otherwise the profile is
// published (with the picture file when the picture changed).
EProfileSaveResult doProfileSave(ISettingSession& aSession, const TProfileInput& aInput,
                                 const TProfileEditState& aPicture);
// The message shown for a result.
const char* ProfileSaveText(EProfileSaveResult aResult);

}  // namespace talk
