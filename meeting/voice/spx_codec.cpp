/*
 * Wraps the Speex speech codec as an encoder and a decoder that handle one frame per call and pass
 * the result to a callback. Open creates the codec state and its bit buffer, which the frame
 * methods then share, and Close or the destructor frees both. The mode, quality and complexity
 * given to the constructors take effect only at Open.
 */
#include "meeting/voice/spx_codec.h"
#include "foundation/runtime/vorel_error.h"

#include <speex/speex.h>

#include <stdexcept>

namespace talk::meet {

// The codec methods below take no lock themselves, so callers must serialise calls on one codec
// object.
std::mutex gUserChDecSyncObjForSpeex;

namespace {

// A codec state of aMode made by aInit, and its bit buffer; throws when the
// mode or the state is not to be had.
void* OpenSpeex(int aMode, void* (*aInit)(const SpeexMode*), const char* aInitFailed,
                void*& aBits) {
  // Called as a function: the header's macro reads the library's narrow-band
  // mode variable, which ties the library to the program's start.
  const SpeexMode* mode = (speex_lib_get_mode)(aMode);
  if (!mode) throw vorel::EVorelError("Speex mode not available");
  void* state = aInit(mode);
  // Checked before the bit buffer is allocated, so a failure leaves the caller's state and buffer
  // pointers as they were.
  if (!state) throw vorel::EVorelError(aInitFailed);
  auto* bits = new SpeexBits;
  speex_bits_init(bits);
  aBits = bits;
  return state;
}

// Both pointers are taken by reference and nulled, so an explicit Close followed by the destructor
// frees nothing twice.
void CloseSpeex(void*& aState, void (*aDestroy)(void*), void*& aBits) {
  if (aState) aDestroy(aState);
  aState = nullptr;
  if (aBits) {
    auto* bits = static_cast<SpeexBits*>(aBits);
    speex_bits_destroy(bits);
    delete bits;
  }
  aBits = nullptr;
}

}  // namespace

TSpxEncoder::TSpxEncoder(int aMode, int aQuality, int aComplexity)
    : FMode(aMode), FQuality(aQuality), FComplexity(aComplexity) {}

TSpxEncoder::~TSpxEncoder() {
  Close();
}

void TSpxEncoder::Open() {
  if (FState) return;
  FState = OpenSpeex(FMode, speex_encoder_init, "Speex encoder init failed", FBits);
  spx_int32_t v = FQuality;
  speex_encoder_ctl(FState, SPEEX_SET_QUALITY, &v);
  v = FComplexity;
  speex_encoder_ctl(FState, SPEEX_SET_COMPLEXITY, &v);
  v = 0;
  speex_encoder_ctl(FState, SPEEX_SET_VBR, &v);
}

void TSpxEncoder::Close() {
  CloseSpeex(FState, speex_encoder_destroy, FBits);
}

// aSamples must hold a full frame for the mode, for example 160 samples in narrow band. The
// encoded bytes, at most 200, lie on the stack, so OnEncData must copy what it wants to keep.
int32_t TSpxEncoder::EncodeFrame(const int16_t* aSamples) {
  if (!FState) throw vorel::EVorelError("Speex encoder not open");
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
  FState = OpenSpeex(FMode, speex_decoder_init, "Speex decoder init failed", FBits);
}

void TSpxDecoder::Close() {
  CloseSpeex(FState, speex_decoder_destroy, FBits);
}

bool TSpxDecoder::DecodeFrame(const void* aData, int32_t aLen) {
  if (!FState || aLen <= 0) return false;
  auto* bits = static_cast<SpeexBits*>(FBits);
  speex_bits_read_from(bits, static_cast<const char*>(aData), aLen);
  spx_int32_t frame = 0;
  speex_decoder_ctl(FState, SPEEX_GET_FRAME_SIZE, &frame);
  // Frames above 640 samples are refused before anything is written to FOut. The callback gets a
  // byte count: 160 samples of 16 bits become 320.
  if (frame <= 0 || frame > 640) return false;
  if (speex_decode_int(FState, bits, FOut) != 0) return false;
  if (OnDecData) OnDecData(FOut, frame * 2);
  return true;
}

}  // namespace talk::meet
