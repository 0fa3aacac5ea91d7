/*
 * Plays wave files on a single worker thread, so a caller only records a request and returns. Play
 * stores the path and raises a counter under the lock; the worker takes the newest request, reads
 * and parses the file, opens an output and writes the samples in short pieces. Between pieces it
 * compares its request number with the counter, which is how a newer sound or the destructor cuts
 * the current one. Failures travel as exceptions up to the worker's loop, which logs them and
 * waits for the next request.
 */
#include "ui/notice/sound/noti_sound.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>

#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"

namespace talk {

namespace {

// A notice sound lasts a second or two; anything this large is not one.
constexpr size_t kMaxWaveFileBytes = 32u << 20;

// Built from single unsigned bytes, so neither alignment nor the host's byte order matters. The
// top byte is widened first because 0x80 << 24 does not fit an int. The caller must have checked
// that four bytes are there.
uint32_t WaveLe32(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}
uint16_t WaveLe16(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;
constexpr uint16_t kWaveExtensible = 0xFFFE;

class TPulseNotiSoundOut final : public INotiSoundOut {
 public:
  explicit TPulseNotiSoundOut(const TWaveSound& aSound) {
    pa_sample_spec spec{};
    switch (aSound.Format) {
      case TWaveSound::sfU8:
        spec.format = PA_SAMPLE_U8;
        break;
      case TWaveSound::sfS16:
        spec.format = PA_SAMPLE_S16LE;
        break;
      case TWaveSound::sfS24:
        spec.format = PA_SAMPLE_S24LE;
        break;
      case TWaveSound::sfS32:
        spec.format = PA_SAMPLE_S32LE;
        break;
      case TWaveSound::sfFloat32:
        spec.format = PA_SAMPLE_FLOAT32LE;
        break;
    }
    spec.rate = static_cast<uint32_t>(aSound.SampleRate);
    spec.channels = static_cast<uint8_t>(aSound.Channels);
    if (!pa_sample_spec_valid(&spec)) throw vorel::EVorelError("sample layout PulseAudio refuses");
    // A 100 ms buffer: the server's default is about two seconds, and a
    // stream starts only once its buffer is full (or drained), so a notice
    // sound shorter than that was heard only after it had been written whole
    // and the wait for it had passed, up to its own length late.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // Whole frames only: 44100 Hz in 16-bit stereo gives 4410 frames * 4 bytes = 17640 bytes.
    attr.tlength = static_cast<uint32_t>(aSound.SampleRate / 10 * aSound.FrameBytes());
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int err = 0;
    FStream = pa_simple_new(nullptr, "voreltalk", PA_STREAM_PLAYBACK, nullptr, "notice sound",
                            &spec, nullptr, &attr, &err);
    // A constructor that throws never reaches the destructor, so pa_simple_free does not see a
    // null stream.
    if (!FStream) throw vorel::EVorelError(std::string("PulseAudio: ") + pa_strerror(err));
  }
  ~TPulseNotiSoundOut() override { pa_simple_free(FStream); }

  bool Write(const void* aData, size_t aBytes) override {
    int err = 0;
    return pa_simple_write(FStream, aData, aBytes, &err) >= 0;
  }
  uint64_t LatencyUs() override {
    int err = 0;
    const pa_usec_t us = pa_simple_get_latency(FStream, &err);
    // A failed query counts as no latency, so the player goes straight on to Drain.
    return us == static_cast<pa_usec_t>(-1) ? 0 : us;
  }
  void Drain() override {
    int err = 0;
    pa_simple_drain(FStream, &err);
  }

 private:
  pa_simple* FStream = nullptr;
};

}  // namespace

int TWaveSound::FrameBytes() const {
  // Indexed by TSampleFormat, so the order must follow the enum: stereo sfS24 gives 2 * 3 = 6
  // bytes.
  static constexpr int kBytes[] = {1, 2, 3, 4, 4};
  return Channels * kBytes[Format];
}

// Walks the chunks behind the 12-byte header and returns at the first data chunk, stepping over
// unknown ones. The format chunk has to come earlier, since the frame size is needed to trim the
// samples.
TWaveSound ReadWaveSound(std::string_view aBytes) {
  if (aBytes.size() < 12 || aBytes.substr(0, 4) != "RIFF" || aBytes.substr(8, 4) != "WAVE")
    throw vorel::EVorelError("not a WAVE file");
  TWaveSound out;
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= aBytes.size()) {
    const std::string_view id = aBytes.substr(pos, 4);
    const uint32_t size = WaveLe32(aBytes.data() + pos + 4);
    const size_t body = pos + 8;
    // The claimed size is clipped to what the file holds. A data chunk that claims 1000 bytes with
    // 403 left and 4-byte frames ends up with 400.
    const size_t present = std::min<size_t>(size, aBytes.size() - body);
    if (id == "fmt ") {
      if (present < 16) throw vorel::EVorelError("format chunk too short");
      const char* f = aBytes.data() + body;
      uint16_t tag = WaveLe16(f);
      const int channels = WaveLe16(f + 2);
      const uint32_t rate = WaveLe32(f + 4);
      const int blockAlign = WaveLe16(f + 12);
      const int bits = WaveLe16(f + 14);
      if (tag == kWaveExtensible) {
        // The sub-format GUID's first two bytes carry the plain tag.
        if (present < 40) throw vorel::EVorelError("extensible format chunk too short");
        tag = WaveLe16(f + 24);
      }
      if (tag == kWavePcm && bits == 8)
        out.Format = TWaveSound::sfU8;
      else if (tag == kWavePcm && bits == 16)
        out.Format = TWaveSound::sfS16;
      else if (tag == kWavePcm && bits == 24)
        out.Format = TWaveSound::sfS24;
      else if (tag == kWavePcm && bits == 32)
        out.Format = TWaveSound::sfS32;
      else if (tag == kWaveFloat && bits == 32)
        out.Format = TWaveSound::sfFloat32;
      else
        throw vorel::EVorelError("sample format " + std::to_string(tag) + " with " +
                                 std::to_string(bits) + " bits is not supported");
      if (channels < 1 || channels > 8) throw vorel::EVorelError("unsupported channel count");
      if (rate < 1000 || rate > 384000) throw vorel::EVorelError("unsupported sample rate");
      out.Channels = channels;
      out.SampleRate = static_cast<int>(rate);
      // Only tightly packed samples pass: 24-bit stereo must declare 6 bytes, so samples padded to
      // 4 bytes each (block size 8) are refused.
      if (blockAlign != out.FrameBytes()) throw vorel::EVorelError("block size does not match");
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) throw vorel::EVorelError("data before the format chunk");
      const size_t whole = present - present % static_cast<size_t>(out.FrameBytes());
      out.Samples.assign(aBytes.data() + body, whole);
      return out;
    }
    // Nothing can follow a chunk that runs past the end. Otherwise the step includes the pad byte
    // RIFF puts after an odd size: a body at 20 with 5 bytes puts the next chunk at 26.
    if (size > aBytes.size() - body) break;
    pos = body + size + (size & 1);
  }
  throw vorel::EVorelError(haveFormat ? "no data chunk" : "no format chunk");
}

std::unique_ptr<INotiSoundOut> OpenPulseNotiSoundOut(const TWaveSound& aSound) {
  return std::make_unique<TPulseNotiSoundOut>(aSound);
}

TNotiSoundPlayer::TNotiSoundPlayer(TNotiSoundOpen aOpen) : FOpen(std::move(aOpen)) {}

TNotiSoundPlayer::~TNotiSoundPlayer() {
  {
    // The flag changes under the lock, so the worker cannot miss it between testing its condition
    // and going to sleep. The join then lasts until PlayOne next looks at the flag.
    std::lock_guard<std::mutex> g(FLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TNotiSoundPlayer::Play(const std::string& aPath) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FPath = aPath;
    // A counter, not a queue: two calls before the worker wakes leave FRequest two ahead of FTaken
    // and only the second path stored, so the first file is never played.
    ++FRequest;
    // Made on the first sound: a program that never sounds a notice keeps
    // no thread for it.
    if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
  }
  FWake.notify_all();
}

// Takes FLock itself, so it must not be called with the lock held; the mutex is not recursive.
bool TNotiSoundPlayer::Superseded(uint64_t aRequest) {
  std::lock_guard<std::mutex> g(FLock);
  return FStop || FRequest != aRequest;
}

void TNotiSoundPlayer::Execute() {
  for (;;) {
    std::string path;
    uint64_t request;
    {
      std::unique_lock<std::mutex> g(FLock);
      FWake.wait(g, [this] { return FStop || FRequest != FTaken; });
      if (FStop) break;
      path = FPath;
      // Path and number are copied out together under the lock; the file and the device are then
      // used without it, so Play is not held up by them.
      request = FTaken = FRequest;
    }
    try {
      PlayOne(path, request);
    } catch (const std::exception& e) {
      vorel::AddLog(vorel::lolError, "TNotiSoundPlayer / " + path + " : " + e.what());
    }
  }
}

void TNotiSoundPlayer::PlayOne(const std::string& aPath, uint64_t aRequest) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) {
    // The program may ship without a notice sound: no error for that.
    if (errno == ENOENT) {
      vorel::AddLog(vorel::lolDebug, "TNotiSoundPlayer / " + aPath + " : no such file");
      return;
    }
    throw vorel::EVorelError("cannot be opened");
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  if (length < 0 || static_cast<uint64_t>(length) > kMaxWaveFileBytes)
    throw vorel::EVorelError("too large for a notice sound");
  std::string bytes(static_cast<size_t>(length), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), length)) throw vorel::EVorelError("cannot be read");
  const TWaveSound sound = ReadWaveSound(bytes);
  // A request overtaken while its file was being read ends here, before a stream is opened.
  if (Superseded(aRequest)) return;
  const std::unique_ptr<INotiSoundOut> out = FOpen(sound);
  // Pieces of about 50 ms, so that a newer sound or the end of the program
  // cuts this one within that time.
  const size_t frame = static_cast<size_t>(sound.FrameBytes());
  // At 44100 Hz in 16-bit stereo this is 2205 * 4 = 8820 bytes. A multiple of the frame size keeps
  // each write on a frame boundary.
  const size_t piece = std::max<size_t>(frame, sound.SampleRate / 20 * frame);
  for (size_t at = 0; at < sound.Samples.size(); at += piece) {
    if (Superseded(aRequest)) return;
    if (!out->Write(sound.Samples.data() + at, std::min(piece, sound.Samples.size() - at)))
      throw vorel::EVorelError("the sound device failed");
  }
  // The device holds the rest: wait until it has been heard, unless cut.
  const auto heard = std::chrono::microseconds(out->LatencyUs());
  {
    // The wait is on FWake because Drain cannot be interrupted by a new request. Returning early
    // destroys the output with its unheard rest; after a full wait Drain has little left to do.
    std::unique_lock<std::mutex> g(FLock);
    if (FWake.wait_for(g, heard, [&] { return FStop || FRequest != aRequest; })) return;
  }
  out->Drain();
}

}  // namespace talk
