/*
 * Lets the user pick a speaker or microphone and set its volume and mute. Init must come first: it
 * fixes the kind of device, loads the stored choice and fills the box from the mixer. Picking a
 * device stores it and reads its volume into the controls; moving a control writes to the mixer
 * and reads the result back. FShowing keeps that reading from triggering another write. The box's
 * entries point into FWaveList, which is built on FSystem, so the three are released in that
 * order.
 */
#include "ui/meeting/vol_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include "foundation/runtime/logger.h"
#include "meeting/devices/pulse/pulse_mixer.h"

namespace talk::meet {
namespace {

constexpr int kStep = 10;  // the track bar moves in tens

}  // namespace

TVolFrame::TVolFrame(QWidget* aOwner, TMixerSystemFactory aSystems)
    : QFrame(aOwner), FSystems(std::move(aSystems)) {
  // Without a factory from the caller the frame works on PulseAudio.
  if (!FSystems) FSystems = [] { return std::make_unique<TPulseMixerSystem>(); };
  setFixedSize(359, 80);
  lbSelect = new QLabel(QStringLiteral("Select"), this);
  lbSelect->setGeometry(8, 10, 60, 22);
  cboDevList = new QComboBox(this);
  cboDevList->setObjectName(QStringLiteral("cboDevList"));
  cboDevList->setGeometry(72, 8, 279, 26);
  lbVolume = new QLabel(QStringLiteral("Volume"), this);
  lbVolume->setGeometry(8, 46, 60, 22);
  trVol = new QSlider(Qt::Horizontal, this);
  trVol->setObjectName(QStringLiteral("trVol"));
  trVol->setGeometry(72, 46, 190, 24);
  trVol->setRange(0, 100);
  trVol->setSingleStep(kStep);
  trVol->setPageStep(kStep);
  trVol->setTickInterval(kStep);
  trVol->setTickPosition(QSlider::TicksBelow);
  lbMute = new QLabel(QStringLiteral("Mute"), this);
  lbMute->setGeometry(276, 46, 40, 22);
  chkMute = new QCheckBox(this);
  chkMute->setObjectName(QStringLiteral("chkMute"));
  chkMute->setGeometry(320, 46, 24, 22);

  // Connected last, so the setup above reaches no handler.
  connect(cboDevList, &QComboBox::currentIndexChanged, this,
          [this](int i) { cboDevListChange(i); });
  connect(trVol, &QSlider::valueChanged, this, [this](int v) { trVolChange(v); });
  connect(chkMute, &QCheckBox::toggled, this, [this] { chkMuteChange(); });
}

TVolFrame::~TVolFrame() {
  // The box's entries point into the list: empty them first.
  FDevStrings.clear();
  FWaveList.reset();
  FSystem.reset();
}

void TVolFrame::Init(EVolFrameType aVolFrmType) {
  FVolFrmType = aVolFrmType;
  // Set before the two calls below, which both choose by it. Anything but volFrmSpk counts as a
  // microphone.
  FVolType = aVolFrmType == volFrmSpk ? volctlSpk : volctlMic;
  LoadLastSetting();
  InitDevice();
}

void TVolFrame::LoadLastSetting() {
  TControlDeviceObj last;
  try {
    last.loadFromFile(FSetFilePath, FVolType == volctlSpk ? mixdevSpk : mixdevMic);
  } catch (const std::exception& e) {
    // A failed load is only logged; if no device then matches, InitDevice takes the first one.
    vorel::AddLog(vorel::lolError, std::string("Volume frame: the stored device: ") + e.what());
  }
  FCurSelObj.Assign(last);
  FMixerName = last._mixerName;  // without the change event
}

void TVolFrame::InitDevice() {
  // Adding the first item makes it current and would signal that. ChangeDevIndex would then store
  // the first device over the user's choice before the search below has run.
  QSignalBlocker block(cboDevList);
  cboDevList->clear();
  FDevStrings.clear();
  FWaveList.reset();
  FSystem = FSystems();
  // The box stays empty and FWaveList null, which the other methods check for.
  if (!FSystem) return;
  if (FVolType == volctlSpk) {
    FWaveList = std::make_unique<TWaveOutList>(*FSystem);
  } else {
    FWaveList = std::make_unique<TWaveInList>(*FSystem);
  }
  FWaveList->GetControlDevList(FDevStrings);
  // Added in list order, so an index in the box is also an index into FDevStrings.
  for (const auto& [name, dev] : FDevStrings) cboDevList->addItem(QString::fromStdString(name));
  if (cboDevList->count() == 0) return;
  int index = 0;
  for (size_t i = 0; i < FDevStrings.size(); ++i) {
    if (FDevStrings[i].second->IsEqualControlDevName(FCurSelObj)) {
      index = static_cast<int>(i);
      break;
    }
  }
  cboDevList->setCurrentIndex(index);
  // Called directly, because the blocker holds back the signal of setCurrentIndex.
  ChangeDevIndex();
}

const TControlDeviceObj* TVolFrame::SelectedDevice() const {
  const int i = cboDevList->currentIndex();
  // An empty box has index -1, which gives null here.
  if (i < 0 || static_cast<size_t>(i) >= FDevStrings.size()) return nullptr;
  return FDevStrings[static_cast<size_t>(i)].second;
}

void TVolFrame::ChangeDevIndex() {
  const TControlDeviceObj* dev = SelectedDevice();
  if (!dev || !FWaveList) return;
  FWaveList->SelectControlDevice(*dev);
  FCurSelObj.Assign(*dev);
  SetMixerName(dev->_mixerName);
  ReadVolume();
  try {
    FCurSelObj.storeToFile(FSetFilePath);
  } catch (const std::exception& e) {
    // The choice still holds for this run; it is just not remembered.
    vorel::AddLog(vorel::lolError, std::string("Volume frame: storing the device: ") + e.what());
  }
}

void TVolFrame::cboDevListChange(int aIndex) {
  if (aIndex >= 0) ChangeDevIndex();
}

void TVolFrame::SetMixerName(const std::string& aName) {
  FMixerName = aName;
}

void TVolFrame::ReadVolume() {
  const TControlDeviceObj* dev = SelectedDevice();
  if (!dev || !FWaveList) return;
  TControlDeviceVolInfo info;
  // If the read fails, the controls keep what they show.
  if (!FWaveList->GetControlDevVolume(*dev, info)) return;
  // Showing what was read moves both controls; neither may write back.
  FShowing = true;
  // Qt runs the handlers inside these calls, so the flag covers them. A volume of 37 percent is
  // shown as 37, since trVolChange returns before it rounds.
  trVol->setValue(VolumeToPercent(info.LeftVol));
  chkMute->setChecked(info.Mute != 0);
  FShowing = false;
}

void TVolFrame::WriteVolume() {
  const TControlDeviceObj* dev = SelectedDevice();
  if (!dev || !FWaveList) return;
  FWaveList->SetControlDevVolume(*dev, PercentToVolume(trVol->value()), chkMute->isChecked());
  // Reading back shows what the mixer really took.
  ReadVolume();
}

void TVolFrame::trVolChange(int aValue) {
  if (FShowing) return;
  // The bar stops at tens; a value between is moved to the nearest one (and
  // that move writes).
  const int snapped = (aValue + kStep / 2) / kStep * kStep;
  // 34 becomes 30, 35 and 37 become 40. setValue enters this method again with the rounded value,
  // which passes the test and writes, so there is one write per change.
  if (snapped != aValue) {
    trVol->setValue(snapped);
    return;
  }
  WriteVolume();
}

void TVolFrame::chkMuteChange() {
  if (FShowing) return;
  // Writes the bar's present value along with the mute state.
  WriteVolume();
}

}  // namespace talk::meet
