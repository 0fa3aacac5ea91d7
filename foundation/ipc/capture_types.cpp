/*
 * Converts the capture start record to and from its byte layout, reads the head and image length
 * of the shared frame block, and maps sizes and positions between a screen area and its picture.
 * Integers are assembled byte by byte, so neither the host's byte order nor alignment matters.
 * PictureToAreaOffset handles one axis per call, undoing the scaling of CapturePictureSize.
 */
#include "foundation/ipc/capture_types.h"

#include <algorithm>
#include <cstring>

namespace tesmond {
namespace {

void PutLE32(std::string& aOut, size_t aAt, uint32_t aValue) {
  for (int i = 0; i < 4; ++i) aOut[aAt + i] = static_cast<char>((aValue >> (8 * i)) & 0xFF);
}

uint32_t GetLE32(const uint8_t* aAt) {
  return uint32_t(aAt[0]) | uint32_t(aAt[1]) << 8 | uint32_t(aAt[2]) << 16 | uint32_t(aAt[3]) << 24;
}

uint16_t GetLE16(const uint8_t* aAt) {
  return static_cast<uint16_t>(aAt[0] | aAt[1] << 8);
}

}  // namespace

std::string TCaptureParam::Encode() const {
  std::string out(kCaptureParamSize, '\0');
  PutLE32(out, 0, static_cast<uint32_t>(_captype));
  PutLE32(out, 4, static_cast<uint32_t>(_capinterval));
  PutLE32(out, 8, static_cast<uint32_t>(_ScrMonNo));
  PutLE32(out, 12, static_cast<uint32_t>(_hwndcnt));
  // All 11 slots are written whatever _hwndcnt says; the last one ends at 16 + 4 * 11 = 60, the
  // record's size.
  for (int i = 0; i < kCaptureHwndListSize; ++i) PutLE32(out, 16 + 4 * i, _hwndlist[i]);
  return out;
}

bool TCaptureParam::Decode(const std::string& aBytes, TCaptureParam& aParam) {
  if (aBytes.size() != kCaptureParamSize) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(aBytes.data());
  aParam._captype = static_cast<int32_t>(GetLE32(p));
  aParam._capinterval = static_cast<int32_t>(GetLE32(p + 4));
  aParam._ScrMonNo = static_cast<int32_t>(GetLE32(p + 8));
  aParam._hwndcnt = static_cast<int32_t>(GetLE32(p + 12));
  for (int i = 0; i < kCaptureHwndListSize; ++i)
    aParam._hwndlist[i] = GetLE32(p + 16 + std::ptrdiff_t{4} * i);
  return true;
}

ECaptureType TCaptureParam::Kind() const {
  // The upper three bytes are masked off, so 0x0101 counts as a window and 0x0100 as a screen.
  return (static_cast<uint32_t>(_captype) & 0xFF) == 1 ? ECaptureType::captWindow
                                                       : ECaptureType::captScreen;
}

TCaptureSharedMemHead ReadSharedMemHead(const void* aMem) {
  const auto* p = static_cast<const uint8_t*>(aMem);
  TCaptureSharedMemHead h;
  h._Complete = GetLE32(p + kOffComplete);
  h._type = GetLE16(p + kOffType);
  h._interval = GetLE16(p + kOffInterval);
  h._SeqNo = GetLE16(p + kOffSeqNo);
  return h;
}

uint32_t GetDIBBitmapStreamLen(const void* aMem) {
  return GetLE32(static_cast<const uint8_t*>(aMem) + kOffData + 2);
}

TCapturePictureSize CapturePictureSize(int32_t aWidth, int32_t aHeight) {
  if (aWidth <= 0 || aHeight <= 0) return {};
  if (aWidth <= CST_CAP_WIDTH_MAX && aHeight <= CST_CAP_HEIGHT_MAX) return {aWidth, aHeight};
  // 64 bits, because a side times a bound can exceed 32 bits.
  const int64_t w = aWidth, h = aHeight;
  // For 3840 x 2160 the cross products are 4239360 >= 4181760, so the width takes 1936 and the
  // height becomes 1089, cut to 1088.
  int64_t pw = CST_CAP_WIDTH_MAX, ph = CST_CAP_HEIGHT_MAX;
  // The side that reaches its bound first decides the scale.
  if (w * CST_CAP_HEIGHT_MAX >= h * CST_CAP_WIDTH_MAX)
    ph = h * CST_CAP_WIDTH_MAX / w;
  else
    pw = w * CST_CAP_HEIGHT_MAX / h;
  auto cut4 = [](int64_t v) { return static_cast<int32_t>(std::max<int64_t>(4, v - v % 4)); };
  return {cut4(pw), cut4(ph)};
}

int32_t PictureToAreaOffset(int32_t aPicturePos, int32_t aPictureSide, int32_t aAreaSide) {
  if (aAreaSide <= 0) return 0;
  const int32_t pos = std::clamp(aPicturePos, 0, std::max(aPictureSide - 1, 0));
  // Doubling keeps the half-pixel centre in integers: position 100 of 1936 over an area of 3840
  // gives 201 * 3840 / 3872 = 199.
  const int64_t offset = aPictureSide <= 0 || aPictureSide == aAreaSide
                             ? pos
                             : (2 * int64_t(pos) + 1) * aAreaSide / (2 * int64_t(aPictureSide));
  return static_cast<int32_t>(std::clamp<int64_t>(offset, 0, aAreaSide - 1));
}

}  // namespace tesmond
