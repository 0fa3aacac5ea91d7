// The picture side of the video codec: a BMP picture (32-bit BGRA, rows
// bottom-up, as TBmpMemoryStream holds it) in, an MPEG-4 bitstream behind a
// frame header out, and back.
//
// Memory models fix the largest picture of a codec and size its buffers
// once, never per picture:
//   xmemSmall  640 x 480   (cameras)
//   xmemLarge  1936 x 1104 (shared screens)
// The encoder's output buffer holds the most the encoder can write for the
// model's largest picture; the decoder reads the picture size from the
// bitstream before it decodes and refuses a picture larger than its own
// buffer (logged), so no bitstream can make it write past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "meeting/video/xvid_core.h"

namespace vorel {
class TMemStream;
class TBmpMemoryStream;
}  // namespace vorel

namespace talk {
class TBinStream;
using vorel::TBmpMemoryStream;
using vorel::TMemStream;
}  // namespace talk

namespace talk::meet {

enum EBmpCodecMemType : uint8_t { xmemSmall = 0, xmemLarge = 1 };

struct TBmpCodecModel {
  int MaxWidth, MaxHeight;
};
TBmpCodecModel BmpCodecModel(EBmpCodecMemType aModel);

// The bytes an encoder of this model may write for one picture: every
// macroblock at its worst (six blocks of 64 escape-coded coefficients) plus
// the stream headers. Larger than width x height x bytes per pixel.
size_t EncoderOutputCapacity(EBmpCodecMemType aModel);

// The size of the rectangular picture a bitstream's video-object-layer
// headers announce. Found: at least one such header was read; a header cut
// short counts as an unreadable one (Valid false).
struct TBitstreamPictureSize {
  bool Found = false;
  bool Valid = true;
  int Width = 0;   // the largest announced
  int Height = 0;  // the largest announced
};
TBitstreamPictureSize ScanBitstreamPictureSize(const uint8_t* aData, size_t aLen);

class TXvidBmpEncoder final : public TxvidEncoder {
 public:
  TXvidBmpEncoder(TxvidCore& aCore, EBmpCodecMemType aModel, int aColorCount = 4);
  // The base init, then the model's limit ("TXvidBmpEncoder Small-Mem Size
  // Mismatch. bigger more than Memory Model" / "... Large-Mem ...").
  void init(int aWidth, int aHeight, int aRate, int aQuant, int aKeyInterval) override;
  // Encodes the BMP picture in aBmp (its header gives the size, which must
  // be the encoder's) into a pooled binary stream: aHeader's aHeaderLen
  // bytes, then the bitstream; RealSize = header + bitstream, memory rounded
  // up to whole 1024-byte blocks. Null when the encoder produced nothing.
  std::unique_ptr<TBinStream> EncodeBmp(const TMemStream& aBmp, const uint8_t* aHeader,
                                        int aHeaderLen, bool& aKeyFrame);
  EBmpCodecMemType MemModel() const { return FMemModel; }

 private:
  const int FColorCount;
  const EBmpCodecMemType FMemModel;
  std::vector<uint8_t> _outbuf;
};

class TXvidBmpDecoder final : public TxvidDecoder {
 public:
  TXvidBmpDecoder(TxvidCore& aCore, EBmpCodecMemType aModel, int aColorCount = 4);
  ~TXvidBmpDecoder() override;
  // The base init, the model's limit ("TXvidBmpDecoder Small-Mem Size
  // Mismatch. bigger more than Memory Model" / "... Large-Mem ..."), and
  // the BMP header of the picture size in the decode stream.
  void init(int aWidth, int aHeight, int aRate, int aQuant) override;
  // Decodes one picture into the decode stream; true when a picture came
  // out. A bitstream announcing a picture wider or taller than the decoder
  // is refused (logged) and the instance starts afresh.
  bool Decode(const uint8_t* aData, size_t aLen);
  // Decode, then the whole BMP file copied into aBmp.
  bool DecodeBmp(const uint8_t* aData, size_t aLen, TBmpMemoryStream& aBmp);
  // The last decoded picture as a BMP file (header for the decoder's size).
  const TBmpMemoryStream& DecStream() const { return *FDecStream; }
  EBmpCodecMemType MemModel() const { return FMemModel; }

 private:
  const int FColorCount;
  const EBmpCodecMemType FMemModel;
  std::unique_ptr<TBmpMemoryStream> FDecStream;
  std::vector<uint8_t> _tmpBuf;  // the bitstream with zero bytes behind it
};

}  // namespace talk::meet
