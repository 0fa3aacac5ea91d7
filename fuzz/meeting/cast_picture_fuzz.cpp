// What a download cast connection receives and the picture threads decode:
// bytes read in pieces whose sizes the input's first byte chooses, taken
// apart in 1024-byte blocks, and each whole camera or screen frame decoded
// by a decoder reset to the frame header's picture size, as the roster's
// picture threads do. The library must never be driven past its buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "meeting/cast/cast_channel.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/video/xvid_bmp.h"
#include "meeting/wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct TDecoders {
  TDecoders() {
    Core.init();
    Cam = std::make_unique<talk::meet::TXvidBmpDecoder>(Core, talk::meet::xmemSmall);
    Scr = std::make_unique<talk::meet::TXvidBmpDecoder>(Core, talk::meet::xmemLarge);
  }
  talk::meet::TxvidCore Core;  // goes after the decoders
  std::unique_ptr<talk::meet::TXvidBmpDecoder> Cam, Scr;
};

void DecodeFrame(TDecoders& aDec, talk::TBinStream& aFrame) {
  const uint8_t* f = aFrame.Memory();
  const auto head = talk::TRMsgStreamHeader::ReadFrom(f + talk::kMsgHeaderSize);
  if (head.s_type != talk::styVideo && head.s_type != talk::styScreen) return;
  auto* dec = head.s_type == talk::styVideo ? aDec.Cam.get() : aDec.Scr.get();
  const auto flen = static_cast<int32_t>(talk::GetLE32(f + 4));
  if (flen <= talk::kFrameHeadSize || flen > aFrame.RealSize()) return;
  try {
    if (!dec->EqualFrameSize(head.v_width, head.v_Height, head.v_fps, head.v_quant))
      dec->reset(head.v_width, head.v_Height, head.v_fps, head.v_quant);
  } catch (const std::exception&) {
    return;  // a size beyond the model: the picture is skipped
  }
  talk::TBmpMemoryStream out;
  dec->DecodeBmp(f + talk::kFrameHeadSize, static_cast<size_t>(flen - talk::kFrameHeadSize), out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDecoders decoders;
  if (size == 0 || !decoders.Core.Inited()) return 0;
  const size_t piece = static_cast<size_t>(data[0]) * 17 + 1;
  talk::meet::TCastFrameAssembler assembler;
  for (size_t pos = 1; pos < size; pos += std::min<size_t>(piece, 4096)) {
    const size_t n = std::min({piece, size_t{4096}, size - pos});
    if (!assembler.Put(data + pos, n)) __builtin_trap();  // reads of 4096 always fit
    assembler.TakeBlocks([&](std::unique_ptr<talk::TBinStream> aFrame) {
      if (aFrame->RealSize() >= talk::kMaxTcpFrameSize) __builtin_trap();
      DecodeFrame(decoders, *aFrame);
      talk::gStreamPool().FreeBinStream(aFrame);
    });
  }
  // The bitstream scan on the raw input as well.
  talk::meet::ScanBitstreamPictureSize(data, size);
  return 0;
}
