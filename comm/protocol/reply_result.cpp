/*
 * Reads the result code and message of a parsed reply; the longer form runs the shorter one first
 * and leaves its message alone when that fails.
 */
#include "comm/protocol/reply_result.h"

#include <exception>

namespace talk {

bool JsonResultExists(const TJson* aJson, int& aResultCode) {
  aResultCode = -1;
  if (aJson == nullptr || !aJson->is_object()) return false;
  auto it = aJson->find("result");
  if (it == aJson->end()) return false;
  if (it->is_number()) {
    aResultCode = it->get<int>();
  } else if (it->is_string()) {
    try {
      // Leading digits are enough: "12x" gives 12, while text without a number or beyond int
      // throws and leaves -1.
      aResultCode = std::stoi(it->get<std::string>());
    } catch (const std::exception&) {
      aResultCode = -1;
    }
  }
  return true;
}

bool JsonResultExists(const TJson* aJson, int& aResultCode, std::string& aErrMsg) {
  if (!JsonResultExists(aJson, aResultCode)) return false;
  auto it = aJson->find("errmsg");
  if (it != aJson->end())
    aErrMsg = it->is_string() ? it->get<std::string>() : it->dump();
  else
    aErrMsg = "\xEC\x98\xA4\xEB\xA5\x98\xEC\xBD\x94\xEB\x93\x9C : " + std::to_string(aResultCode);
  return true;
}

}  // namespace talk
