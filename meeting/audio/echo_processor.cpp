#include "meeting/audio/echo_processor.h"
#include "foundation/runtime/vorel_error.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <deque>
#include <stdexcept>
#include <vector>

namespace talk::meet {

struct TEchoProcessor::TState {
  SpeexEchoState* Echo = nullptr;
  SpeexPreprocessState* Pre = nullptr;
  std::vector<int16_t> Tmp;
  // The frames handed to the loudspeaker, oldest first: the n-th captured
  // frame is cancelled against the n-th played one, whatever the order in
  // which the two threads get here. The echo itself arrives later by the
  // card's latency, which the filter's tail covers.
  std::deque<std::vector<int16_t>> Reference;
  std::vector<int16_t> Silence;
  ~TState() {
    if (Pre) speex_preprocess_state_destroy(Pre);
    if (Echo) speex_echo_state_destroy(Echo);
  }
};

TEchoProcessor::TEchoProcessor(const TAudioSetting& aFormat, const TEchoOptions& aOptions)
    : FOptions(aOptions), FFrame(aFormat.GetFrameSize()), FState(std::make_unique<TState>()) {
  const int rate = aFormat._samplerate;
  FState->Tmp.resize(static_cast<size_t>(FFrame));
  FState->Silence.assign(static_cast<size_t>(FFrame), 0);
  if (FOptions.AEC) {
    FState->Echo = speex_echo_state_init(FFrame, rate * FOptions.TailMs / 1000);
    if (!FState->Echo) throw vorel::EVorelError("echo canceller init failed");
    int r = rate;
    speex_echo_ctl(FState->Echo, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
  }
  if (FOptions.AEC || FOptions.NS || FOptions.AGC) {
    FState->Pre = speex_preprocess_state_init(FFrame, rate);
    if (!FState->Pre) throw vorel::EVorelError("preprocessor init failed");
    int on = FOptions.NS ? 1 : 0;
    speex_preprocess_ctl(FState->Pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    on = FOptions.AGC ? 1 : 0;
    speex_preprocess_ctl(FState->Pre, SPEEX_PREPROCESS_SET_AGC, &on);
    if (FState->Echo)
      speex_preprocess_ctl(FState->Pre, SPEEX_PREPROCESS_SET_ECHO_STATE, FState->Echo);
  }
}

TEchoProcessor::~TEchoProcessor() = default;

void TEchoProcessor::Playback(const int16_t* aFrame) {
  std::lock_guard lock(FLock);
  if (!FState->Echo) return;
  // Two seconds of frames at most: a capture side that stopped reading
  // must not make the list grow.
  if (FState->Reference.size() >= 100) FState->Reference.pop_front();
  FState->Reference.emplace_back(aFrame, aFrame + FFrame);
}

void TEchoProcessor::Capture(const int16_t* aIn, int16_t* aOut) {
  std::lock_guard lock(FLock);
  if (FState->Echo) {
    const bool have = !FState->Reference.empty();
    speex_echo_cancellation(FState->Echo, aIn,
                            have ? FState->Reference.front().data() : FState->Silence.data(),
                            FState->Tmp.data());
    if (have) FState->Reference.pop_front();
    std::copy(FState->Tmp.begin(), FState->Tmp.end(), aOut);
  } else if (aIn != aOut) {
    std::copy(aIn, aIn + FFrame, aOut);
  }
  if (FState->Pre) speex_preprocess_run(FState->Pre, aOut);
}

void TEchoProcessor::Reset() {
  std::lock_guard lock(FLock);
  if (FState->Echo) speex_echo_state_reset(FState->Echo);
  FState->Reference.clear();
}

}  // namespace talk::meet
