/*
 * Presents PulseAudio sinks and sources as numbered mixers with one line and two controls each.
 * The constructor connects, waits for the context to become ready and fills the device list once;
 * from then on a mixer id is a position in that list. PulseAudio answers through callbacks, and
 * these run only while Run turns the main loop, so each request goes through Wait, which makes it
 * look synchronous. The callbacks write through raw pointers to the caller's locals, so no request
 * may outlive the Wait that serves it. Reads and writes of a control ask the server again, while
 * names, channel counts and line data come from the stored list.
 */
#include "meeting/devices/pulse/pulse_mixer.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "foundation/runtime/logger.h"
#include "foundation/time/clock.h"

namespace talk::meet {
namespace {

// Control ids: four per mixer, volume then mute.
constexpr uint32_t kVolumeOf = 1, kMuteOf = 2;
uint32_t ControlId(int aMixerId, uint32_t aKind) {
  return static_cast<uint32_t>(aMixerId) * 4 + aKind;
}

// Only 100 % and above give 65535: one step below, 65535 becomes 65534. Half volume, 32768, works
// out at 32767.5 and rounds to 32768.
uint32_t ToMixerVolume(pa_volume_t v) {
  if (v >= PA_VOLUME_NORM) return 65535;
  return static_cast<uint32_t>(std::lround(static_cast<double>(v) * 65535.0 / PA_VOLUME_NORM));
}

// A mixer value survives the way to the server and back: 32768 becomes 32769 here, and
// ToMixerVolume turns that into 32768 again. A volume above 100 % does not, since writing back the
// 65535 it was shown as sets exactly 100 %.
pa_volume_t ToPulseVolume(uint32_t v) {
  if (v >= 65535) return PA_VOLUME_NORM;
  return static_cast<pa_volume_t>(std::lround(static_cast<double>(v) * PA_VOLUME_NORM / 65535.0));
}

// What one sink or source reported.
struct TDevState {
  // Stays false when the request fails, times out or names a device that is gone, because the
  // callback then stores nothing.
  bool Found = false;
  pa_cvolume Volume{};
  bool Mute = false;
};

}  // namespace

struct TPulseMixerSystem::TImpl {
  struct TDevice {
    bool IsSink = false;
    uint32_t Index = 0;
    std::string Description;
    uint8_t Channels = 1;
  };

  int TimeoutMs;
  pa_mainloop* Loop = nullptr;
  pa_context* Ctx = nullptr;
  bool Ready = false;
  std::vector<TDevice> Devices;  // the mixer id is the position

  // Runs the loop until aDone holds or the time is up.
  bool Run(const std::function<bool()>& aDone) {
    // The steady clock keeps the deadline right when the system time is changed.
    const auto deadline = vorel::Clock().Steady() + std::chrono::milliseconds(TimeoutMs);
    while (!aDone()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - vorel::Clock().Steady());
      if (left.count() <= 0) return false;
      // The poll time is in microseconds. One round sleeps at most 50 ms, or less when less time
      // is left, and then aDone is tested again.
      if (pa_mainloop_prepare(Loop, static_cast<int>(std::min<int64_t>(left.count(), 50000))) < 0 ||
          pa_mainloop_poll(Loop) < 0 || pa_mainloop_dispatch(Loop) < 0)
        return false;
    }
    return true;
  }

  // Takes over the reference to aOp and releases it on every path. A null operation means that the
  // request could not even be issued, and counts as failed.
  bool Wait(pa_operation* aOp) {
    if (!aOp) return false;
    const bool ok = Run([aOp] { return pa_operation_get_state(aOp) != PA_OPERATION_RUNNING; });
    // An operation also stops running when it is cancelled, for instance because the connection
    // broke, so only DONE is success.
    const bool done = ok && pa_operation_get_state(aOp) == PA_OPERATION_DONE;
    // After a cancel the callback is not called any more. Without it, a late answer would write
    // into a local of a caller that has already returned.
    if (!ok) pa_operation_cancel(aOp);
    pa_operation_unref(aOp);
    return done;
  }

  void Connect() {
    Loop = pa_mainloop_new();
    if (!Loop) return;
    Ctx = pa_context_new(pa_mainloop_get_api(Loop), "voreltalk meeting mixer");
    if (!Ctx || pa_context_connect(Ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      vorel::AddLog(vorel::lolWarn, "Device mixer: no PulseAudio server");
      return;
    }
    // Waits for either outcome, ready or failed. The result of Run is not needed, since the state
    // read afterwards covers a time-out as well.
    Run([this] {
      const pa_context_state_t s = pa_context_get_state(Ctx);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    Ready = pa_context_get_state(Ctx) == PA_CONTEXT_READY;
    if (!Ready) vorel::AddLog(vorel::lolWarn, "Device mixer: the PulseAudio server did not answer");
  }

  // Sinks are listed before sources, so playback mixers get the lower ids. The callback runs once
  // per device and once more with eol set and no info; names are copied, as the info is valid only
  // during the call.
  void TakeDevices() {
    Wait(pa_context_get_sink_info_list(
        Ctx,
        [](pa_context*, const pa_sink_info* i, int eol, void* self) {
          if (eol || !i) return;
          static_cast<TImpl*>(self)->Devices.push_back(
              {true, i->index, i->description ? i->description : i->name, i->volume.channels});
        },
        this));
    Wait(pa_context_get_source_info_list(
        Ctx,
        [](pa_context*, const pa_source_info* i, int eol, void* self) {
          // A sink's monitor records what is played, not a microphone.
          if (eol || !i || i->monitor_of_sink != PA_INVALID_INDEX) return;
          static_cast<TImpl*>(self)->Devices.push_back(
              {false, i->index, i->description ? i->description : i->name, i->volume.channels});
        },
        this));
  }

  // The pointer stays valid for the life of the system, because the list does not change after
  // construction.
  const TDevice* Device(int aMixerId) const {
    if (aMixerId < 0 || static_cast<size_t>(aMixerId) >= Devices.size()) return nullptr;
    return &Devices[static_cast<size_t>(aMixerId)];
  }

  TDevState State(const TDevice& d) {
    TDevState st;
    if (!Ready) return st;
    if (d.IsSink) {
      Wait(pa_context_get_sink_info_by_index(
          Ctx, d.Index,
          [](pa_context*, const pa_sink_info* i, int eol, void* out) {
            if (eol || !i) return;
            auto* s = static_cast<TDevState*>(out);
            *s = {true, i->volume, i->mute != 0};
          },
          &st));
    } else {
      Wait(pa_context_get_source_info_by_index(
          Ctx, d.Index,
          [](pa_context*, const pa_source_info* i, int eol, void* out) {
            if (eol || !i) return;
            auto* s = static_cast<TDevState*>(out);
            *s = {true, i->volume, i->mute != 0};
          },
          &st));
    }
    return st;
  }

  // Runs only when the server answers, so a flag that starts as false also covers time-outs and
  // lost connections.
  static void Acked(pa_context*, int aSuccess, void* aOk) {
    *static_cast<bool*>(aOk) = aSuccess != 0;
  }
};

TPulseMixerSystem::TPulseMixerSystem(int aTimeoutMs) : FImpl(std::make_unique<TImpl>()) {
  FImpl->TimeoutMs = aTimeoutMs;
  FImpl->Connect();
  // Without a ready connection Ctx can be null, so nothing may be asked of it.
  if (FImpl->Ready) FImpl->TakeDevices();
}

TPulseMixerSystem::~TPulseMixerSystem() {
  if (FImpl->Ctx) {
    // The context works through the loop's API, so it has to go before the loop is freed.
    pa_context_disconnect(FImpl->Ctx);
    pa_context_unref(FImpl->Ctx);
  }
  if (FImpl->Loop) pa_mainloop_free(FImpl->Loop);
}

bool TPulseMixerSystem::Connected() const {
  return FImpl->Ready;
}

std::vector<std::string> TPulseMixerSystem::WaveDeviceNames(EMixerObjectType aType) {
  std::vector<std::string> out;
  for (const auto& d : FImpl->Devices)
    if (d.IsSink == (aType == MIXER_OBJECTF_WAVEOUT)) out.push_back(d.Description);
  return out;
}

int TPulseMixerSystem::MixerCount() {
  return static_cast<int>(FImpl->Devices.size());
}

bool TPulseMixerSystem::OpenMixer(int aMixerId, std::string& aName, uint32_t& aDestinations) {
  const auto* d = FImpl->Device(aMixerId);
  if (!d) return false;
  aName = d->Description;
  aDestinations = 1;
  return true;
}

bool TPulseMixerSystem::GetDestination(int aMixerId, uint32_t aDest, TMixerLine& aLine) {
  const auto* d = FImpl->Device(aMixerId);
  if (!d || aDest != 0) return false;
  aLine.LineID = ControlId(aMixerId, 0);
  aLine.ComponentType =
      d->IsSink ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  // A line has at least one channel, even if the device reported none.
  aLine.Channels = d->Channels == 0 ? 1 : d->Channels;
  aLine.Connections = 0;
  aLine.Name = d->Description;
  return true;
}

// Fits the zero Connections that GetDestination reports: no line has sources.
bool TPulseMixerSystem::GetSource(int, uint32_t, uint32_t, TMixerLine&) {
  return false;
}

bool TPulseMixerSystem::GetLineControls(int aMixerId, uint32_t aLineID,
                                        std::vector<TMixerControl>& aControls) {
  if (!FImpl->Device(aMixerId) || aLineID != ControlId(aMixerId, 0)) return false;
  aControls = {
      {ControlId(aMixerId, kVolumeOf), MIXERCONTROL_CONTROLTYPE_VOLUME, 0, "Volume"},
      {ControlId(aMixerId, kMuteOf), MIXERCONTROL_CONTROLTYPE_MUTE, MIXERCONTROL_CONTROLF_UNIFORM,
       "Mute"},
  };
  return true;
}

bool TPulseMixerSystem::GetControlValues(int aMixerId, const TMixerControl& aControl,
                                         uint32_t aChannels, std::vector<uint32_t>& aValues) {
  const auto* d = FImpl->Device(aMixerId);
  if (!d) return false;
  const TDevState st = FImpl->State(*d);
  if (!st.Found) return false;
  if (aControl.ControlID == ControlId(aMixerId, kMuteOf)) {
    // The server keeps one mute flag per device, so it is repeated for each channel asked for, and
    // given once when aChannels is 0.
    aValues.assign(aChannels == 0 ? 1 : aChannels, st.Mute ? 1u : 0u);
    return true;
  }
  if (aControl.ControlID != ControlId(aMixerId, kVolumeOf) || st.Volume.channels == 0) return false;
  aValues.clear();
  // Channels beyond the device's own repeat its last one: a mono device asked for two gives the
  // same value twice.
  for (uint32_t c = 0; c < aChannels; ++c)
    aValues.push_back(
        ToMixerVolume(st.Volume.values[std::min<uint32_t>(c, st.Volume.channels - 1)]));
  return true;
}

bool TPulseMixerSystem::SetControlValues(int aMixerId, const TMixerControl& aControl, uint32_t,
                                         const std::vector<uint32_t>& aValues) {
  const auto* d = FImpl->Device(aMixerId);
  if (!d || !FImpl->Ready || aValues.empty()) return false;
  bool ok = false;
  if (aControl.ControlID == ControlId(aMixerId, kMuteOf)) {
    // Mute is uniform, so the first value decides for the whole device.
    const int mute = aValues[0] != 0;
    FImpl->Wait(
        d->IsSink
            ? pa_context_set_sink_mute_by_index(FImpl->Ctx, d->Index, mute, &TImpl::Acked, &ok)
            : pa_context_set_source_mute_by_index(FImpl->Ctx, d->Index, mute, &TImpl::Acked, &ok));
    return ok;
  }
  if (aControl.ControlID != ControlId(aMixerId, kVolumeOf)) return false;
  // The device's own channel count; channels beyond the values given take
  // the last value.
  const TDevState st = FImpl->State(*d);
  if (!st.Found || st.Volume.channels == 0) return false;
  // Starting from the current volume keeps the channel count that the device expects. With two
  // values and six channels, channel 0 takes the first and channels 1 to 5 the second.
  pa_cvolume v = st.Volume;
  for (uint8_t c = 0; c < v.channels; ++c)
    v.values[c] = ToPulseVolume(aValues[std::min<size_t>(c, aValues.size() - 1)]);
  FImpl->Wait(
      d->IsSink
          ? pa_context_set_sink_volume_by_index(FImpl->Ctx, d->Index, &v, &TImpl::Acked, &ok)
          : pa_context_set_source_volume_by_index(FImpl->Ctx, d->Index, &v, &TImpl::Acked, &ok));
  // False after a time-out does not prove that the volume is unchanged, since cancelling drops
  // only the answer, not the request.
  return ok;
}

bool TPulseMixerSystem::GetListTexts(int, const TMixerControl&, uint32_t,
                                     std::vector<TMixerListText>&) {
  return false;
}

}  // namespace talk::meet
