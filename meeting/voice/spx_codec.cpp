#include "meeting/voice/spx_codec.h"

#include <speex/speex.h>

#include <stdexcept>

namespace talk::meet {

std::mutex gUserChDecSyncObjForSpeex;

namespace {
const SpeexMode* ModeOf(int aMode) {
  return speex_lib_get_mode(aMode);
}
}  // namespace

TSpxEncoder::TSpxEncoder(int aMode, int aQuality, int aComplexity)
    : FMode(aMode), FQuality(aQuality), FComplexity(aComplexity) {}

TSpxEncoder::~TSpxEncoder() {
  Close();
}

void TSpxEncoder::Open() {
  if (FState) return;
  const SpeexMode* mode = ModeOf(FMode);
  if (!mode) throw std::runtime_error("Speex mode not available");
  FState = speex_encoder_init(mode);
  if (!FState) throw std::runtime_error("Speex encoder init failed");
  spx_int32_t v = FQuality;
  speex_encoder_ctl(FState, SPEEX_SET_QUALITY, &v);
  v = FComplexity;
  speex_encoder_ctl(FState, SPEEX_SET_COMPLEXITY, &v);
  v = 0;
  speex_encoder_ctl(FState, SPEEX_SET_VBR, &v);
  auto* bits = new SpeexBits;
  speex_bits_init(bits);
  FBits = bits;
}

void TSpxEncoder::Close() {
  if (FState) speex_encoder_destroy(FState);
  FState = nullptr;
  if (FBits) {
    auto* bits = static_cast<SpeexBits*>(FBits);
    speex_bits_destroy(bits);
    delete bits;
  }
  FBits = nullptr;
}

int32_t TSpxEncoder::EncodeFrame(const int16_t* aSamples) {
  if (!FState) throw std::runtime_error("Speex encoder not open");
  auto* bits = static_cast<SpeexBits*>(FBits);
  speex_bits_reset(bits);
  speex_encode_int(FState, const_cast<spx_int16_t*>(aSamples), bits);
  char out[200];
  const int n = speex_bits_write(bits, out, sizeof(out));
  if (OnEncData) OnEncData(out, n, 1);
  return n;
}

TSpxDecoder::TSpxDecoder(int aMode) : FMode(aMode) {}

TSpxDecoder::~TSpxDecoder() {
  Close();
}

void TSpxDecoder::Open() {
  if (FState) return;
  const SpeexMode* mode = ModeOf(FMode);
  if (!mode) throw std::runtime_error("Speex mode not available");
  FState = speex_decoder_init(mode);
  if (!FState) throw std::runtime_error("Speex decoder init failed");
  auto* bits = new SpeexBits;
  speex_bits_init(bits);
  FBits = bits;
}

void TSpxDecoder::Close() {
  if (FState) speex_decoder_destroy(FState);
  FState = nullptr;
  if (FBits) {
    auto* bits = static_cast<SpeexBits*>(FBits);
    speex_bits_destroy(bits);
    delete bits;
  }
  FBits = nullptr;
}

bool TSpxDecoder::DecodeFrame(const void* aData, int32_t aLen) {
  if (!FState || aLen <= 0) return false;
  auto* bits = static_cast<SpeexBits*>(FBits);
  speex_bits_read_from(bits, static_cast<const char*>(aData), aLen);
  spx_int32_t frame = 0;
  speex_decoder_ctl(FState, SPEEX_GET_FRAME_SIZE, &frame);
  if (frame <= 0 || frame > 640) return false;
  if (speex_decode_int(FState, bits, FOut) != 0) return false;
  if (OnDecData) OnDecData(FOut, frame * 2);
  return true;
}

}  // namespace talk::meet
