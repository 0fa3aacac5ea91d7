// Shortcut macros: a room with its recipients bound to one of ten keyboard
// shortcuts, Ctrl+1 to Ctrl+9 and Ctrl+0; pressing it in the main window
// opens that room's chat window. Kept in memory and in the table "macro".
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace talk {

class TDbMgr;
class TBuddyMgr;
class IMacroRoomOpener;
class IJoinedUserItems;

struct TMacroInfo {
  std::string FMacroName;
  std::string FRoomId;
  std::string FToList;      // full talk user ids joined by ";"
  std::string FToNameList;  // names of the known recipients joined by ", "; not stored
  std::string FShortKey;    // "Ctrl+" and a digit
};

// The modifier keys of a key press, and the virtual-key codes of the
// modifier keys themselves.
enum TMacroShiftState : unsigned { mssShift = 1, mssAlt = 2, mssCtrl = 4 };
inline constexpr int kVkShift = 0x10;
inline constexpr int kVkControl = 0x11;
inline constexpr int kVkMenu = 0x12;  // Alt

class TMacroMgr {
 public:
  TMacroMgr() = default;
  TMacroMgr(const TMacroMgr&) = delete;
  TMacroMgr& operator=(const TMacroMgr&) = delete;

  // Set by the session manager before init.
  TDbMgr* DBMgr = nullptr;
  IMacroRoomOpener* ChatRoomMgr = nullptr;
  TBuddyMgr* BuddyMgr = nullptr;

  // Loads the stored macros; a later row with the same shortcut replaces an
  // earlier one.
  void init();
  // The new macro, or null when the room already has a macro for the same
  // recipients or all ten shortcuts are taken. Without a name it is
  // "매크로" and the slot digit; without a shortcut "Ctrl+" and the digit.
  // A room keeps one macro: a new recipient list replaces the earlier one.
  TMacroInfo* addMacro(const std::string& aRoomId, const std::string& aToList,
                       const std::string& aMacroName = {}, const std::string& aShortKey = {});
  // Deletes every macro of the room, stored and in memory.
  void delMacro(const std::string& aRoomId);
  // A key press: Ctrl (else Shift, else Alt) held with another key builds
  // "Ctrl+", "Shift+" or "Alt+" and the key's character, then doMacro.
  void doMacroCheck(int aKey, char16_t aKeyChar, unsigned aShift);
  // Opens the room of the macro that holds the shortcut, if any.
  void doMacro(const std::string& aShortCut);
  // One row per recipient in list order: a known contact's 36-pixel picture
  // and name, else the default picture and the user-id part of the id.
  void GetJoinedUserInfo(const TMacroInfo& aMacroInfo, IJoinedUserItems& aItems) const;

  const std::map<std::string, std::unique_ptr<TMacroInfo>>& MacroList() const { return FMacroList; }

 private:
  std::string NamesOf(const std::string& aToList) const;

  std::map<std::string, std::unique_ptr<TMacroInfo>> FMacroList;
};

}  // namespace talk
