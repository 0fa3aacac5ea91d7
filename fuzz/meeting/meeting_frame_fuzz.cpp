// What the meeting server and the stream server send: command frames on the
// TCP connection (taken apart in 1024-byte blocks, read in pieces whose
// sizes the input's first byte chooses), the JSON commands in them with the
// typed getters the receivers use, and UDP frames gathered per source.
#include <cstddef>
#include <cstdint>
#include <string>

#include "meeting/wire/cmd_json.h"
#include "meeting/wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void ReadCommand(const std::string& aText) {
  const talk::TJsonValue j = talk::TCmdJsonObj::CreateFromStr(aText);
  if (!j.IsObject()) return;
  for (const talk::EJsonKeyField fd : {talk::fdCmd, talk::fdMeetID}) {
    try {
      (void)talk::TCmdJsonObj::getInt(j, fd);
    } catch (const talk::EJsonType&) {
    }
  }
  talk::TCmdJsonObj::GetResult(j);
  talk::TCmdJsonObj::GetSTID(j);
  talk::TCmdJsonObj::GetUserEmail(j);
  if (const auto* list = talk::TCmdJsonObj::getJSONValue(j, talk::fdJoinList);
      list && list->IsArray())
    for (const auto& item : list->Items()) talk::TCmdJsonObj::GetUserEmail(item);
  // What is read back is written the same way.
  if (talk::TCmdJsonObj::CreateFromStr(j.Dump()).Dump() != j.Dump()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = static_cast<size_t>(data[0]) * 37 + 1;
  size_t pos = 1;
  talk::TTCPStream tcp;
  talk::TReadFn read = [&](void* aBuf, size_t aLen) -> long {
    if (pos >= size) return -1;
    const size_t n = std::min({aLen, piece, size - pos});
    std::copy(data + pos, data + pos + n, static_cast<uint8_t*>(aBuf));
    pos += n;
    return static_cast<long>(n);
  };
  while (tcp.RcvFrame(read)) {
    std::string text;
    tcp.GetJsonStr(text);
    tcp.GetStreamType();
    if (tcp.Data().size() >= static_cast<size_t>(talk::kMaxTcpFrameSize)) __builtin_trap();
    tcp.Clear();
    ReadCommand(text);
  }
  ReadCommand(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  talk::TUDPStream udp;
  for (size_t off = 1; off < size; off += piece)
    if (udp.RcvFrame(data + off, std::min(piece, size - off))) udp.Clear();
  return 0;
}
