/*
 * Read serves samples that Open loaded from a WAV file, and Write appends to another, both held by
 * Pace to the time their byte counts stand for. Each direction has its own counter, and they share
 * the start time, the interrupt flag and the wake event. Open must come before Read and Write, and
 * as FOut has no lock, no Write may be running when Close completes the header.
 */
#include "tests/support/audio/file_backend.h"

#include <cstring>
#include <stdexcept>

#include "foundation/runtime/event.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/time/clock.h"

namespace vorel::test {

using talk::meet::kMeetingAudioSetting;
using talk::meet::TAudioSetting;

namespace {

// Put together by shifts, so the host's byte order does not matter. The top byte is made unsigned
// first because shifting it as an int could reach the sign bit.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The samples of a 16 kHz mono 16-bit PCM WAV file.
std::vector<int16_t> ReadWav(const std::string& aPath, const TAudioSetting& aFormat) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) throw vorel::EVorelError("capture file cannot be opened");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // The size is tested first, so that neither comparison reads past the end.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    throw vorel::EVorelError("capture file is not a WAV file");
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const uint32_t size = Le32(bytes.data() + pos + 4);
    const size_t body = pos + 8;
    // Compared by subtraction, which cannot wrap because the loop condition keeps body within the
    // file.
    if (size > bytes.size() - body) throw vorel::EVorelError("capture file is cut short");
    if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0) {
      // The fields read below end at byte 16 of the chunk.
      if (size < 16) throw vorel::EVorelError("capture file has a bad format chunk");
      const uint8_t* f = bytes.data() + body;
      if (Le16(f) != 1 || Le16(f + 2) != aFormat._ch ||
          Le32(f + 4) != static_cast<uint32_t>(aFormat._samplerate) ||
          Le16(f + 14) != aFormat._bits)
        throw vorel::EVorelError("capture file is not 16 kHz mono 16-bit PCM");
      haveFormat = true;
    } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
      if (!haveFormat) throw vorel::EVorelError("capture file has no format before its data");
      // An odd last byte is dropped: 5 bytes give 2 samples.
      std::vector<int16_t> samples(size / 2);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(Le16(bytes.data() + body + 2 * i));
      return samples;
    }
    // Chunks start on even offsets, so an odd size is followed by a pad byte: at pos 12 with size
    // 5, body is 20 and the next chunk is at 26.
    pos = body + size + (size & 1);
  }
  throw vorel::EVorelError("capture file has no data");
}

void PutLe32(std::ofstream& o, uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  o.write(b, 4);
}
void PutLe16(std::ofstream& o, uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  o.write(b, 2);
}

// Writes 44 bytes whatever the data size, so Close can overwrite the header in place without
// touching the samples.
void WriteWavHeader(std::ofstream& o, const TAudioSetting& f, uint32_t aDataBytes) {
  o.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  PutLe32(o, 36 + aDataBytes);
  o.write("WAVEfmt ", 8);
  PutLe32(o, 16);
  PutLe16(o, 1);
  PutLe16(o, static_cast<uint16_t>(f._ch));
  PutLe32(o, static_cast<uint32_t>(f._samplerate));
  PutLe32(o, static_cast<uint32_t>(f._samplerate * f._ch * f._bits / 8));
  PutLe16(o, static_cast<uint16_t>(f._ch * f._bits / 8));
  PutLe16(o, static_cast<uint16_t>(f._bits));
  o.write("data", 4);
  PutLe32(o, aDataBytes);
}

}  // namespace

TFileDuplexBackend::TFileDuplexBackend(std::string aCapturePath, std::string aPlaybackPath)
    : FCapturePath(std::move(aCapturePath)),
      FPlaybackPath(std::move(aPlaybackPath)),
      FWake(std::make_unique<vorel::TEvent>(true, false)) {}

// Defined here, where TEvent is a complete type, as the unique_ptr needs to delete it.
TFileDuplexBackend::~TFileDuplexBackend() {
  Close();
}

void TFileDuplexBackend::Open(const TAudioSetting& aFormat, int, int) {
  // Finishes an earlier recording before its file is truncated below. It also leaves the interrupt
  // flag up, so after a throw Read and Write return false.
  Close();
  // Read before the playback file is opened, so a bad capture file does not cost an existing
  // recording.
  FCapture = FCapturePath.empty() ? std::vector<int16_t>{} : ReadWav(FCapturePath, aFormat);
  FCapturePos = 0;
  if (!FPlaybackPath.empty()) {
    FOut.open(FPlaybackPath, std::ios::binary | std::ios::trunc);
    if (!FOut) throw vorel::EVorelError("playback file cannot be created");
    // Holds the place of the header until Close knows the size.
    WriteWavHeader(FOut, aFormat, 0);
  }
  FOutBytes = 0;
  FBytesPerSecond = static_cast<int64_t>(aFormat._samplerate) * aFormat._ch * (aFormat._bits / 8);
  FReadBytes = FWriteBytes = 0;
  FStart = vorel::Clock().Steady();
  FWake->Reset();
  FInterrupted.store(false);
}

void TFileDuplexBackend::Interrupt() {
  // The flag goes up before the event, so a woken Pace finds it set.
  FInterrupted.store(true);
  FWake->Set();
}

void TFileDuplexBackend::Close() {
  Interrupt();
  // A second Close finds the file closed and leaves it alone.
  if (FOut.is_open()) {
    FOut.seekp(0);
    WriteWavHeader(FOut, kMeetingAudioSetting, FOutBytes);
    FOut.close();
  }
}

bool TFileDuplexBackend::Pace(int64_t& aBytesDone, int aBytes) {
  aBytesDone += aBytes;
  if (!RealTime) return !FInterrupted.load();
  // Reckoned from the start and not from the last call, so delays do not add up: at 32000 bytes
  // per second, 640 bytes are due after 20 ms and 32000 after 1 s. A caller that is late does not
  // wait until it has caught up.
  const auto due = FStart + std::chrono::microseconds(aBytesDone * 1000000 / FBytesPerSecond);
  while (!FInterrupted.load() && vorel::Clock().Steady() < due) FWake->WaitUntil(due);
  return !FInterrupted.load();
}

bool TFileDuplexBackend::Read(void* aData, int aBytes) {
  if (!Pace(FReadBytes, aBytes)) return false;
  auto* out = static_cast<int16_t*>(aData);
  const size_t n = static_cast<size_t>(aBytes) / 2;
  // Past the end of the capture the rest of the buffer is filled with zeros.
  for (size_t i = 0; i < n; ++i)
    out[i] = FCapturePos < FCapture.size() ? FCapture[FCapturePos++] : 0;
  return true;
}

bool TFileDuplexBackend::Write(const void* aData, int aBytes) {
  if (!Pace(FWriteBytes, aBytes)) return false;
  if (FOut.is_open()) {
    FOut.write(static_cast<const char*>(aData), aBytes);
    FOutBytes += static_cast<uint32_t>(aBytes);
  }
  return true;
}

}  // namespace vorel::test
