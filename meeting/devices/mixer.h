// The device mixer: the recording and playback devices the meeting lets the
// user choose, their volume and mute (or, for a recording source behind a
// selector, whether it is the selected source), and the microphone boost.
//
// A pure model of a mixer system: mixers hold destination lines (speakers,
// recording), destinations hold source lines (microphone, ...), and lines
// hold controls (volume, mute, on/off, selector) with one value per channel
// (and per item for a selector). The system itself sits behind
// IMixerSystem: PulseAudio in the program (pulse_mixer.h), an in-memory one
// in tests.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "meeting/devices/dev_record.h"

namespace talk::meet {

// Which devices a list holds.
enum EMixerObjectType : uint32_t {
  MIXER_OBJECTF_WAVEOUT = 0x10000000,
  MIXER_OBJECTF_WAVEIN = 0x20000000,
};

inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_ONOFF = 0x20010001;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUX = 0x70010001;
inline constexpr uint32_t MIXERCONTROL_CONTROLF_UNIFORM = 1;
inline constexpr uint32_t MIXERCONTROL_CONTROLF_MULTIPLE = 2;
inline constexpr uint32_t MIXERCONTROL_CONTROLF_DISABLED = 0x80000000;

// Mixer and product names are compared and kept at this many characters.
inline constexpr size_t CST_MIXER_NAME_CHARS = 31;

struct TMixerLine {
  uint32_t LineID = 0;
  uint32_t ComponentType = 0;
  uint32_t Channels = 1;
  uint32_t Connections = 0;  // destinations: their source lines
  std::string Name;
};

struct TMixerControl {
  uint32_t ControlID = 0;
  uint32_t ControlType = 0;
  uint32_t Flags = 0;
  std::string Name;
};

// A selector item: the line it selects (Param1) and its name.
struct TMixerListText {
  uint32_t Param1 = 0;
  std::string Name;
};

class IMixerSystem {
 public:
  virtual ~IMixerSystem() = default;
  // The wave devices of one direction: their product names, in order.
  virtual std::vector<std::string> WaveDeviceNames(EMixerObjectType aType) = 0;
  virtual int MixerCount() = 0;
  // The mixer's product name and its number of destinations; false when it
  // cannot be opened.
  virtual bool OpenMixer(int aMixerId, std::string& aName, uint32_t& aDestinations) = 0;
  virtual bool GetDestination(int aMixerId, uint32_t aDest, TMixerLine& aLine) = 0;
  virtual bool GetSource(int aMixerId, uint32_t aDest, uint32_t aSource, TMixerLine& aLine) = 0;
  virtual bool GetLineControls(int aMixerId, uint32_t aLineID,
                               std::vector<TMixerControl>& aControls) = 0;
  // aChannels × items values (items 1 except for a selector), channel
  // fastest; volumes 0 to 65,535, switches 0 or 1.
  virtual bool GetControlValues(int aMixerId, const TMixerControl& aControl, uint32_t aChannels,
                                std::vector<uint32_t>& aValues) = 0;
  virtual bool SetControlValues(int aMixerId, const TMixerControl& aControl, uint32_t aChannels,
                                const std::vector<uint32_t>& aValues) = 0;
  virtual bool GetListTexts(int aMixerId, const TMixerControl& aControl, uint32_t aChannels,
                            std::vector<TMixerListText>& aTexts) = 0;
};

// The controls of one line, read at once.
class TMixerControls {
 public:
  void Read(IMixerSystem& aSys, int aMixerId, uint32_t aLineID);
  const TMixerControl& GetControl(size_t aIndex) const { return FItems[aIndex]; }
  size_t GetCount() const { return FItems.size(); }
  // The first control of the volume type; -1 when none.
  int GetVolumeControlIndex() const;

 private:
  std::vector<TMixerControl> FItems;
};

struct TMixerConnection {
  TMixerLine FData;
  TMixerControls Controls;
};

struct TMixerDestination {
  TMixerLine FData;
  TMixerControls Controls;
  // The sources that could be read, in order.
  std::vector<TMixerConnection> Connections;
};

// What GetVolume reports.
struct TMixerVolume {
  int32_t Left = -1, Right = -1, Mute = -1;
  bool Stereo = false, VolDisabled = true, MuteDisabled = true, MuteIsSelect = false;
};

struct TControlDeviceVolInfo {
  int32_t LeftVol = -1, RightVol = -1, Mute = -1;
  bool Stereo = false, VolDisabled = true, MuteDisabled = true, MuteIsSelect = false;
};

class TAudioMixer {
 public:
  // Opens mixer aMixerId (ignored when outside the system's mixers) and reads
  // the destinations that fit aObjectType: digital and speaker destinations
  // for playback, recording destinations for recording.
  TAudioMixer(IMixerSystem& aSys, EMixerObjectType aObjectType, int aMixerId);

  int MixerId() const { return FMixerId; }
  const std::string& MixerName() const { return FMixerName; }
  const std::vector<TMixerDestination>& Destinations() const { return FDestinations; }

  // aConn -1: the destination line itself.
  bool GetVolume(int aDest, int aConn, TMixerVolume& aOut);
  // -1 for aMute or aLeft leaves that value alone; aRight -1 takes aLeft.
  // True whenever the destination exists.
  bool SetVolume(int aDest, int aConn, int32_t aMute, int32_t aRight, int32_t aLeft);

  bool GetControlDevVolume(const TControlDeviceObj& aDev, TControlDeviceVolInfo& aInfo);
  bool SetControlDevVolume(const TControlDeviceObj& aDev, int32_t aVolume, bool aMute);
  // Makes a source behind a selector the selected one, at its volume.
  bool SelectControlDevice(const TControlDeviceObj& aDev);
  // Appends this mixer's control devices (aMixerIndex: its list position).
  void GetControlDevices(std::vector<std::unique_ptr<TControlDeviceObj>>& aList,
                         int aMixerIndex) const;

 private:
  uint32_t ChannelsOf(const TMixerControl& aControl, const TMixerLine& aLine) const;
  const TMixerControl* FindSelector(const TMixerDestination& aDest) const;

  IMixerSystem& FSys;
  EMixerObjectType FObjectType;
  int FMixerId = -1;
  std::string FMixerName;
  std::vector<TMixerDestination> FDestinations;
};

// The mixers behind the wave devices of one direction, built once.
class TWaveDevList {
 public:
  using TDevStrings = std::vector<std::pair<std::string, const TControlDeviceObj*>>;

  TWaveDevList(IMixerSystem& aSys, EMixerObjectType aType);
  TWaveDevList(const TWaveDevList&) = delete;
  TWaveDevList& operator=(const TWaveDevList&) = delete;

  // Fills aStrings with every control device's display name and the device
  // (owned by the list: refill or empty aStrings before the list goes).
  void GetControlDevList(TDevStrings& aStrings);
  bool SelectControlDevice(const TControlDeviceObj& aDev);
  bool GetControlDevVolume(const TControlDeviceObj& aDev, TControlDeviceVolInfo& aInfo);
  bool SetControlDevVolume(const TControlDeviceObj& aDev, int32_t aVolume, bool aMute);

 protected:
  TAudioMixer* MixerOf(const TControlDeviceObj& aDev) const;
  std::vector<std::unique_ptr<TAudioMixer>> FMixers;

 private:
  std::vector<std::unique_ptr<TControlDeviceObj>> FControlDevs;
};

class TWaveOutList final : public TWaveDevList {
 public:
  explicit TWaveOutList(IMixerSystem& aSys) : TWaveDevList(aSys, MIXER_OBJECTF_WAVEOUT) {}
};

class TWaveInList final : public TWaveDevList {
 public:
  explicit TWaveInList(IMixerSystem& aSys) : TWaveDevList(aSys, MIXER_OBJECTF_WAVEIN) {}
};

// The volume frame's scale: a mixer volume (0 to 65,535) as the track bar's
// percentage, rounded to the nearest multiple of 10 (halves away from zero),
// and a track-bar value as the volume written, Round(value × 655.35) in
// extended precision with halves to even (30 writes 19,660, 50 writes
// 32,767).
int VolumeToPercent(int32_t aVolume);
int32_t PercentToVolume(int aPercent);

}  // namespace talk::meet
