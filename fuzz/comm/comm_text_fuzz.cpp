// The comm layer's readers of outside text: server and peer addresses, form
// texts, HTML from messages, groupware pseudo room ids, and chat messages
// (JSON from the server) through the room and member-list readers.
// No crash, no read past a buffer, and the invariants each reader promises.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/protocol/reply_result.h"
#include "comm/protocol/talk_ids.h"
#include "comm/protocol/talk_json.h"
#include "comm/transport/http.h"
#include "comm/transport/rest.h"
#include "foundation/text/text_util.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string host, uri;
  bool ssl = false;
  int port = -1;
  if (talk::TRestClient::ParseUrl(text, host, ssl, port, uri)) {
    Check(port >= 0 && port <= 65535);
    Check(uri.empty() || uri[0] == '/');
  }

  std::vector<std::string> list;
  talk::Split(text, '&', &list);
  talk::SplitToStrings(text, talk::TSysCharSet().set('\n').set(';'), &list);

  // Decoding what was encoded gives the text back, line breaks as CR LF.
  std::string crlf;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      crlf += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      crlf += text[i];
    }
  }
  Check(vorel::HtmlDecode(vorel::HtmlEncode(text)) == crlf);
  (void)vorel::HtmlDecode(text);

  std::string name;
  int index = 0;
  (void)talk::ParseGWPluginRoomID(text, name, index);
  (void)talk::getRoomType(text);
  (void)talk::getUserListRemoveUser(text, "0001#a@b");

  const talk::TJson j = talk::ParseJsonText(text);  // as the program reads a message
  if (!j.is_discarded()) {
    (void)talk::getRoomIdByJsonMsg(j, "0001#a@b");
    (void)talk::getUserListByJsonMsg(j, "0001#a@b");
    std::string a, b, c, d, e;
    (void)talk::TTalkJsonSpec::SelectIDsFromJSONData(j, a, b, c, d, e);
    int code = 0;
    std::string err;
    (void)talk::JsonResultExists(&j, code, err);
    (void)talk::TTalkJsonSpec::JsonToRawByteString(j);
  }
  return 0;
}
