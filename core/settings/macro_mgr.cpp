#include "core/settings/macro_mgr.h"

#include <vector>

#include "comm/protocol/talk_ids.h"
#include "core/contacts/buddy_mgr.h"
#include "core/db/db_mgr.h"
#include "core/services/joined_user_items.h"
#include "core/services/macro_room_opener.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"

namespace talk {

namespace {

constexpr const char* kMacroMgrClass = "TMacroMgr";
// Slots in the order they are handed out: 1 to 9, then 0.
constexpr char kMacroMgrSlots[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};

}  // namespace

std::string TMacroMgr::NamesOf(const std::string& aToList) const {
  return BuddyMgr ? BuddyMgr->TalkIdsToUserNames(aToList) : std::string();
}

void TMacroMgr::init() {
  if (!DBMgr) return;
  std::vector<std::pair<std::string, TDbMacroRow>> rows;
  try {
    DBMgr->loadMacros(rows);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string(kMacroMgrClass) + ".init / Exception : " + e.what());
    return;
  }
  for (auto& [key, row] : rows) {
    auto m = std::make_unique<TMacroInfo>();
    m->FMacroName = row.FMacroName;
    m->FRoomId = row.FRoomId;
    m->FToList = row.FToList;
    m->FShortKey = row.FShortKey;
    m->FToNameList = NamesOf(m->FToList);
    FMacroList[key] = std::move(m);
  }
}

TMacroInfo* TMacroMgr::addMacro(const std::string& aRoomId, const std::string& aToList,
                                const std::string& aMacroName, const std::string& aShortKey) {
  for (const auto& [key, m] : FMacroList)
    if (m->FRoomId == aRoomId && m->FToList == aToList) return nullptr;
  char slot = 0;
  for (char digit : kMacroMgrSlots) {
    // The room's own macro gives its slot up to the new one (see below).
    const auto held = FMacroList.find(std::string("Ctrl+") + digit);
    if (held == FMacroList.end() || held->second->FRoomId == aRoomId) {
      slot = digit;
      break;
    }
  }
  if (!slot) return nullptr;
  auto m = std::make_unique<TMacroInfo>();
  m->FRoomId = aRoomId;
  m->FToList = aToList;
  m->FMacroName = aMacroName.empty() ? std::string("매크로") + slot : aMacroName;
  m->FShortKey = aShortKey.empty() ? std::string("Ctrl+") + slot : aShortKey;
  m->FToNameList = NamesOf(aToList);
  // The table holds one macro a room (its room id is unique, and the insert
  // replaces the room's row): memory drops the room's earlier macro too.
  std::erase_if(FMacroList, [&](const auto& item) { return item.second->FRoomId == aRoomId; });
  if (DBMgr) DBMgr->addMacro(m->FMacroName, m->FRoomId, m->FToList, m->FShortKey);
  TMacroInfo* raw = m.get();
  FMacroList[raw->FShortKey] = std::move(m);
  return raw;
}

void TMacroMgr::delMacro(const std::string& aRoomId) {
  if (DBMgr) DBMgr->delMacro(aRoomId);
  // The table loses every macro of the room, so memory does too (a room can
  // hold several, one per recipient list).
  std::erase_if(FMacroList, [&](const auto& item) { return item.second->FRoomId == aRoomId; });
}

void TMacroMgr::doMacroCheck(int aKey, char16_t /*aKeyChar*/, unsigned aShift) {
  // The virtual-key code read as a character: the digit keys give "0"-"9".
  const std::string ch(1, static_cast<char>(aKey));
  std::string shortCut;
  if ((aShift & mssCtrl) && aKey != kVkControl) {
    shortCut = "Ctrl+" + ch;
  } else if ((aShift & mssShift) && aKey != kVkShift) {
    shortCut = "Shift+" + ch;
  } else if ((aShift & mssAlt) && aKey != kVkMenu) {
    shortCut = "Alt+" + ch;
  }
  if (!shortCut.empty()) doMacro(shortCut);
}

void TMacroMgr::doMacro(const std::string& aShortCut) {
  const auto it = FMacroList.find(aShortCut);
  if (it == FMacroList.end() || !ChatRoomMgr) return;
  ChatRoomMgr->showChatRoomFormByMacro(it->second->FRoomId, it->second->FToList);
}

void TMacroMgr::GetJoinedUserInfo(const TMacroInfo& aMacroInfo, IJoinedUserItems& aItems) const {
  aItems.Clear();
  std::vector<std::string> ids;
  vorel::strToList(aMacroInfo.FToList, ids, ';');
  for (const std::string& id : ids) {
    const TBuddy* b = BuddyMgr ? BuddyMgr->getBuddy(id) : nullptr;
    QImage pic;
    if (b) {
      b->getBuddyPicBitmap(pic, 36, false, 0, false, false);
      aItems.AddItem(pic, b->getUserName());
    } else {
      if (BuddyMgr) BuddyMgr->GetDefBuddyPicPitmap(pic, 36);
      aItems.AddItem(pic, getUserIdByTalkNUserID(id));
    }
  }
}

}  // namespace talk
