// What the capture program hands the meeting: a start record (its first 60
// bytes) and the shared block's head and image (the rest), as the reader
// takes them. A size field that does not fit must be refused, never copied.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/ipc/capture_types.h"
#include "meeting/capture_link/capture_reader.h"
#include "meeting/streams/stream_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize >= tesmond::kCaptureParamSize) {
    const std::string record(reinterpret_cast<const char*>(aData), tesmond::kCaptureParamSize);
    tesmond::TCaptureParam p;
    if (!tesmond::TCaptureParam::Decode(record, p) || p.Encode() != record) __builtin_trap();
    (void)p.Kind();
    aData += tesmond::kCaptureParamSize;
    aSize -= tesmond::kCaptureParamSize;
  }
  // A small block: the input at its start, zeros after it.
  static std::vector<uint8_t> block(64 * 1024);
  std::memset(block.data(), 0, block.size());
  if (aSize) std::memcpy(block.data(), aData, aSize < block.size() ? aSize : block.size());
  talk::TMemStream out;
  const uint32_t claimed = tesmond::GetDIBBitmapStreamLen(block.data());
  const int r = talk::meet::TakeFrameFromBlock(block.data(), block.size(), out);
  if (r == 1 && (out.Size() != claimed || claimed > block.size() - tesmond::kSharedMemHeadSize))
    __builtin_trap();
  if (r != 0 && tesmond::ReadSharedMemHead(block.data())._Complete != 0) __builtin_trap();
  return 0;
}
