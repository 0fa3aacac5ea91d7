// The PulseAudio backend: one simple-API stream per direction (record and
// playback), opened on the chosen devices; the device lists come from the
// server's source and sink lists (monitor sources left out).
#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "foundation/runtime/vorel_error.h"
#include "meeting/audio/duplex_backend.h"

namespace talk::meet {

namespace {

// Names hands out Description for people to pick from, while DeviceName returns Name, which is
// what pa_simple_new takes to open the device.
struct TDeviceEntry {
  std::string Name;         // the server's device name
  std::string Description;  // what people see
};

// Lists the sources (aCapture) or sinks of the server, synchronously.
std::vector<TDeviceEntry> ListDevices(const std::string& aServer, bool aCapture) {
  // A failed connection gives an empty list instead of an exception: Names then offers just
  // "Default", and DeviceName falls back to the default device.
  std::vector<TDeviceEntry> out;
  pa_mainloop* ml = pa_mainloop_new();
  if (!ml) return out;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), "vorel-meeting-devices");
  if (!ctx) {
    pa_mainloop_free(ml);
    return out;
  }
  if (pa_context_connect(ctx, aServer.empty() ? nullptr : aServer.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0) {
    pa_context_unref(ctx);
    pa_mainloop_free(ml);
    return out;
  }
  for (;;) {
    const pa_context_state_t st = pa_context_get_state(ctx);
    if (st == PA_CONTEXT_READY) break;
    // The state moves on only while the loop is iterated, so each pass blocks for the next event.
    // A refused or lost connection leaves the good states and ends the wait.
    if (!PA_CONTEXT_IS_GOOD(st) || pa_mainloop_iterate(ml, 1, nullptr) < 0) {
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
      pa_mainloop_free(ml);
      return out;
    }
  }
  pa_operation* op;
  if (aCapture) {
    op = pa_context_get_source_info_list(
        ctx,
        [](pa_context*, const pa_source_info* i, int eol, void* user) {
          // The last call has eol set and carries no source. A source that monitors a sink holds
          // that sink's index here; a real input holds PA_INVALID_INDEX and is kept.
          if (eol || !i || i->monitor_of_sink != PA_INVALID_INDEX) return;
          static_cast<std::vector<TDeviceEntry>*>(user)->push_back(
              {i->name ? i->name : "", i->description ? i->description : ""});
        },
        &out);
  } else {
    op = pa_context_get_sink_info_list(
        ctx,
        [](pa_context*, const pa_sink_info* i, int eol, void* user) {
          if (eol || !i) return;
          static_cast<std::vector<TDeviceEntry>*>(user)->push_back(
              {i->name ? i->name : "", i->description ? i->description : ""});
        },
        &out);
  }
  if (op) {
    // The callbacks run inside pa_mainloop_iterate, on this thread, so out needs no lock; the list
    // is complete once the operation stops running. If the loop fails, the entries received so far
    // are returned.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
      if (pa_mainloop_iterate(ml, 1, nullptr) < 0) break;
    pa_operation_unref(op);
  }
  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  pa_mainloop_free(ml);
  return out;
}

// The stream pointers are plain and have no lock; only FInterrupted is atomic. The threads in Read
// and Write must therefore have ended before Close or another Open frees the streams.
class TPulseDuplexBackend final : public IDuplexBackend {
 public:
  explicit TPulseDuplexBackend(std::string aServer) : FServer(std::move(aServer)) {}
  ~TPulseDuplexBackend() override { Close(); }

  std::vector<std::string> CaptureDevices() override { return Names(true); }
  std::vector<std::string> RenderDevices() override { return Names(false); }

  void Open(const TAudioSetting& aFormat, int aCaptureDevice, int aRenderDevice) override {
    // This frees the streams of an earlier Open and leaves FInterrupted set, so Read and Write
    // refuse until both new streams exist.
    Close();
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_S16LE;
    sampleFormat.rate = static_cast<uint32_t>(aFormat._samplerate);
    sampleFormat.channels = static_cast<uint8_t>(aFormat._ch);
    const uint32_t frame = static_cast<uint32_t>(aFormat.GetFrameBufferSize());
    // Small server buffers: 20 ms fragments on capture, 60 ms of playback
    // target, so the device adds little to the voice latency.
    pa_buffer_attr rec{};
    rec.maxlength = static_cast<uint32_t>(-1);
    rec.fragsize = frame;
    pa_buffer_attr play{};
    play.maxlength = static_cast<uint32_t>(-1);
    // For 16 kHz mono 16-bit voice a 20 ms frame is 640 bytes, which makes the target 1920. With
    // prebuf at -1 the server starts playing once that target is filled.
    play.tlength = 3 * frame;
    play.prebuf = static_cast<uint32_t>(-1);
    play.minreq = frame;
    const std::string capDev = DeviceName(true, aCaptureDevice);
    const std::string renDev = DeviceName(false, aRenderDevice);
    const char* server = FServer.empty() ? nullptr : FServer.c_str();
    int err = 0;
    FRecord = pa_simple_new(server, "voreltalk", PA_STREAM_RECORD,
                            capDev.empty() ? nullptr : capDev.c_str(), "meeting voice",
                            &sampleFormat, nullptr, &rec, &err);
    if (!FRecord) throw vorel::EVorelError(std::string("pulse record: ") + pa_strerror(err));
    FPlay = pa_simple_new(server, "voreltalk", PA_STREAM_PLAYBACK,
                          renDev.empty() ? nullptr : renDev.c_str(), "meeting voice", &sampleFormat,
                          nullptr, &play, &err);
    if (!FPlay) {
      // The record stream is already open here. Its pointer is cleared as well as freed, or the
      // next Close would free it a second time.
      pa_simple_free(FRecord);
      FRecord = nullptr;
      throw vorel::EVorelError(std::string("pulse playback: ") + pa_strerror(err));
    }
    // 16000 samples * 1 channel * 2 bytes / 1000 gives 32 bytes per millisecond.
    FBytesPerMs = aFormat._samplerate * aFormat._ch * (aFormat._bits / 8) / 1000;
    FInterrupted.store(false);
  }

  // The simple API blocks for at most one fragment (20 ms), so a worker
  // sees the flag at its next call.
  void Interrupt() override { FInterrupted.store(true); }

  void Close() override {
    FInterrupted.store(true);
    // The streams are freed without a drain, so sound still queued at the server is dropped and
    // Close does not wait for it to play.
    if (FRecord) pa_simple_free(FRecord);
    if (FPlay) pa_simple_free(FPlay);
    FRecord = nullptr;
    FPlay = nullptr;
  }

  bool Read(void* aData, int aBytes) override {
    if (FInterrupted.load() || !FRecord) return false;
    int err = 0;
    // pa_simple_read returns once the whole of aBytes has arrived, or negative on an error; there
    // are no short reads for the caller to handle.
    return pa_simple_read(FRecord, aData, static_cast<size_t>(aBytes), &err) >= 0;
  }

  bool Write(const void* aData, int aBytes) override {
    if (FInterrupted.load() || !FPlay) return false;
    int err = 0;
    return pa_simple_write(FPlay, aData, static_cast<size_t>(aBytes), &err) >= 0;
  }

  int PlaybackLatencyBytes() override {
    if (!FPlay) return 0;
    int err = 0;
    const pa_usec_t us = pa_simple_get_latency(FPlay, &err);
    if (us == static_cast<pa_usec_t>(-1)) return 0;
    // The division comes first, so parts of a millisecond are dropped and the result is a whole
    // number of milliseconds: 45700 us at 32 bytes per ms gives 45 * 32 = 1440.
    return static_cast<int>(us / 1000) * FBytesPerMs;
  }

 private:
  std::vector<std::string> Names(bool aCapture) {
    // "Default" takes position 0, so the device at index i of ListDevices stands at i + 1 here.
    std::vector<std::string> names{"Default"};
    for (const auto& d : ListDevices(FServer, aCapture)) names.push_back(d.Description);
    return names;
  }
  std::string DeviceName(bool aCapture, int aIndex) {
    // aIndex counts without the "Default" entry: 0 is the first real device. A negative index, or
    // one past the end because a device has gone, gives an empty name, which Open passes on as the
    // server's default.
    if (aIndex < 0) return {};
    const auto list = ListDevices(FServer, aCapture);
    return static_cast<size_t>(aIndex) < list.size() ? list[static_cast<size_t>(aIndex)].Name
                                                     : std::string();
  }

  const std::string FServer;
  pa_simple* FRecord = nullptr;
  pa_simple* FPlay = nullptr;
  int FBytesPerMs = 32;
  std::atomic<bool> FInterrupted{false};
};

}  // namespace

std::unique_ptr<IDuplexBackend> MakePulseDuplexBackend(const std::string& aServer) {
  return std::make_unique<TPulseDuplexBackend>(aServer);
}

}  // namespace talk::meet
