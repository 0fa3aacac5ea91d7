// The talk server's message semantics, kept apart from the transport so that
// the HTTP API router (7088) and the WebSocket notifier (7018) can share them:
//
//   "/talkex/publishmsg"     stamps "date", stores the message in each
//                            recipient's box ("im" private, "al" common: a
//                            "to" that begins with "*") under the box's next
//                            sequence number, and names the recipients to
//                            notify.
//   "/talkex/requestmsgsync" pages a box after the client's "seq", at most
//                            PageSize messages a page, with "moremsg".
//   "/talkex/requestprofsync" serves profiles and presence states changed
//                            after the client's date token.
//
// Plain nlohmann JSON in and out; the envelope is the transport's business.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talkpeer {

using TPeerJson = nlohmann::ordered_json;

class TMsgEndpoints {
 public:
  // Called for each box a message was stored in, after the store: the box
  // owner's talk id ("*" for the common box), the table ("im" or "al"), the
  // message's sequence number in that box and the stored message.
  using TNotify = std::function<void(const std::string& aTalkId, const std::string& aTbl,
                                     int64_t aSeq, const TPeerJson& aMsg)>;

  explicit TMsgEndpoints(size_t aPageSize = 100) : FPageSize(aPageSize) {}

  // Routes one request; false for a path that is not one of these.
  bool Handle(const std::string& aPath, const TPeerJson& aBody, TPeerJson& aReply);

  TPeerJson Publish(const TPeerJson& aMsg);
  // Stores a message in one user's box ("im") only, under a sequence number
  // above aAfter, stamped and notified as Publish does.
  void Deliver(const std::string& aTalkId, int64_t aAfter, const TPeerJson& aMsg);
  TPeerJson MsgSync(const TPeerJson& aQry);
  // MsgSync's reply as its serialised text (what MsgSync(..).dump() gives),
  // built from each stored message's text kept since the store: a page
  // costs no JSON building or dumping.
  std::string MsgSyncText(const TPeerJson& aQry);
  // The last sequence number of a user's box ("im"), or of the common box
  // ("al", any talk id); 0 for a box without messages.
  int64_t LastSeq(const std::string& aTalkId, const std::string& aTbl);
  TPeerJson ProfSync(const TPeerJson& aQry);

  // Test control: the server loses every message box, as a server that
  // lost its store or went back to an empty backup: each box numbers from 1
  // again. With aTellBehind, from then on a sync from beyond a box's end is
  // answered {"result":2,"seq":<the box's last sequence number>}, the
  // table's position as the server has it; without, it gets an empty page
  // at its own position, as a server that does not notice.
  void Reset(bool aTellBehind);
  // Test control: stores aTexts in a user's box ("im"), each as one element
  // of the pages, byte for byte, whatever it holds (invalid text, deep
  // nesting, no object): what a server that passes its clients' bytes
  // through would serve. Answers the last one's sequence number; notified
  // once, with aAnnounce, after all are stored (so that one page serves
  // them).
  int64_t DeliverRaw(const std::string& aTalkId, std::vector<std::string> aTexts,
                     const TPeerJson& aAnnounce);
  // Test control: a profile object (keyed by its "ftalkid") and a state.
  void SetProfile(const TPeerJson& aProfile);
  void SetState(const std::string& aTalkId, int aState);

  // The message boxes as a state file keeps them: an array of {"box":
  // "<talk id>/<tbl>", "last": n, "messages": [{"seq": n, "msg": {...}}]}.
  TPeerJson SaveBoxes();
  // Replaces the boxes with those of SaveBoxes' form; throws (changing
  // nothing) on any other form: a box name without "/", sequence numbers
  // not ascending or beyond the box's last, a message that is no object.
  void LoadBoxes(const TPeerJson& aBoxes);

  TNotify FNotify;
  // Called after every change of the boxes (a store, a reset), outside the
  // lock.
  std::function<void()> FChanged;

 private:
  struct TEntry {
    int64_t Seq;
    std::shared_ptr<const std::string> Text;  // the stored message, serialised
  };
  struct TBox {
    int64_t LastSeq = 0;
    std::vector<TEntry> Entries;
  };
  struct TProfileEntry {
    int64_t Change;
    TPeerJson Profile;
  };
  struct TStateEntry {
    int64_t Change;
    int State;
  };

  std::string NowText() const;
  std::string Token(int64_t aChange) const;
  static int64_t ChangeOfToken(const std::string& aToken);

  std::mutex FLock;
  size_t FPageSize;
  std::map<std::string, TBox> FBoxes;  // "talkid/tbl"
  bool FWasReset = false;              // Reset ran: positions beyond a box's end are refused
  std::map<std::string, TProfileEntry> FProfiles;
  std::map<std::string, TStateEntry> FStates;
  int64_t FChange = 0;  // the number in the date tokens
};

}  // namespace talkpeer
