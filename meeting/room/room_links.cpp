/*
 * Serialises the capture start command into a fixed byte layout, lowest byte first whatever the
 * host's own byte order.
 */
#include "meeting/room/room_links.h"

namespace talk::meet {

namespace {
void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
}  // namespace

std::array<uint8_t, TCaptureParam::kSize> TCaptureParam::Pack() const {
  std::array<uint8_t, kSize> out{};
  PutLe32(&out[0], static_cast<uint32_t>(_captype));
  PutLe32(&out[4], static_cast<uint32_t>(_capinterval));
  PutLe32(&out[8], static_cast<uint32_t>(_ScrMonNo));
  PutLe32(&out[12], static_cast<uint32_t>(_hwndcnt));
  // Eleven handles from offset 16 end at 16 + 4 * 11 = 60, exactly kSize.
  for (size_t i = 0; i < _hwndlist.size(); ++i) PutLe32(&out[16 + 4 * i], _hwndlist[i]);
  return out;
}

}  // namespace talk::meet
