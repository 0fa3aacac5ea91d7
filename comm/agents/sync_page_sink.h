// The page sink the sync worker reads each sync reply with, piece by piece
// as the socket hands it over (msg_sync_agent.cpp): the messages of a page's
// list go on in parts as they complete, an element that cannot be read or is
// above the bound becomes a note, and what stands beside the list is read at
// its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/agents/msg_sync_agent.h"
#include "comm/transport/json_list_reader.h"

namespace talk {

// One answer of the fetcher, in the order of the posts.
struct TMsgSyncFetched {
  TSyncPage::TOutcome Outcome = TSyncPage::spNoQuery;
  TSyncPage Page;
  size_t Weight = 1;  // messages in its list; at least 1
  // A private page's messages as the fetcher prepared them.
  std::unique_ptr<TSyncParserObject> Prepared;
  // The texts of its list's messages as they came, in list order, where
  // kept (see TSyncIMMsgPrepareNotify): empty or as long as the list.
  std::vector<std::string> Texts;
  // The private syncs asked for before the page's query went out: the
  // server held their messages by then.
  uint64_t AsksBefore = 0;
  // A part of a page whose rest follows: its messages only (no position).
  bool Partial = false;
  // Notes in its list that stand for messages above the bound.
  int TooLarge = 0;
  // Notes in its list that stand for messages that could not be read.
  int Unreadable = 0;
  // A page to store: a reply with "result" 0. Anything else ends the request.
  bool IsPage() const { return Outcome == TSyncPage::spReply && Page.Result == 0; }
};

// Reads one page's reply as it arrives (see TMsgSyncLimits). Once the reply
// has said "result" 0, the messages of its list go on in parts as they
// complete, a part once its text reaches a batch's weight (BatchMessages
// KiB); the rest of the reply ("result", "seq", "moremsg") is read at its
// end and goes with the list's last part. A reply whose list comes before
// its "result" is held whole, under the bound that once held for every page:
// its result decides whether the list counts.
class TSyncPageSink : public TReplySink {
 public:
  using TOnPart = std::function<bool(TMsgSyncFetched aPart)>;

  // aKeepTexts: each message's text is kept beside it where it is the
  // message's compact text (TMsgSyncFetched::Texts).
  TSyncPageSink(const TJson& aQry, const TMsgSyncLimits& aLimits, TOnPart aOnPart, bool aKeepTexts)
      : FQry(aQry), FLimits(aLimits), FOnPart(std::move(aOnPart)), FKeepTexts(aKeepTexts) {}

  void Reset() override;
  bool Piece(std::string_view aPlain) override { return FReader->Feed(aPlain); }
  bool End() override;
  bool HandedOver() const override { return FHandedOver; }

  // After End: the reply, its list holding the messages no part took.
  std::optional<TJson>& Reply() { return FReply; }
  // The weight of the part the sink holds: one per message, or one per
  // KiB of the messages' text when that is more.
  size_t LastWeight() const;
  int LastTooLarge() const { return FPartTooLarge; }
  int LastUnreadable() const { return FPartUnreadable; }
  // After End: the texts of the reply's list (see TMsgSyncFetched::Texts).
  std::vector<std::string>& Texts() { return FPartTexts; }

 private:
  // "element <n> of the page after <table> <position>": where a skipped
  // element stood, for the log.
  std::string Where() const;
  bool OnItem(std::string_view aText);
  bool OnUnreadable(std::string_view aText);
  bool OnOversized(TJson aKept, uint64_t aBytes);
  bool Add(TJson aMsg, size_t aBytes, std::string aText);

  const TJson& FQry;
  const TMsgSyncLimits& FLimits;
  const TOnPart FOnPart;
  const bool FKeepTexts;
  std::unique_ptr<TJsonListReader> FReader;
  TJson FPart = TJson::array();
  std::vector<std::string> FPartTexts;  // beside FPart, when kept
  size_t FPartBytes = 0;
  size_t FPartCount = 0;
  int FPartTooLarge = 0;
  int FPartUnreadable = 0;
  size_t FElements = 0;  // of the list, so far
  size_t FHeldBytes = 0;
  std::optional<bool> FStreaming;
  bool FHandedOver = false;
  std::optional<TJson> FReply;
};

}  // namespace talk
