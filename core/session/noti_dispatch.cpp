/*
 * Routes a notification to its handler through a map whose key pairs the kind with the sub-kind.
 * Handlers are registered first; a lookup then tries the key for the whole kind before the exact
 * pair. Exceptions of a handler end here as a log line.
 */
#include "core/session/noti_dispatch.h"

#include "core/sync/msg_summarys.h"
#include "foundation/runtime/logger.h"

namespace talk {

void TNotiDispatchTable::Add(const std::string& aNotiType, THandler aHandler) {
  // Registering the same key again replaces the earlier handler.
  FHandlers[{aNotiType, std::string()}] = std::move(aHandler);
}

void TNotiDispatchTable::Add(const std::string& aNotiType, const std::string& aMsgType,
                             THandler aHandler) {
  FHandlers[{aNotiType, aMsgType}] = std::move(aHandler);
}

bool TNotiDispatchTable::Dispatch(const TJson& aNoti) const {
  if (!aNoti.is_object()) return false;
  const auto typeIt = aNoti.find("notitype");
  if (typeIt == aNoti.end() || !typeIt->is_string()) return false;
  const std::string& notiType = typeIt->get_ref<const std::string&>();
  auto it = FHandlers.find({notiType, std::string()});
  // For "cm" with "pol", {"cm", ""} is tried first and, when absent, {"cm", "pol"}.
  if (it == FHandlers.end()) it = FHandlers.find({notiType, JsonFieldText(aNoti, "msgtype")});
  if (it == FHandlers.end()) return false;
  // Only the table's own keys reach the log, never the notification's text;
  // the line is made only when a handler fails.
  const auto failed = [&it](const std::string& aWhat) {
    vorel::AddLog(vorel::lolError,
                  "TTalkMgr.NotiReceived / notitype " + it->first.first +
                      (it->first.second.empty() ? std::string() : ", msgtype " + it->first.second) +
                      " / " + aWhat);
  };
  try {
    it->second(aNoti);
  } catch (const std::exception& e) {
    failed(std::string("Exception : ") + e.what());
  } catch (...) {
    failed("unknown exception");
  }
  // True means that a handler was found, even if it failed.
  return true;
}

}  // namespace talk
