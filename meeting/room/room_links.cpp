#include "meeting/room/room_links.h"

namespace talk::meet {

namespace {
void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t GetLe32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
}  // namespace

std::array<uint8_t, TCaptureParam::kSize> TCaptureParam::Pack() const {
  std::array<uint8_t, kSize> out{};
  PutLe32(&out[0], static_cast<uint32_t>(_captype));
  PutLe32(&out[4], static_cast<uint32_t>(_capinterval));
  PutLe32(&out[8], static_cast<uint32_t>(_ScrMonNo));
  PutLe32(&out[12], static_cast<uint32_t>(_hwndcnt));
  for (size_t i = 0; i < _hwndlist.size(); ++i) PutLe32(&out[16 + 4 * i], _hwndlist[i]);
  return out;
}

TCaptureParam TCaptureParam::Unpack(const uint8_t* p) {
  TCaptureParam r;
  r._captype = static_cast<int32_t>(GetLe32(p));
  r._capinterval = static_cast<int32_t>(GetLe32(p + 4));
  r._ScrMonNo = static_cast<int32_t>(GetLe32(p + 8));
  r._hwndcnt = static_cast<int32_t>(GetLe32(p + 12));
  for (size_t i = 0; i < r._hwndlist.size(); ++i) r._hwndlist[i] = GetLe32(p + 16 + 4 * i);
  return r;
}

}  // namespace talk::meet
