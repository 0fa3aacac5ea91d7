// The stored choice of a meeting audio device: one control device of the
// device mixer (a mixer's destination line, or one of its microphone
// sources) as kept in "mmdev.ini" in the meeting folder, section "MIC" for
// the recording device and "SPK" for the playback device.
//
// Main thread only (the volume frame writes it, the room manager reads it
// when a meeting is joined).
#pragma once

#include <cstdint>
#include <string>

namespace talk::meet {

inline constexpr const char* CST_MMDEV_INI_FILE = "mmdev.ini";

enum EMixerControlDevType : uint8_t { mixdevUnknown, mixdevMic, mixdevSpk, mixdevMaxCount };
// The file's section for each type: "", "MIC", "SPK".
extern const char* const CST_MIXER_CTRL_DEV_TYPE[mixdevMaxCount];

// Destination component types that decide the display name and section.
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_DIGITAL = 1;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;

class TControlDeviceObj {
 public:
  int32_t _mixerId = -1;
  int32_t _mixerIndex = -1;
  std::string _mixerName;
  int32_t _destIdx = -1;
  uint32_t _destComponentType = 0;
  std::string _destName;
  int32_t _connIdx = -1;  // -1: the destination itself
  std::string _connName;
  int32_t _ctrlIdx = -1;

  void Init() { *this = TControlDeviceObj{}; }
  void Assign(const TControlDeviceObj& aOther) { *this = aOther; }
  // The name shown in the device lists: the mixer name for speaker,
  // digital and recording destinations (a recording source is shown by its
  // mixer's name too), empty for any other destination.
  std::string GetControlDevName() const;
  bool IsEqualControlDevName(const TControlDeviceObj& aOther) const {
    return GetControlDevName() == aOther.GetControlDevName();
  }
  // aFolder holds "mmdev.ini" (with or without a trailing "/"). Loading
  // takes the section of aType, with the initial values for anything
  // missing (or no file). Storing writes "SPK" for a speaker destination
  // and "MIC" for a recording destination, all nine keys, and leaves other
  // sections as they are; other destinations are not stored. Throws
  // vorel::EIniFileException when the file cannot be written.
  void loadFromFile(const std::string& aFolder, EMixerControlDevType aType);
  void storeToFile(const std::string& aFolder) const;
};

// The file's path in a folder.
std::string MMDevIniPath(const std::string& aFolder);

}  // namespace talk::meet
