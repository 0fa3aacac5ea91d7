// The user's program-wide options, kept in "option.ini" below the local
// application-data folder and shared by every account of the user.
//
// The file's bytes are fixed: text in the ANSI code page, one "key=value"
// line per option ended by CR LF, no sections; lines keep the order in which
// their keys were first written; truth values are "-1" and "0". The file is
// rewritten whole (to a temporary file, then renamed) after every change.
// The store has no lock: it is used from the main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vorel {

enum EAppOptionType {
  aotNoticeEnable,
  aotNoticeSoundEnable,
  aotChatRoomPosSave,
  aotOrgChartShowNickName,
  aotD2DUse,
  aotDX9Mode,
  aotUseUrlSummary,
  aotAutoIdleTime,
  aotShowUserPos,
  aotEnableVorelMenu,
  aotEnableTestVersion,
  aotEnableMsgDel,
  aotGWPluginEmailNoti,
  aotGWPluginEtcNoti,
  aotClearFontUse,
  aotAdvanceMode,
  aotMaxCount
};

inline constexpr const char* CstAppOptionType[aotMaxCount] = {"NoticeEnable",
                                                              "NoticeSoundEnable",
                                                              "ChatRoomPosSave",
                                                              "OrgChartShowNickName",
                                                              "D2DUse",
                                                              "DX9Mode",
                                                              "UseUrlSummary",
                                                              "AutoIdleTime",
                                                              "ShowUserPos",
                                                              "EnableVorelMenu",
                                                              "EnableTestVersion",
                                                              "EnableMsgDel",
                                                              "GWPluginEmailNoti",
                                                              "GWPluginEtcNoti",
                                                              "ClearTypeFontUse",
                                                              "AdvanceMode"};

// Idle delays in minutes, selected by "AutoIdleTime".
inline constexpr int CstAutoIdleTime[] = {1, 2, 3, 5, 10};

class TAppOption {
 public:
  // The default place: <local app data>/Vorel/QelloTalk/option.ini.
  TAppOption();
  // A given file (tests, tools).
  explicit TAppOption(std::string aFilePath);
  // Writes the file once more; a failure is logged.
  ~TAppOption();
  TAppOption(const TAppOption&) = delete;
  TAppOption& operator=(const TAppOption&) = delete;

  std::string getStrOption(EAppOptionType aType) const;
  bool getBoolOption(EAppOptionType aType, bool aDefault) const;
  int getIntOption(EAppOptionType aType, int aDefault) const;

  // Each form stores the value and rewrites the file at once; a failure to
  // write throws std::runtime_error (the value stays changed in memory).
  void setOption(EAppOptionType aType, bool aValue);
  void setOption(EAppOptionType aType, const std::string& aValue);
  void setOption(EAppOptionType aType, const char* aValue) {
    setOption(aType, std::string(aValue));
  }
  void setOption(EAppOptionType aType, int aValue);

  const std::string& FilePath() const { return FFilePath; }
  // The lines in memory (UTF-8), as they are written.
  const std::vector<std::string>& Lines() const { return FOptionParam; }

 private:
  void Load();
  void Save() const;
  int IndexOfName(const std::string& aKey) const;

  std::string FFilePath;
  std::vector<std::string> FOptionParam;
};

// The process's option store, made at start-up (CreateAppOption) before the
// engine choice.
extern std::unique_ptr<TAppOption> gAppOption;
void CreateAppOption();

// A truth option of the process's store by its key ("GWPluginEmailNoti"),
// read at each call so that a change in the settings dialog applies at
// once; aDefault for a key that is not an option, or before the store is
// made.
bool ReadBoolOptionByName(const std::string& aName, bool aDefault);

// Truth values as the option file and the platform read them: any number is
// true when it is not 0; "True" and "False" in any letter case; otherwise
// false is returned and aValue is untouched.
[[nodiscard]] bool TryStrToBool(const std::string& aText, bool& aValue);

}  // namespace vorel
