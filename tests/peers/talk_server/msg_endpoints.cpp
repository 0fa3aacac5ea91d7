/*
 * Keeps numbered message boxes and answers the JSON requests that fill and page them, together
 * with profiles and presence states. Publish and Deliver stamp a message, serialise it once and
 * append that text to boxes under FLock; the callbacks run after the lock is released. Paging
 * looks up its start by sequence number and joins the kept texts into a reply. Profiles and states
 * share one change counter, whose value goes out in the date token and comes back as the point a
 * client resumes from.
 */
#include "tests/peers/talk_server/msg_endpoints.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace talkpeer {

namespace {

// A missing key and a value that is no string both read as empty, so callers test just for empty.
std::string Str(const TPeerJson& aJson, const char* aKey) {
  auto it = aJson.find(aKey);
  return it != aJson.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Cuts at the first "#", so "kim#2" gives "kim" and all devices of a user share one box. Without a
// "#" the whole text is the id.
std::string TalkIdOf(const std::string& aTalkUserId) {
  return aTalkUserId.substr(0, aTalkUserId.find('#'));
}

// Empty items are dropped: "a;;b;" gives a and b, and an empty text gives no items.
std::vector<std::string> Split(const std::string& aText) {
  std::vector<std::string> out;
  size_t s = 0;
  while (s <= aText.size()) {
    size_t e = aText.find(';', s);
    if (e == std::string::npos) e = aText.size();
    if (e > s) out.push_back(aText.substr(s, e - s));
    s = e + 1;
  }
  return out;
}

}  // namespace

bool TMsgEndpoints::Handle(const std::string& aPath, const TPeerJson& aBody, TPeerJson& aReply) {
  if (aPath == "/talkex/publishmsg")
    aReply = Publish(aBody);
  else if (aPath == "/talkex/requestmsgsync")
    aReply = MsgSync(aBody);
  else if (aPath == "/talkex/requestprofsync")
    aReply = ProfSync(aBody);
  else
    return false;
  return true;
}

std::string TMsgEndpoints::NowText() const {
  using namespace std::chrono;
  // Seconds and milliseconds come from the same reading, so they cannot fall on different sides of
  // a tick.
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[96];  // room for any int the fields could hold
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// Change 7 gives the local time followed by " 00007". The number stands last, behind a space,
// because ChangeOfToken reads back what follows the last space.
std::string TMsgEndpoints::Token(int64_t aChange) const {
  char num[24];
  std::snprintf(num, sizeof num, "%05lld", static_cast<long long>(aChange));
  return NowText() + " " + num;
}

// A token without a space or with no number after it counts as 0, which is before the first
// change, so the client is sent everything.
int64_t TMsgEndpoints::ChangeOfToken(const std::string& aToken) {
  const size_t sp = aToken.rfind(' ');
  if (sp == std::string::npos) return 0;
  try {
    return std::stoll(aToken.substr(sp + 1));
  } catch (const std::exception&) {
    return 0;
  }
}

TPeerJson TMsgEndpoints::Publish(const TPeerJson& aMsg) {
  if (!aMsg.is_object() || Str(aMsg, "id").empty() || Str(aMsg, "from").empty())
    return {{"result", 1}, {"errmsg", "bad message"}};
  TPeerJson stored = aMsg;
  const std::string date = NowText();
  // Erased before it is set: an ordered object keeps a present key in its place, so this puts the
  // server's date last and discards one the sender supplied.
  stored.erase("date");
  stored["date"] = date;
  // Serialised once; every page that carries it copies these bytes.
  const auto text = std::make_shared<const std::string>(stored.dump());
  const std::string to = Str(aMsg, "to");
  struct TNotice {
    std::string TalkId, Tbl;
    int64_t Seq;
  };
  std::vector<TNotice> notices;
  {
    std::lock_guard lock(FLock);
    std::vector<std::string> boxes;
    if (!to.empty() && to[0] == '*') {
      // Organisation-wide: one common box that every user pages.
      boxes.push_back("*/al");
    } else {
      // Each recipient, and the sender's own other devices.
      std::vector<std::string> ids = Split(to);
      // The sender's box gets the message too, even when "to" is empty.
      ids.push_back(Str(aMsg, "from"));
      for (const auto& id : ids) {
        const std::string key = TalkIdOf(id) + "/im";
        bool dup = false;
        // One copy a box: to "a#1;a#2" from "a#3" comes down to the single box "a/im".
        for (const auto& b : boxes) dup = dup || b == key;
        if (!dup) boxes.push_back(key);
      }
    }
    for (const auto& key : boxes) {
      TBox& box = FBoxes[key];
      // The number is raised first, so a new box starts at 1 and LastSeq is the number of its
      // newest message.
      box.Entries.push_back({++box.LastSeq, text});
      const size_t slash = key.find('/');
      notices.push_back({key.substr(0, slash), key.substr(slash + 1), box.LastSeq});
    }
  }
  // FLock is not recursive, so a callback that calls LastSeq or SaveBoxes needs it to be free by
  // now.
  if (FChanged) FChanged();
  if (FNotify)
    for (const auto& n : notices) FNotify(n.TalkId, n.Tbl, n.Seq, stored);
  return {{"result", 0}, {"date", date}};
}

void TMsgEndpoints::Deliver(const std::string& aTalkId, int64_t aAfter, const TPeerJson& aMsg) {
  TPeerJson stored = aMsg;
  stored.erase("date");
  stored["date"] = NowText();
  const auto text = std::make_shared<const std::string>(stored.dump());
  int64_t seq = 0;
  {
    std::lock_guard lock(FLock);
    TBox& box = FBoxes[aTalkId + "/im"];
    // Numbers only move forward: with the box at 3 and aAfter 200 the message becomes 201, with
    // the box at 250 it becomes 251. The gap this leaves is allowed.
    box.LastSeq = std::max(box.LastSeq, aAfter);
    seq = ++box.LastSeq;
    box.Entries.push_back({seq, text});
  }
  if (FChanged) FChanged();
  if (FNotify) FNotify(aTalkId, "im", seq, stored);
}

int64_t TMsgEndpoints::DeliverRaw(const std::string& aTalkId, std::vector<std::string> aTexts,
                                  const TPeerJson& aAnnounce) {
  int64_t seq = 0;
  {
    std::lock_guard lock(FLock);
    TBox& box = FBoxes[aTalkId + "/im"];
    for (std::string& text : aTexts) {
      seq = ++box.LastSeq;
      box.Entries.push_back({seq, std::make_shared<const std::string>(std::move(text))});
    }
  }
  // An empty aTexts leaves seq at 0, so nobody is notified of a message that does not exist.
  if (FNotify && seq > 0) FNotify(aTalkId, "im", seq, aAnnounce);
  return seq;
}

int64_t TMsgEndpoints::LastSeq(const std::string& aTalkId, const std::string& aTbl) {
  std::lock_guard lock(FLock);
  // Looked up with find, so that asking about an unknown box does not create it.
  auto it = FBoxes.find((aTbl == "al" ? std::string("*") : aTalkId) + "/" + aTbl);
  return it == FBoxes.end() ? 0 : it->second.LastSeq;
}

TPeerJson TMsgEndpoints::MsgSync(const TPeerJson& aQry) {
  // Every text in the page has to be valid JSON here, or parse throws; MsgSyncText passes the
  // bytes on unread.
  return TPeerJson::parse(MsgSyncText(aQry));
}

std::string TMsgEndpoints::MsgSyncText(const TPeerJson& aQry) {
  const std::string tbl = Str(aQry, "tbl");
  const std::string talkId = Str(aQry, "talkid");
  auto seqIt = aQry.find("seq");
  if ((tbl != "im" && tbl != "al") || talkId.empty() || seqIt == aQry.end() ||
      !seqIt->is_number_integer())
    return TPeerJson{{"result", 1}, {"errmsg", "bad query"}}.dump();
  const int64_t after = seqIt->get<int64_t>();
  std::lock_guard lock(FLock);
  // A box that does not exist yet is created empty, at position 0. The lock is held to the end
  // because the reply is copied straight from the box's entries.
  const TBox& box = FBoxes[tbl == "al" ? "*/al" : talkId + "/im"];
  // A position the box never reached: the box's own position (where it
  // ends) is the table's position now.
  if (FWasReset && after > box.LastSeq)
    return TPeerJson{{"result", 2}, {"seq", box.LastSeq}}.dump();
  // Entries are in ascending sequence order.
  const auto first = std::upper_bound(box.Entries.begin(), box.Entries.end(), after,
                                      [](int64_t aSeq, const TEntry& e) { return aSeq < e.Seq; });
  const size_t left = static_cast<size_t>(box.Entries.end() - first);
  const size_t count = std::min(left, FPageSize);
  const bool more = left > count;
  // The position to ask from next. With 250 messages and pages of 100, a client at 0 gets 100 and
  // moremsg true, and one at 200 gets 250 and false. An empty page returns the client's own
  // position, or 0 for a negative one.
  const int64_t last =
      count > 0 ? first[static_cast<std::ptrdiff_t>(count) - 1].Seq : (after < 0 ? 0 : after);
  // The key order and spelling of TPeerJson{result, seq, moremsg, msglist}.dump().
  std::string head =
      "{\"result\":0,\"seq\":" + std::to_string(last) + ",\"moremsg\":" + (more ? "true" : "false");
  // The 16 covers the msglist key, its brackets and the closing brace, 14 characters in all; each
  // text adds one for its comma.
  size_t size = head.size() + 16;
  for (size_t i = 0; i < count; ++i) size += first[static_cast<std::ptrdiff_t>(i)].Text->size() + 1;
  std::string out;
  out.reserve(size);
  out += head;
  // An empty page has no msglist key at all.
  if (count > 0) {
    out += ",\"msglist\":[";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      out += *first[static_cast<std::ptrdiff_t>(i)].Text;
    }
    out += ']';
  }
  out += '}';
  return out;
}

void TMsgEndpoints::Reset(bool aTellBehind) {
  {
    std::lock_guard lock(FLock);
    FBoxes.clear();
    FWasReset = aTellBehind;
  }
  if (FChanged) FChanged();
}

TPeerJson TMsgEndpoints::SaveBoxes() {
  std::lock_guard lock(FLock);
  TPeerJson out = TPeerJson::array();
  for (const auto& [name, box] : FBoxes) {
    TPeerJson messages = TPeerJson::array();
    for (const TEntry& e : box.Entries)
      messages.push_back({{"seq", e.Seq}, {"msg", TPeerJson::parse(*e.Text)}});
    // The last number is saved beside the messages, since it cannot be worked out from them when a
    // box is empty.
    out.push_back({{"box", name}, {"last", box.LastSeq}, {"messages", std::move(messages)}});
  }
  return out;
}

void TMsgEndpoints::LoadBoxes(const TPeerJson& aBoxes) {
  const auto fail = [](const std::string& aWhy) { throw std::runtime_error("boxes: " + aWhy); };
  if (!aBoxes.is_array()) fail("not an array");
  // Built aside and swapped in at the end, so a throw halfway leaves the present boxes untouched.
  std::map<std::string, TBox> boxes;
  for (const TPeerJson& b : aBoxes) {
    if (!b.is_object()) fail("a box that is no object");
    const std::string name = Str(b, "box");
    const size_t slash = name.find('/');
    if (slash == std::string::npos || slash == 0 || name.substr(slash + 1).empty())
      fail("a box without a name");
    if (boxes.count(name)) fail("box " + name + " twice");
    const auto last = b.find("last");
    const auto messages = b.find("messages");
    if (last == b.end() || !last->is_number_integer() || messages == b.end() ||
        !messages->is_array())
      fail("box " + name + " without its last number or messages");
    TBox box;
    box.LastSeq = last->get<int64_t>();
    int64_t previous = 0;
    for (const TPeerJson& m : *messages) {
      // An element that is no object gets end() for both, which the test below turns into a
      // failure before anything is dereferenced.
      const auto seq = m.is_object() ? m.find("seq") : m.end();
      const auto msg = m.is_object() ? m.find("msg") : m.end();
      if (seq == m.end() || !seq->is_number_integer() || msg == m.end() || !msg->is_object())
        fail("box " + name + ": a message without its number or body");
      const int64_t n = seq->get<int64_t>();
      // Numbers start at 1 or above and rise strictly, as the binary search in MsgSyncText needs.
      // With last 201, the run 1, 2, 201 passes and 2, 2 fails.
      if (n <= previous || n > box.LastSeq) fail("box " + name + ": numbers out of order");
      previous = n;
      box.Entries.push_back({n, std::make_shared<const std::string>(msg->dump())});
    }
    boxes.emplace(name, std::move(box));
  }
  std::lock_guard lock(FLock);
  FBoxes = std::move(boxes);
}

void TMsgEndpoints::SetProfile(const TPeerJson& aProfile) {
  std::lock_guard lock(FLock);
  // Replacing an entry gives it a new change number, so clients that already had the old profile
  // are sent the new one.
  FProfiles[Str(aProfile, "ftalkid")] = {++FChange, aProfile};
}

void TMsgEndpoints::SetState(const std::string& aTalkId, int aState) {
  std::lock_guard lock(FLock);
  FStates[aTalkId] = {++FChange, aState};
}

TPeerJson TMsgEndpoints::ProfSync(const TPeerJson& aQry) {
  if (Str(aQry, "tbl") != "pa") return {{"result", 1}, {"errmsg", "bad table"}};
  auto typeIt = aQry.find("synctype");
  const int syncType = typeIt != aQry.end() && typeIt->is_number_integer() ? typeIt->get<int>() : 0;
  // Type 0 is everything; 1 and 2 what changed after the client's token.
  const int64_t after = syncType == 0 ? 0 : ChangeOfToken(Str(aQry, "date"));
  std::lock_guard lock(FLock);
  // The token is taken under the same lock as the list, so a change is either in this reply or
  // numbered above its token. If the token ends in 00002 and SetState then makes change 3, the
  // next type 2 query returns just that state.
  TPeerJson reply = {
      {"result", 0}, {"moremsg", false}, {"date", Token(FChange)}, {"synctype", syncType}};
  // States go out as one string such as "kim=1;lee=0", profiles as an array of objects.
  if (syncType == 2) {
    std::string states;
    for (const auto& [id, s] : FStates) {
      if (s.Change <= after) continue;
      if (!states.empty()) states += ';';
      states += id + "=" + std::to_string(s.State);
    }
    reply["msglist"] = states;
  } else {
    TPeerJson list = TPeerJson::array();
    for (const auto& [id, p] : FProfiles)
      if (p.Change > after) list.push_back(p.Profile);
    reply["msglist"] = std::move(list);
  }
  return reply;
}

}  // namespace talkpeer
