// The device mixer's system on PulseAudio: every sink is a playback mixer
// and every source (monitors of sinks excepted) a recording mixer, each with
// one destination line (speakers or recording) holding a volume and a mute
// control. The wave devices and the mixers are the same devices, so each
// device's description is its product name on both sides.
//
// The devices are taken once, when the system is made (a new system sees new
// devices); volumes and mutes are read from and written to the server on
// each call. PulseAudio's volumes run from 0 to 65,536 (100 %) and beyond;
// they are shown as 0 to 65,535, with anything above 100 % as 65,535.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "meeting/devices/mixer.h"

namespace talk::meet {

class TPulseMixerSystem final : public IMixerSystem {
 public:
  // Connects to the default server ($PULSE_SERVER or the user's), waiting at
  // most aTimeoutMs for each answer. Without a server the system has no
  // devices.
  explicit TPulseMixerSystem(int aTimeoutMs = 5000);
  ~TPulseMixerSystem() override;
  TPulseMixerSystem(const TPulseMixerSystem&) = delete;
  TPulseMixerSystem& operator=(const TPulseMixerSystem&) = delete;

  bool Connected() const;

  std::vector<std::string> WaveDeviceNames(EMixerObjectType aType) override;
  int MixerCount() override;
  bool OpenMixer(int aMixerId, std::string& aName, uint32_t& aDestinations) override;
  bool GetDestination(int aMixerId, uint32_t aDest, TMixerLine& aLine) override;
  bool GetSource(int aMixerId, uint32_t aDest, uint32_t aSource, TMixerLine& aLine) override;
  bool GetLineControls(int aMixerId, uint32_t aLineID,
                       std::vector<TMixerControl>& aControls) override;
  bool GetControlValues(int aMixerId, const TMixerControl& aControl, uint32_t aChannels,
                        std::vector<uint32_t>& aValues) override;
  bool SetControlValues(int aMixerId, const TMixerControl& aControl, uint32_t aChannels,
                        const std::vector<uint32_t>& aValues) override;
  bool GetListTexts(int aMixerId, const TMixerControl& aControl, uint32_t aChannels,
                    std::vector<TMixerListText>& aTexts) override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace talk::meet
