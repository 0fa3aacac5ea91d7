// One decrypted sync reply text read through the page sink the sync worker
// reads its pages with, in pieces of a chosen size, as the worker's socket
// hands them over: the messages the worker would hand on (notes included),
// their texts where kept, and the counts of messages left out. For the
// sink's own tests, the JSON depth table and the page fuzzer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "comm/agents/sync_page_sink.h"

namespace vorel::test {

struct TSyncPageRead {
  bool Ok = false;  // false: the reply is refused whole
  talk::TJson Msgs = talk::TJson::array();
  std::vector<std::string> Texts;
  int TooLarge = 0;
  int Unreadable = 0;
};

inline TSyncPageRead ReadSyncPageText(std::string_view aText, size_t aPiece,
                                      const talk::TMsgSyncLimits& aLimits = {}) {
  TSyncPageRead out;
  const talk::TJson qry{{"tbl", "im"}, {"seq", 0}};
  const auto take = [&out](talk::TMsgSyncFetched& aPart, std::vector<std::string>& aTexts) {
    if (aPart.Page.Reply && aPart.Page.Reply->contains("msglist"))
      for (talk::TJson& msg : aPart.Page.Reply->at("msglist")) out.Msgs.push_back(std::move(msg));
    for (std::string& text : aTexts) out.Texts.push_back(std::move(text));
    out.TooLarge += aPart.TooLarge;
    out.Unreadable += aPart.Unreadable;
  };
  talk::TSyncPageSink sink(
      qry, aLimits,
      [&](talk::TMsgSyncFetched aPart) {
        take(aPart, aPart.Texts);
        return true;
      },
      true);
  sink.Reset();
  const size_t piece = std::max<size_t>(1, aPiece);
  bool ok = true;
  for (size_t at = 0; ok && at < aText.size(); at += piece)
    ok = sink.Piece(aText.substr(at, piece));
  out.Ok = ok && sink.End();
  if (out.Ok) {
    talk::TMsgSyncFetched last;
    last.Page.Reply = std::move(sink.Reply());
    last.TooLarge = sink.LastTooLarge();
    last.Unreadable = sink.LastUnreadable();
    take(last, sink.Texts());
  }
  return out;
}

}  // namespace vorel::test
