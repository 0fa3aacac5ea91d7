/*
 * Takes a snapshot of the mixers' lines and controls at construction, then reads and writes the
 * control values live through IMixerSystem. TWaveDevList pairs wave devices with mixers by product
 * name and holds a TAudioMixer for each match that has a fitting destination. The device records
 * it hands out carry positions: _mixerIndex into FMixers, then _destIdx and _connIdx into that
 * mixer's vectors. A volume request follows those positions from list to mixer to line, and a
 * record is meaningful only against a list built from the same devices.
 */
#include "meeting/devices/mixer.h"

#include <algorithm>
#include <cmath>

#include "foundation/text/utf16.h"

namespace talk::meet {
namespace {

// Both sides of a name comparison go through this cut, so a name already shortened to 31
// characters still matches its longer form.
std::string ProductName(const std::string& aName) {
  return vorel::Utf16Left(aName, CST_MIXER_NAME_CHARS);
}

// A control with several items per channel has values that are not simply left and right, so the
// volume and mute loops pass over it.
bool Skipped(const TMixerControl& c) {
  return (c.Flags & MIXERCONTROL_CONTROLF_MULTIPLE) != 0;
}
bool Disabled(const TMixerControl& c) {
  return (c.Flags & MIXERCONTROL_CONTROLF_DISABLED) != 0;
}

}  // namespace

void TMixerControls::Read(IMixerSystem& aSys, int aMixerId, uint32_t aLineID) {
  FItems.clear();
  // Cleared again on failure, because the call may have filled part of the list.
  if (!aSys.GetLineControls(aMixerId, aLineID, FItems)) FItems.clear();
}

// Gives a position in this line's control list, not a ControlID.
int TMixerControls::GetVolumeControlIndex() const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].ControlType == MIXERCONTROL_CONTROLTYPE_VOLUME) return static_cast<int>(i);
  return -1;
}

TAudioMixer::TAudioMixer(IMixerSystem& aSys, EMixerObjectType aObjectType, int aMixerId)
    : FSys(aSys), FObjectType(aObjectType) {
  // On this return or the next one FMixerId stays -1 and there are no destinations, so GetVolume
  // and SetVolume report false for every index.
  if (aMixerId < 0 || aMixerId >= FSys.MixerCount()) return;
  uint32_t destinations = 0;
  std::string name;
  if (!FSys.OpenMixer(aMixerId, name, destinations)) return;
  FMixerId = aMixerId;
  FMixerName = ProductName(name);
  for (uint32_t d = 0; d < destinations; ++d) {
    TMixerDestination dest;
    if (!FSys.GetDestination(FMixerId, d, dest.FData)) continue;
    const uint32_t type = dest.FData.ComponentType;
    const bool fits = FObjectType == MIXER_OBJECTF_WAVEOUT
                          ? type == MIXERLINE_COMPONENTTYPE_DST_DIGITAL ||
                                type == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS
                          : type == MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    // Left-out destinations close the gap: if the system has speakers at 0 and recording at 1, a
    // recording mixer holds the recording line at position 0. Sources that cannot be read shift
    // later ones in the same way.
    if (!fits) continue;
    dest.Controls.Read(FSys, FMixerId, dest.FData.LineID);
    for (uint32_t s = 0; s < dest.FData.Connections; ++s) {
      TMixerConnection conn;
      if (!FSys.GetSource(FMixerId, d, s, conn.FData)) continue;
      conn.Controls.Read(FSys, FMixerId, conn.FData.LineID);
      dest.Connections.push_back(std::move(conn));
    }
    FDestinations.push_back(std::move(dest));
  }
}

// Gives the number of values per item. It is at least 1, even for a line reporting no channels,
// which keeps the value vectors non-empty and the selector loop's start and step valid.
uint32_t TAudioMixer::ChannelsOf(const TMixerControl& aControl, const TMixerLine& aLine) const {
  if (aControl.Flags & MIXERCONTROL_CONTROLF_UNIFORM) return 1;
  return aLine.Channels == 0 ? 1 : aLine.Channels;
}

// The pointer refers into aDest and lasts only as long as its control list does.
const TMixerControl* TAudioMixer::FindSelector(const TMixerDestination& aDest) const {
  for (size_t i = 0; i < aDest.Controls.GetCount(); ++i)
    if (aDest.Controls.GetControl(i).ControlType == MIXERCONTROL_CONTROLTYPE_MUX)
      return &aDest.Controls.GetControl(i);
  return nullptr;
}

// The result is reset first, so a line without a volume or mute control reports -1 and disabled
// for it and the call still returns true.
bool TAudioMixer::GetVolume(int aDest, int aConn, TMixerVolume& aOut) {
  aOut = TMixerVolume{};
  if (aDest < 0 || static_cast<size_t>(aDest) >= FDestinations.size()) return false;
  const TMixerDestination& dest = FDestinations[static_cast<size_t>(aDest)];
  if (aConn >= static_cast<int>(dest.Connections.size())) return false;
  const TMixerLine& line =
      aConn < 0 ? dest.FData : dest.Connections[static_cast<size_t>(aConn)].FData;
  const TMixerControls& controls =
      aConn < 0 ? dest.Controls : dest.Connections[static_cast<size_t>(aConn)].Controls;

  // A selector belongs to the destination, so its channel count comes from the destination line,
  // while the item is found by the source's LineID. If reading it fails or no item matches, the
  // source's own mute control is used below.
  if (aConn >= 0) {
    if (const TMixerControl* mux = FindSelector(dest)) {
      const uint32_t ch = ChannelsOf(*mux, dest.FData);
      std::vector<uint32_t> values;
      std::vector<TMixerListText> texts;
      if (FSys.GetControlValues(FMixerId, *mux, ch, values) &&
          FSys.GetListTexts(FMixerId, *mux, ch, texts)) {
        const size_t n = std::min(values.size(), texts.size());
        // Values lie channel by channel within each item, so this visits the last channel of every
        // item: with 2 channels, indexes 1, 3, 5.
        for (size_t i = ch - 1; i < n; i += ch) {
          if (texts[i].Param1 != line.LineID) continue;
          aOut.Mute = values[i] != 0 ? 1 : 0;
          aOut.MuteDisabled = Disabled(*mux);
          aOut.MuteIsSelect = true;
          break;
        }
      }
    }
  }

  // A state taken from the selector counts as the mute, so the source's own mute control cannot
  // overwrite it.
  bool haveVolume = false, haveMute = aOut.MuteIsSelect;
  for (size_t i = 0; i < controls.GetCount() && !(haveVolume && haveMute); ++i) {
    const TMixerControl& c = controls.GetControl(i);
    if (Skipped(c)) continue;
    const uint32_t ch = ChannelsOf(c, line);
    std::vector<uint32_t> values;
    if (c.ControlType == MIXERCONTROL_CONTROLTYPE_VOLUME && !haveVolume) {
      // A failed read leaves haveVolume false, which lets a later volume control of the line
      // supply the value.
      if (!FSys.GetControlValues(FMixerId, c, ch, values) || values.empty()) continue;
      haveVolume = true;
      aOut.Left = static_cast<int32_t>(values[0]);
      aOut.Stereo = ch >= 2 && values.size() >= 2;
      // A single-channel line repeats its value on the right, so callers can use both sides
      // without checking Stereo.
      aOut.Right = aOut.Stereo ? static_cast<int32_t>(values[1]) : aOut.Left;
      aOut.VolDisabled = Disabled(c);
    } else if (c.ControlType == MIXERCONTROL_CONTROLTYPE_MUTE && !haveMute) {
      if (!FSys.GetControlValues(FMixerId, c, ch, values) || values.empty()) continue;
      haveMute = true;
      aOut.Mute = values[0] != 0 ? 1 : 0;
      aOut.MuteDisabled = Disabled(c);
    }
  }
  return true;
}

// The return value speaks only for the destination; the results of the individual writes are not
// part of it.
bool TAudioMixer::SetVolume(int aDest, int aConn, int32_t aMute, int32_t aRight, int32_t aLeft) {
  if (aDest < 0 || static_cast<size_t>(aDest) >= FDestinations.size()) return false;
  const TMixerDestination& dest = FDestinations[static_cast<size_t>(aDest)];
  if (aConn >= static_cast<int>(dest.Connections.size())) return true;
  const TMixerLine& line =
      aConn < 0 ? dest.FData : dest.Connections[static_cast<size_t>(aConn)].FData;
  const TMixerControls& controls =
      aConn < 0 ? dest.Controls : dest.Connections[static_cast<size_t>(aConn)].Controls;

  // For a source behind a selector aMute means selected: 1 turns its item on and the others off.
  if (aConn >= 0 && aMute != -1) {
    if (const TMixerControl* mux = FindSelector(dest)) {
      const uint32_t ch = ChannelsOf(*mux, dest.FData);
      std::vector<TMixerListText> texts;
      if (FSys.GetListTexts(FMixerId, *mux, ch, texts)) {
        // One choice: every item off but the source's.
        std::vector<uint32_t> values(texts.size(), 0);
        for (size_t i = 0; i < texts.size(); ++i)
          if (texts[i].Param1 == line.LineID) values[i] = static_cast<uint32_t>(aMute);
        FSys.SetControlValues(FMixerId, *mux, ch, values);
      }
      // Done even when the item texts could not be read, so the mute control of a source behind a
      // selector is never written.
      aMute = -1;
    }
  }

  // With aLeft -1 the volume counts as done from the start, and aRight is ignored.
  bool volumeDone = aLeft == -1;
  for (size_t i = 0; i < controls.GetCount() && !(volumeDone && aMute == -1); ++i) {
    const TMixerControl& c = controls.GetControl(i);
    if (Skipped(c)) continue;
    const uint32_t ch = ChannelsOf(c, line);
    if (c.ControlType == MIXERCONTROL_CONTROLTYPE_VOLUME && !volumeDone) {
      // Set before the write, so only the first volume control is tried, whatever the outcome.
      volumeDone = true;
      std::vector<uint32_t> values(ch, static_cast<uint32_t>(aLeft));
      // Channels beyond the second keep the left value: left 100 and right 200 on four channels
      // writes 100, 200, 100, 100.
      if (ch >= 2) values[1] = static_cast<uint32_t>(aRight == -1 ? aLeft : aRight);
      FSys.SetControlValues(FMixerId, c, ch, values);
    } else if (c.ControlType == MIXERCONTROL_CONTROLTYPE_MUTE && aMute != -1) {
      FSys.SetControlValues(FMixerId, c, ch,
                            std::vector<uint32_t>(ch, static_cast<uint32_t>(aMute)));
      // -1 now means nothing left to do, which limits the write to the first mute control and lets
      // the loop end.
      aMute = -1;
    }
  }
  return true;
}

bool TAudioMixer::GetControlDevVolume(const TControlDeviceObj& aDev, TControlDeviceVolInfo& aInfo) {
  TMixerVolume v;
  if (!GetVolume(aDev._destIdx, aDev._connIdx, v)) return false;
  // Filled by position, so the order must match the fields of TControlDeviceVolInfo; two swapped
  // flags would still compile.
  aInfo = {v.Left, v.Right, v.Mute, v.Stereo, v.VolDisabled, v.MuteDisabled, v.MuteIsSelect};
  return true;
}

bool TAudioMixer::SetControlDevVolume(const TControlDeviceObj& aDev, int32_t aVolume, bool aMute) {
  return SetVolume(aDev._destIdx, aDev._connIdx, aMute ? 1 : 0, aVolume, aVolume);
}

bool TAudioMixer::SelectControlDevice(const TControlDeviceObj& aDev) {
  TMixerVolume v;
  if (!GetVolume(aDev._destIdx, aDev._connIdx, v)) return false;
  // Writing back the volume just read leaves the level as it was, and a volume of -1 is skipped by
  // SetVolume. A device without a selector needs no write and still reports true.
  if (v.MuteIsSelect) SetVolume(aDev._destIdx, aDev._connIdx, 1, v.Right, v.Left);
  return true;
}

void TAudioMixer::GetControlDevices(std::vector<std::unique_ptr<TControlDeviceObj>>& aList,
                                    int aMixerIndex) const {
  for (size_t d = 0; d < FDestinations.size(); ++d) {
    const TMixerDestination& dest = FDestinations[d];
    auto add = [&](int aConn, const std::string& aConnName, int aCtrl) {
      auto dev = std::make_unique<TControlDeviceObj>();
      dev->_mixerId = FMixerId;
      dev->_mixerIndex = aMixerIndex;
      dev->_mixerName = FMixerName;
      dev->_destIdx = static_cast<int32_t>(d);
      dev->_destComponentType = dest.FData.ComponentType;
      dev->_destName = dest.FData.Name;
      dev->_connIdx = aConn;
      dev->_connName = aConnName;
      dev->_ctrlIdx = aCtrl;
      aList.push_back(std::move(dev));
    };
    // A destination with its own volume control is listed as one device and hides its sources;
    // otherwise each microphone source with a volume control is listed.
    if (const int ctrl = dest.Controls.GetVolumeControlIndex(); ctrl >= 0) {
      add(-1, "", ctrl);
      continue;
    }
    for (size_t s = 0; s < dest.Connections.size(); ++s) {
      const TMixerConnection& conn = dest.Connections[s];
      if (conn.FData.ComponentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) continue;
      if (const int ctrl = conn.Controls.GetVolumeControlIndex(); ctrl >= 0)
        add(static_cast<int>(s), conn.FData.Name, ctrl);
    }
  }
}

TWaveDevList::TWaveDevList(IMixerSystem& aSys, EMixerObjectType aType) {
  const std::vector<std::string> waves = aSys.WaveDeviceNames(aType);
  const int mixers = aSys.MixerCount();
  for (const std::string& wave : waves) {
    const std::string product = ProductName(wave);
    for (int id = 0; id < mixers; ++id) {
      std::string name;
      uint32_t dests = 0;
      // Comparing names first avoids reading all the lines of a mixer that does not belong to this
      // wave device.
      if (!aSys.OpenMixer(id, name, dests) || ProductName(name) != product) continue;
      auto mixer = std::make_unique<TAudioMixer>(aSys, aType, id);
      if (!mixer->Destinations().empty()) FMixers.push_back(std::move(mixer));
    }
  }
}

void TWaveDevList::GetControlDevList(TDevStrings& aStrings) {
  // Frees the devices of the previous call, so pointers from an earlier fill must not be used
  // afterwards.
  FControlDevs.clear();
  for (size_t i = 0; i < FMixers.size(); ++i)
    FMixers[i]->GetControlDevices(FControlDevs, static_cast<int>(i));
  aStrings.clear();
  for (const auto& dev : FControlDevs) aStrings.emplace_back(dev->GetControlDevName(), dev.get());
}

// Returns null for an index outside the list, including the initial -1, and the three calls below
// turn that into false.
TAudioMixer* TWaveDevList::MixerOf(const TControlDeviceObj& aDev) const {
  if (aDev._mixerIndex < 0 || static_cast<size_t>(aDev._mixerIndex) >= FMixers.size())
    return nullptr;
  return FMixers[static_cast<size_t>(aDev._mixerIndex)].get();
}

bool TWaveDevList::SelectControlDevice(const TControlDeviceObj& aDev) {
  TAudioMixer* m = MixerOf(aDev);
  return m && m->SelectControlDevice(aDev);
}

bool TWaveDevList::GetControlDevVolume(const TControlDeviceObj& aDev,
                                       TControlDeviceVolInfo& aInfo) {
  TAudioMixer* m = MixerOf(aDev);
  return m && m->GetControlDevVolume(aDev, aInfo);
}

bool TWaveDevList::SetControlDevVolume(const TControlDeviceObj& aDev, int32_t aVolume, bool aMute) {
  TAudioMixer* m = MixerOf(aDev);
  return m && m->SetControlDevVolume(aDev, aVolume, aMute);
}

int VolumeToPercent(int32_t aVolume) {
  const long double percent = static_cast<long double>(aVolume) / 65535.0L * 100.0L;
  return static_cast<int>(std::round(percent / 10.0L)) * 10;
}

// The value is not clamped, so the caller keeps aPercent within 0 to 100; 100 gives 65,535.
int32_t PercentToVolume(int aPercent) {
  // nearbyint rounds halves to even in the default rounding mode; the
  // product is taken in long double (x87 extended), as the table needs.
  return static_cast<int32_t>(std::nearbyint(static_cast<long double>(aPercent) * 655.35L));
}

}  // namespace talk::meet
