// TNotiDispatchTable: which handler a notification of the channel goes to.
//
// A notification names its kind in "notitype"; some kinds ("cm", "gw") name
// a sub-kind in "msgtype". The session builds the table once, one handler
// per kind (or per kind and sub-kind), each registered by the unit of the
// concern it serves (messages, contacts, notices, the session itself).
//
// A notification with no handler is dropped without a word, as it always
// was. A handler that fails is logged at error level with the kind it was
// given, and the next notification goes to its handler as usual: one bad
// notification never stops the channel or the session.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "comm/transport/json.h"

namespace talk {

class TNotiDispatchTable {
 public:
  using THandler = std::function<void(const TJson& aNoti)>;

  // The handler of every notification of aNotiType, whatever its "msgtype".
  void Add(const std::string& aNotiType, THandler aHandler);
  // The handler of aNotiType's notifications whose "msgtype" is aMsgType.
  // A kind with a handler of its own never reaches its sub-kinds'.
  void Add(const std::string& aNotiType, const std::string& aMsgType, THandler aHandler);

  // Runs aNoti's handler; false when it has none. A handler's exception is
  // logged at error level with the notification's kind and goes no further.
  bool Dispatch(const TJson& aNoti) const;

 private:
  // Keyed by notitype and msgtype; an empty msgtype: the whole kind.
  std::map<std::pair<std::string, std::string>, THandler> FHandlers;
};

}  // namespace talk
