// The volume frame: picks the recording or the playback device, sets its
// volume and mute through the device mixer, and remembers the choice in
// "mmdev.ini" (the room manager reads the microphone from there at the next
// join). The meeting window embeds one for the microphone.
//
// Main thread only.
#pragma once

#include <QFrame>
#include <functional>
#include <memory>
#include <string>

#include "meeting/devices/mixer.h"
#include "meeting/room/room_media.h"  // EVolControlType

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace talk::meet {

enum EVolFrameType { volFrmSpk, volFrmMic, volFrmMax };

// Makes the mixer system a device list is built on (PulseAudio by default).
using TMixerSystemFactory = std::function<std::unique_ptr<IMixerSystem>()>;

class TVolFrame : public QFrame {
 public:
  explicit TVolFrame(QWidget* aOwner, TMixerSystemFactory aSystems = {});
  ~TVolFrame() override;

  // The folder of "mmdev.ini"; set before Init.
  void setFilePath(const std::string& aFolder) { FSetFilePath = aFolder; }
  // Loads the last choice, then builds the device list (which stores the
  // choice again).
  void Init(EVolFrameType aVolFrmType);
  // Builds the device list again (a new list sees new devices).
  void Reset() { InitDevice(); }

  const std::string& MixerName() const { return FMixerName; }
  void SetMixerName(const std::string& aName);
  const TControlDeviceObj& CurSelObj() const { return FCurSelObj; }

  QLabel* lbSelect = nullptr;
  QLabel* lbVolume = nullptr;
  QLabel* lbMute = nullptr;
  QComboBox* cboDevList = nullptr;
  QCheckBox* chkMute = nullptr;
  QSlider* trVol = nullptr;

 private:
  void LoadLastSetting();
  void InitDevice();
  void ChangeDevIndex();
  void ReadVolume();
  void WriteVolume();
  const TControlDeviceObj* SelectedDevice() const;
  void cboDevListChange(int aIndex);
  void trVolChange(int aValue);
  void chkMuteChange();

  TMixerSystemFactory FSystems;
  EVolControlType FVolType = volctlMic;
  EVolFrameType FVolFrmType = volFrmMic;
  std::string FMixerName;
  TControlDeviceObj FCurSelObj;
  std::string FSetFilePath;
  // The list lives on its system; the box's entries point into the list.
  std::unique_ptr<IMixerSystem> FSystem;
  std::unique_ptr<TWaveDevList> FWaveList;
  TWaveDevList::TDevStrings FDevStrings;
  // Set while the frame itself moves the controls, so that showing a volume
  // never writes one.
  bool FShowing = false;
};

}  // namespace talk::meet
