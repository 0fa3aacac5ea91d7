#include "comm/agents/sync_page_sink.h"

#include <algorithm>
#include <utility>

#include "comm/transport/json.h"
#include "comm/transport/json_reader.h"
#include "comm/transport/rest.h"
#include "foundation/runtime/logger.h"

namespace talk {

size_t TSyncPageSink::LastWeight() const {
  return std::max<size_t>({1, FPartCount, FPartBytes / 1024});
}

std::string TSyncPageSink::Where() const {
  const auto at = [&](const char* aKey) {
    const auto it = FQry.find(aKey);
    return it == FQry.end()  ? std::string("-")
           : it->is_string() ? it->get<std::string>()
                             : it->dump();
  };
  return "element " + std::to_string(FElements) + " of the page after " + at("tbl") + " " +
         at("seq");
}

void TSyncPageSink::Reset() {
  TJsonListReader::TLimits limits;
  limits.ItemBytes = std::max<size_t>(1, FLimits.MsgBytes);
  // What a page held beside its list was bound by the page's bound alone.
  limits.RestBytes = static_cast<size_t>(TRestClient::cSyncPageReplyBytes);
  FReader = std::make_unique<TJsonListReader>(
      "msglist", limits, [this](std::string_view aText) { return OnItem(aText); },
      [this](TJson aKept, uint64_t aBytes) { return OnOversized(std::move(aKept), aBytes); });
  FPart = TJson::array();
  FPartTexts.clear();
  FPartBytes = 0;
  FPartCount = 0;
  FPartTooLarge = 0;
  FPartUnreadable = 0;
  FElements = 0;
  FHeldBytes = 0;
  FStreaming.reset();
  FReply.reset();
}

bool TSyncPageSink::End() {
  if (!FReader->Finish()) {
    vorel::AddLog(vorel::lolDebug, "TMsgSyncThread / sync reply unreadable: " + FReader->Error());
    return false;
  }
  FReply = FReader->Members();
  // The list's last part (none when the parts before took it all).
  if (FReader->ListCount() > 0 && !(FHandedOver && FPart.empty()))
    FReply->operator[]("msglist") = std::move(FPart);
  return true;
}

bool TSyncPageSink::OnItem(std::string_view aText) {
  ++FElements;
  // The quick reader: the general parser's document, about three times
  // sooner for the texts a server writes; text nested past the bound is
  // refused before anything recursive touches it.
  TJson msg = ReadJson(aText);
  // An element that does not read (invalid text, nested past the bound)
  // is skipped, never a blocker: a note in its room stands for it.
  if (msg.is_discarded()) return OnUnreadable(aText);
  if (!msg.is_object()) {
    vorel::AddLog(vorel::lolWarn, "TMsgSyncThread / " + Where() + " is no message: skipped");
    return true;
  }
  // Parsed once: where the text is what the message writes, the text
  // itself is what is stored.
  std::string text;
  if (FKeepTexts && JsonTextIsCompactForm(aText, msg)) text.assign(aText);
  return Add(std::move(msg), aText.size(), std::move(text));
}

bool TSyncPageSink::OnUnreadable(std::string_view aText) {
  std::optional<TJson> note = MakeUnreadableMsg(ReadableMembers(aText));
  if (!note) {
    vorel::AddLog(vorel::lolWarn,
                  "TMsgSyncThread / " + Where() + " (" + std::to_string(aText.size()) +
                      " bytes) cannot be read and names no message and room: skipped");
    return true;
  }
  vorel::AddLog(vorel::lolWarn, "TMsgSyncThread / " + Where() + " (" +
                                    std::to_string(aText.size()) +
                                    " bytes) cannot be read: stored as unreadable, id " +
                                    note->at("id").get<std::string>());
  ++FPartUnreadable;
  std::string text = note->dump();
  return Add(std::move(*note), text.size(), std::string());
}

bool TSyncPageSink::OnOversized(TJson aKept, uint64_t aBytes) {
  ++FElements;
  std::optional<TJson> note = MakeTooLargeMsg(aKept);
  const auto id = aKept.find("id");
  vorel::AddLog(vorel::lolWarn, "TMsgSyncThread / a message of " + std::to_string(aBytes) +
                                    " bytes is above the bound of " +
                                    std::to_string(FLimits.MsgBytes) +
                                    (note ? ": stored as too large, id " + id->get<std::string>()
                                          : ": without an id, dropped"));
  if (!note) return true;
  ++FPartTooLarge;
  std::string text = note->dump();
  return Add(std::move(*note), text.size(), std::string());
}

bool TSyncPageSink::Add(TJson aMsg, size_t aBytes, std::string aText) {
  if (!FStreaming) {
    const TJson& members = FReader->Members();
    const auto res = members.find("result");
    FStreaming = res != members.end() && res->is_number_integer() && res->get<int>() == 0;
  }
  FPart.push_back(std::move(aMsg));
  if (FKeepTexts) FPartTexts.push_back(std::move(aText));
  FPartBytes += aBytes;
  ++FPartCount;
  if (!*FStreaming) {
    FHeldBytes += aBytes;
    if (FHeldBytes > static_cast<size_t>(TRestClient::cSyncPageReplyBytes)) {
      vorel::AddLog(vorel::lolError,
                    "TMsgSyncThread / a sync reply's list before its result is above " +
                        std::to_string(TRestClient::cSyncPageReplyBytes) + " bytes");
      return false;
    }
    return true;
  }
  // A part goes on once its text weighs a batch: a page of ordinary
  // messages (about 1 KiB each) stays whole, as it always was.
  if (FPartBytes / 1024 < std::max<size_t>(1, FLimits.BatchMessages)) return true;
  TMsgSyncFetched part;
  part.Outcome = TSyncPage::spReply;
  part.Page.Qry = FQry;
  part.Page.Reply = TJson{{"result", 0}, {"msglist", std::move(FPart)}};
  part.Page.Result = 0;
  part.Partial = true;
  part.Weight = LastWeight();
  part.TooLarge = FPartTooLarge;
  part.Unreadable = FPartUnreadable;
  part.Texts = std::move(FPartTexts);
  FPartTexts.clear();
  FPart = TJson::array();
  FPartBytes = 0;
  FPartCount = 0;
  FPartTooLarge = 0;
  FPartUnreadable = 0;
  FHandedOver = true;
  return FOnPart(std::move(part));
}

}  // namespace talk
