// The result of a server reply: "result" and "errmsg".
#pragma once

#include <string>

#include "comm/transport/json.h"

namespace talk {

// aResultCode := "result" (-1 when absent or unreadable); true when the reply
// has one.
bool JsonResultExists(const TJson* aJson, int& aResultCode);
// ... and aErrMsg := "errmsg", else "오류코드 : " and the code.
bool JsonResultExists(const TJson* aJson, int& aResultCode, std::string& aErrMsg);

}  // namespace talk
