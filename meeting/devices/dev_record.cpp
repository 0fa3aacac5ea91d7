/*
 * Keeps one chosen mixer device per ini section, using one section for recording and one for
 * playback. Loading takes the section from the caller's device type, while storing derives it from
 * the record's own destination component type. Both build the file's path with MMDevIniPath.
 */
#include "meeting/devices/dev_record.h"

#include "foundation/text/ini_file.h"

namespace talk::meet {

// Indexed directly by EMixerControlDevType, so the order here must follow the enum.
const char* const CST_MIXER_CTRL_DEV_TYPE[mixdevMaxCount] = {"", "MIC", "SPK"};

std::string MMDevIniPath(const std::string& aFolder) {
  // An empty folder gives the bare file name, which resolves against the working directory.
  if (aFolder.empty()) return CST_MMDEV_INI_FILE;
  return aFolder.back() == '/' ? aFolder + CST_MMDEV_INI_FILE : aFolder + "/" + CST_MMDEV_INI_FILE;
}

std::string TControlDeviceObj::GetControlDevName() const {
  switch (_destComponentType) {
    case MIXERLINE_COMPONENTTYPE_DST_DIGITAL:
    case MIXERLINE_COMPONENTTYPE_DST_SPEAKERS:
    case MIXERLINE_COMPONENTTYPE_DST_WAVEIN:
      return _mixerName;
    default:
      return {};
  }
}

void TControlDeviceObj::loadFromFile(const std::string& aFolder, EMixerControlDevType aType) {
  // Resetting before the type check means a rejected type leaves the initial values, not those of
  // an earlier load.
  Init();
  if (aType == mixdevUnknown || aType >= mixdevMaxCount) return;
  const vorel::TMemIniFile ini(MMDevIniPath(aFolder), 0600);
  const char* s = CST_MIXER_CTRL_DEV_TYPE[aType];
  _mixerId = ini.ReadInteger(s, "mixerId", -1);
  _mixerIndex = ini.ReadInteger(s, "mixerIndex", -1);
  _mixerName = ini.ReadString(s, "mixerName", "");
  _destIdx = ini.ReadInteger(s, "destIdx", -1);
  // Written as a signed decimal of the unsigned value by some writers;
  // read wide and keep the low 32 bits.
  _destComponentType = static_cast<uint32_t>(ini.ReadInt64(s, "destComponentType", 0));
  _destName = ini.ReadString(s, "destName", "");
  _connIdx = ini.ReadInteger(s, "connIdx", -1);
  _connName = ini.ReadString(s, "connName", "");
  _ctrlIdx = ini.ReadInteger(s, "ctrlIdx", -1);
}

void TControlDeviceObj::storeToFile(const std::string& aFolder) const {
  const char* s = nullptr;
  if (_destComponentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS) {
    s = CST_MIXER_CTRL_DEV_TYPE[mixdevSpk];
  } else if (_destComponentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN) {
    s = CST_MIXER_CTRL_DEV_TYPE[mixdevMic];
  } else {
    // Digital destinations end here too, and the file is not opened.
    return;
  }
  vorel::TMemIniFile ini(MMDevIniPath(aFolder), 0600);
  ini.WriteInteger(s, "mixerId", _mixerId);
  ini.WriteInteger(s, "mixerIndex", _mixerIndex);
  ini.WriteString(s, "mixerName", _mixerName);
  ini.WriteInteger(s, "destIdx", _destIdx);
  // Widened from uint32_t, so a value with the top bit set is written as a positive number.
  ini.WriteInt64(s, "destComponentType", _destComponentType);
  ini.WriteString(s, "destName", _destName);
  ini.WriteInteger(s, "connIdx", _connIdx);
  ini.WriteString(s, "connName", _connName);
  ini.WriteInteger(s, "ctrlIdx", _ctrlIdx);
  ini.UpdateFile();
}

}  // namespace talk::meet
