#include "meeting/video/xvid_bmp.h"

#include <xvid.h>

#include <cstring>
#include <string>

#include "foundation/runtime/logger.h"
#include "meeting/streams/stream_pool.h"
#include "meeting/wire/frame.h"

namespace talk::meet {

using vorel::AddLog;

namespace {

// Worst case of one macroblock: six 8x8 blocks of 64 coefficients, each an
// escape code of 30 bits, plus its header (mode, coded-block pattern,
// quantiser change and four motion vectors stay well under 256 bits).
constexpr size_t kMaxMacroblockBytes = (6 * 64 * 30 + 256) / 8;
// Sequence, object-layer and plane headers in front of the macroblocks.
constexpr size_t kMaxStreamHeaderBytes = 4096;
// Zero bytes behind a bitstream: the library reads whole words ahead.
constexpr size_t kBitstreamPadding = 64;

// Reads a byte string bit by bit, most significant bit first.
class TBitReader {
 public:
  TBitReader(const uint8_t* aData, size_t aLen) : FData(aData), FBits(aLen * 8) {}
  // False once a read would pass the end.
  bool Read(int aCount, uint32_t& aOut) {
    if (FPos + static_cast<size_t>(aCount) > FBits) return false;
    aOut = 0;
    for (int i = 0; i < aCount; ++i, ++FPos)
      aOut = (aOut << 1) | ((FData[FPos >> 3] >> (7 - (FPos & 7))) & 1u);
    return true;
  }
  bool Skip(int aCount) {
    uint32_t v;
    while (aCount > 0) {
      const int n = aCount > 24 ? 24 : aCount;
      if (!Read(n, v)) return false;
      aCount -= n;
    }
    return true;
  }

 private:
  const uint8_t* FData;
  size_t FBits;
  size_t FPos = 0;
};

// The fields of a video-object-layer header up to its size (ISO/IEC
// 14496-2, 6.2.3), read from just behind its start code. False when the
// header ends early; aRect false for a layer that is not rectangular.
bool ReadVolSize(TBitReader& r, bool& aRect, uint32_t& aWidth, uint32_t& aHeight) {
  uint32_t v = 0, verid = 1;
  if (!r.Skip(1 + 8) || !r.Read(1, v)) return false;  // random access, object type
  if (v) {                                            // is_object_layer_identifier
    if (!r.Read(4, verid) || !r.Skip(3)) return false;
  }
  if (!r.Read(4, v)) return false;  // aspect_ratio_info
  if (v == 15 && !r.Skip(16)) return false;
  if (!r.Read(1, v)) return false;  // vol_control_parameters
  if (v) {
    uint32_t vbv = 0;
    if (!r.Skip(3) || !r.Read(1, vbv)) return false;
    if (vbv && !r.Skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1)) return false;
  }
  uint32_t shape = 0;
  if (!r.Read(2, shape)) return false;
  if (shape == 3 && verid != 1 && !r.Skip(4)) return false;
  uint32_t resolution = 0, fixed = 0;
  if (!r.Skip(1) || !r.Read(16, resolution) || !r.Skip(1) || !r.Read(1, fixed)) return false;
  if (fixed) {
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    if (!r.Skip(bits)) return false;
  }
  aRect = shape == 0;
  if (!aRect) return true;
  return r.Skip(1) && r.Read(13, aWidth) && r.Skip(1) && r.Read(13, aHeight);
}

std::string SizeText(int aWidth, int aHeight) {
  return std::to_string(aWidth) + " x " + std::to_string(aHeight);
}

}  // namespace

TBmpCodecModel BmpCodecModel(EBmpCodecMemType aModel) {
  return aModel == xmemSmall ? TBmpCodecModel{640, 480} : TBmpCodecModel{1936, 1104};
}

size_t EncoderOutputCapacity(EBmpCodecMemType aModel) {
  const TBmpCodecModel m = BmpCodecModel(aModel);
  const size_t mbs = static_cast<size_t>((m.MaxWidth + 15) / 16) * ((m.MaxHeight + 15) / 16);
  return mbs * kMaxMacroblockBytes + kMaxStreamHeaderBytes;
}

TBitstreamPictureSize ScanBitstreamPictureSize(const uint8_t* aData, size_t aLen) {
  TBitstreamPictureSize out;
  // The library looks for start codes on byte boundaries, as here.
  for (size_t i = 0; i + 4 <= aLen; ++i) {
    if (aData[i] != 0 || aData[i + 1] != 0 || aData[i + 2] != 1 || (aData[i + 3] & 0xF0) != 0x20)
      continue;
    TBitReader r(aData + i + 4, aLen - i - 4);
    bool rect = false;
    uint32_t w = 0, h = 0;
    out.Found = true;
    if (!ReadVolSize(r, rect, w, h)) {
      out.Valid = false;
      continue;
    }
    if (!rect) continue;
    if (w == 0 || h == 0) out.Valid = false;
    out.Width = std::max(out.Width, static_cast<int>(w));
    out.Height = std::max(out.Height, static_cast<int>(h));
  }
  return out;
}

// ---- encoder

TXvidBmpEncoder::TXvidBmpEncoder(TxvidCore& aCore, EBmpCodecMemType aModel, int aColorCount)
    : TxvidEncoder(aCore), FColorCount(aColorCount == 3 ? 3 : 4), FMemModel(aModel) {}

void TXvidBmpEncoder::init(int aWidth, int aHeight, int aRate, int aQuant, int aKeyInterval) {
  const TBmpCodecModel m = BmpCodecModel(FMemModel);
  // The model's limit comes first, so that no instance is made for a
  // picture the buffers were not sized for.
  if (aWidth > m.MaxWidth || aHeight > m.MaxHeight) {
    FWidth = aWidth;
    FHeight = aHeight;
    throw TxvidEncodeException(FMemModel == xmemLarge
                                   ? "TXvidBmpEncoder Large-Mem Size Mismatch. bigger more than "
                                     "Memory Model"
                                   : "TXvidBmpEncoder Small-Mem Size Mismatch. bigger more than "
                                     "Memory Model");
  }
  TxvidEncoder::init(aWidth, aHeight, aRate, aQuant, aKeyInterval);
  if (_outbuf.empty()) _outbuf.resize(EncoderOutputCapacity(FMemModel));
}

std::unique_ptr<TBinStream> TXvidBmpEncoder::EncodeBmp(const TMemStream& aBmp,
                                                       const uint8_t* aHeader, int aHeaderLen,
                                                       bool& aKeyFrame) {
  aKeyFrame = false;
  if (!HasInstance()) return nullptr;
  const uint8_t* bmp = aBmp.Memory();
  const size_t size = aBmp.Size();
  if (size < TBmpMemoryStream::kHeaderSize)
    throw TxvidEncodeException("TXvidBmpEncoder.EncodeBmp / not a BMP picture");
  const int32_t w = static_cast<int32_t>(GetLE32(bmp + 18));
  const int32_t h = static_cast<int32_t>(GetLE32(bmp + 22));
  const uint32_t offset = GetLE32(bmp + 10);
  // The library reads the encoder's own size from the plane: a picture of
  // another size (or one cut short) would be read past its end.
  if (w != FWidth || h != FHeight)
    throw TxvidEncodeException("TXvidBmpEncoder.EncodeBmp / picture " + SizeText(w, h) +
                               " is not the encoder's " + SizeText(FWidth, FHeight));
  const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(FColorCount);
  if (offset < TBmpMemoryStream::kHeaderSize || size < offset + stride * static_cast<size_t>(h))
    throw TxvidEncodeException("TXvidBmpEncoder.EncodeBmp / picture data cut short");

  xvid_enc_frame_t frame;
  std::memset(&frame, 0, sizeof frame);
  frame.version = TxvidCore::kXvidVersion;
  frame.vol_flags = 13;
  frame.vop_flags = 20;
  frame.motion = 20;
  frame.quant = FQuant;
  frame.type = XVID_TYPE_AUTO;
  frame.bitstream = _outbuf.data();
  frame.length = static_cast<int>(_outbuf.size());  // the real capacity
  frame.input.csp = FColorCount == 4 ? XVID_CSP_BGRA : XVID_CSP_BGR;
  frame.input.plane[0] = const_cast<uint8_t*>(bmp + offset);
  frame.input.stride[0] = static_cast<int>(stride);
  const int result = encode(XVID_ENC_ENCODE, &frame, nullptr);
  if (result <= 0) return nullptr;
  if (static_cast<size_t>(result) > _outbuf.size())
    throw TxvidEncodeException("TXvidBmpEncoder.EncodeBmp / bitstream larger than its buffer");
  aKeyFrame = (frame.out_flags & XVID_KEYFRAME) != 0;
  const size_t total = static_cast<size_t>(aHeaderLen) + static_cast<size_t>(result);
  auto out =
      gStreamPool().GetBinStream((total + kFrameBlockSize - 1) / kFrameBlockSize * kFrameBlockSize);
  out->Write(aHeader, static_cast<size_t>(aHeaderLen));
  out->Write(_outbuf.data(), static_cast<size_t>(result));
  return out;
}

// ---- decoder

TXvidBmpDecoder::TXvidBmpDecoder(TxvidCore& aCore, EBmpCodecMemType aModel, int aColorCount)
    : TxvidDecoder(aCore),
      FColorCount(aColorCount == 3 ? 3 : 4),
      FMemModel(aModel),
      FDecStream(std::make_unique<TBmpMemoryStream>()) {
  FDecStream->SetBitmapSize(0, 0, FColorCount);
}

TXvidBmpDecoder::~TXvidBmpDecoder() = default;

void TXvidBmpDecoder::init(int aWidth, int aHeight, int aRate, int aQuant) {
  const TBmpCodecModel m = BmpCodecModel(FMemModel);
  if (aWidth > m.MaxWidth || aHeight > m.MaxHeight) {
    FWidth = aWidth;
    FHeight = aHeight;
    _decodeHandle = nullptr;
    throw TxvidDecodeException(FMemModel == xmemLarge
                                   ? "TXvidBmpDecoder Large-Mem Size Mismatch. bigger more than "
                                     "Memory Model"
                                   : "TXvidBmpDecoder Small-Mem Size Mismatch. bigger more than "
                                     "Memory Model");
  }
  TxvidDecoder::init(aWidth, aHeight, aRate, aQuant);
  FDecStream->SetBitmapSize(aWidth, aHeight, FColorCount);
  // The colour conversion works on pixel pairs and row pairs: an odd size
  // may touch one pixel and one row more than the picture.
  const size_t stride = static_cast<size_t>(aWidth + 1) * static_cast<size_t>(FColorCount);
  FDecStream->SetCapacity(FDecStream->Size() + 2 * stride);
}

bool TXvidBmpDecoder::Decode(const uint8_t* aData, size_t aLen) {
  if (!HasInstance() || !aData || aLen == 0 ||
      aLen > static_cast<size_t>(INT32_MAX) - kBitstreamPadding)
    return false;
  const auto refuse = [&](int aWidth, int aHeight, const char* aWhy) {
    AddLog(vorel::lolWarn, std::string("TXvidBmpDecoder.DecodeBmp / ") + aWhy + " " +
                               SizeText(aWidth, aHeight) + " for a decoder of " +
                               SizeText(FWidth, FHeight) + "; frame refused");
    // The library may already have taken the size over: start afresh.
    try {
      reset(FWidth, FHeight, FRate, FQuant);
    } catch (const std::exception& e) {
      AddLog(vorel::lolWarn, std::string("TXvidBmpDecoder.DecodeBmp / reset : ") + e.what());
    }
    return false;
  };
  const TBitstreamPictureSize claimed = ScanBitstreamPictureSize(aData, aLen);
  if (claimed.Found && !claimed.Valid)
    return refuse(claimed.Width, claimed.Height, "unreadable picture size");
  if (claimed.Found && (claimed.Width > FWidth || claimed.Height > FHeight))
    return refuse(claimed.Width, claimed.Height, "bitstream picture");

  _tmpBuf.assign(aData, aData + aLen);
  _tmpBuf.resize(aLen + kBitstreamPadding, 0);
  xvid_dec_frame_t frame;
  std::memset(&frame, 0, sizeof frame);
  frame.version = TxvidCore::kXvidVersion;
  frame.general = 0;
  frame.bitstream = _tmpBuf.data();
  frame.length = static_cast<int>(aLen);
  frame.output.csp = FColorCount == 4 ? XVID_CSP_BGRA : XVID_CSP_BGR;
  frame.output.plane[0] = FDecStream->GetDataPtr();
  frame.output.stride[0] = FWidth * FColorCount;
  // With statistics the library stops behind an object-layer header and
  // reports its size before it decodes a plane: the second check.
  for (int pass = 0; pass < 8 && frame.length > 0; ++pass) {
    xvid_dec_stats_t stats;
    std::memset(&stats, 0, sizeof stats);
    stats.version = TxvidCore::kXvidVersion;
    const int used = decode(XVID_DEC_DECODE, &frame, &stats);
    if (used <= 0) return false;
    if (stats.type == XVID_TYPE_VOL &&
        (stats.data.vol.width > FWidth || stats.data.vol.height > FHeight))
      return refuse(stats.data.vol.width, stats.data.vol.height, "bitstream picture");
    if (stats.type > 0) return true;
    frame.bitstream = static_cast<uint8_t*>(frame.bitstream) + used;
    frame.length -= used;
  }
  return false;
}

bool TXvidBmpDecoder::DecodeBmp(const uint8_t* aData, size_t aLen, TBmpMemoryStream& aBmp) {
  if (!Decode(aData, aLen)) return false;
  const size_t n = FDecStream->Size();
  aBmp.SetPosition(0);
  aBmp.SetSize(0);
  aBmp.Write(FDecStream->Memory(), n);
  aBmp.SetSize(n);
  aBmp.SetPosition(0);
  return true;
}

}  // namespace talk::meet
