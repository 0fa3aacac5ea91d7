// An in-memory mixer system for the device mixer's tests: mixers with
// destinations, sources and controls, each control keeping its values.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "meeting/devices/mixer.h"

namespace talk::meet::testing {

// Tests fill the public tables directly, and the overrides answer from them by index or id. Lines
// form a tree from mixer to destination to source, while values and selector texts sit in maps
// keyed by mixer index and ControlID, so a control in the tree has no readable value until one is
// stored. Writes are logged and then stored, so later reads see them. Mixer, destination and
// source indexes are not range-checked.
struct FakeLine {
  TMixerLine Line;
  std::vector<TMixerControl> Controls;
  std::vector<FakeLine> Sources;
  // Fails GetDestination or GetSource for this line; GetLineControls ignores it and still finds
  // the line by LineID.
  bool Unreadable = false;
};

struct FakeMixerDev {
  std::string Name;
  std::vector<FakeLine> Dests;
  // When false, OpenMixer fails but MixerCount still includes the mixer, so the ids after it do
  // not shift.
  bool Opens = true;
};

class FakeMixerSystem : public IMixerSystem {
 public:
  std::vector<std::string> WaveOut, WaveIn;
  std::vector<FakeMixerDev> Mixers;
  // Values by (mixer, control id); selector texts by (mixer, control id).
  std::map<std::pair<int, uint32_t>, std::vector<uint32_t>> Values;
  std::map<std::pair<int, uint32_t>, std::vector<TMixerListText>> Texts;
  // One entry per SetControlValues call, in call order: values 10 and 20 written to vol3 on two
  // channels give "vol3[2]=10,20".
  std::vector<std::string> Writes;

  std::vector<std::string> WaveDeviceNames(EMixerObjectType aType) override {
    return aType == MIXER_OBJECTF_WAVEOUT ? WaveOut : WaveIn;
  }
  int MixerCount() override { return static_cast<int>(Mixers.size()); }
  bool OpenMixer(int aId, std::string& aName, uint32_t& aDests) override {
    if (!Mixers[size_t(aId)].Opens) return false;
    aName = Mixers[size_t(aId)].Name;
    aDests = static_cast<uint32_t>(Mixers[size_t(aId)].Dests.size());
    return true;
  }
  bool GetDestination(int aId, uint32_t aDest, TMixerLine& aLine) override {
    const FakeLine& d = Mixers[size_t(aId)].Dests[aDest];
    if (d.Unreadable) return false;
    aLine = d.Line;
    // Replaces any count set in Line, and includes unreadable sources.
    aLine.Connections = static_cast<uint32_t>(d.Sources.size());
    return true;
  }
  bool GetSource(int aId, uint32_t aDest, uint32_t aSrc, TMixerLine& aLine) override {
    const FakeLine& s = Mixers[size_t(aId)].Dests[aDest].Sources[aSrc];
    if (s.Unreadable) return false;
    aLine = s.Line;
    return true;
  }
  bool GetLineControls(int aId, uint32_t aLineID, std::vector<TMixerControl>& aOut) override {
    for (const FakeLine& d : Mixers[size_t(aId)].Dests) {
      // The first match wins, a destination before its own sources, so a LineID repeated within a
      // mixer hides the later line. An empty control list still returns true.
      if (d.Line.LineID == aLineID) return aOut = d.Controls, true;
      for (const FakeLine& s : d.Sources)
        if (s.Line.LineID == aLineID) return aOut = s.Controls, true;
    }
    return false;
  }
  bool GetControlValues(int aId, const TMixerControl& c, uint32_t aCh,
                        std::vector<uint32_t>& aOut) override {
    auto it = Values.find({aId, c.ControlID});
    if (it == Values.end()) return false;
    aOut = it->second;
    // A selector holds a value per item (its list texts) and channel.
    const auto texts = Texts.find({aId, c.ControlID});
    const size_t items = (c.Flags & MIXERCONTROL_CONTROLF_MULTIPLE) && texts != Texts.end()
                             ? std::max<size_t>(1, texts->second.size())
                             : 1;
    // Cuts or zero-pads the copy, not the stored values: a selector with three texts read on two
    // channels gives six values, and a volume holding only 50 gives 50, 0.
    aOut.resize(aCh * items);
    return true;
  }
  bool SetControlValues(int aId, const TMixerControl& c, uint32_t aCh,
                        const std::vector<uint32_t>& aValues) override {
    std::string w = c.Name + "[" + std::to_string(aCh) + "]=";
    for (size_t i = 0; i < aValues.size(); ++i) w += (i ? "," : "") + std::to_string(aValues[i]);
    Writes.push_back(w);
    // Kept at the length given, and creates the entry if the control had none.
    Values[{aId, c.ControlID}] = aValues;
    return true;
  }
  bool GetListTexts(int aId, const TMixerControl& c, uint32_t,
                    std::vector<TMixerListText>& aOut) override {
    auto it = Texts.find({aId, c.ControlID});
    if (it == Texts.end()) return false;
    aOut = it->second;
    return true;
  }
};

// Controls, with the ids the tests use.
inline TMixerControl Volume(uint32_t aId, uint32_t aFlags = 0) {
  return {aId, MIXERCONTROL_CONTROLTYPE_VOLUME, aFlags, "vol" + std::to_string(aId)};
}
inline TMixerControl Mute(uint32_t aId, uint32_t aFlags = MIXERCONTROL_CONTROLF_UNIFORM) {
  return {aId, MIXERCONTROL_CONTROLTYPE_MUTE, aFlags, "mute" + std::to_string(aId)};
}
inline TMixerControl Boost(uint32_t aId) {
  return {aId, MIXERCONTROL_CONTROLTYPE_ONOFF, MIXERCONTROL_CONTROLF_UNIFORM,
          "boost" + std::to_string(aId)};
}
// A selector's items are its list texts (FakeMixerSystem::Texts).
inline TMixerControl Selector(uint32_t aId) {
  // The MULTIPLE flag makes GetControlValues count the texts; with none stored, it returns one
  // value per channel.
  return {aId, MIXERCONTROL_CONTROLTYPE_MUX,
          MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE,
          "mux" + std::to_string(aId)};
}

}  // namespace talk::meet::testing
