// The meeting camera on a capture device through Qt Multimedia: the device
// list by description, a camera with a capture session and a video sink,
// and a delivery thread of its own.
//
// Threads: the video sink's frame handler runs on whatever thread the
// multimedia backend delivers on; it keeps the newest frame and wakes the
// delivery thread, which calls the sample handler (the camera component
// throttles there and waits for the main thread). CopySample converts the
// newest frame into a picture of the capture size; everything else is main
// thread only. Frames are converted only when taken, so frames beyond the
// quality level's rate cost nothing but the hand-over. Each switch-on makes
// a video sink for the device, and the switch-off frees it after the
// device; a frame the device handed over is not kept after the switch-off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "meeting/video/video_capture_device.h"

class QCamera;
class QMediaCaptureSession;
class QMediaDevices;
class QVideoFrame;
class QVideoSink;

namespace talk {

class TQtCameraSource : public meet::ICameraSource {
 public:
  TQtCameraSource();
  ~TQtCameraSource() override;
  TQtCameraSource(const TQtCameraSource&) = delete;
  TQtCameraSource& operator=(const TQtCameraSource&) = delete;

  // The system's capture devices (description, unique id).
  static std::vector<meet::TCameraDevice> CaptureDevices();

  std::vector<meet::TCameraDevice> Devices() const override { return CaptureDevices(); }
  bool SelectDevice(const std::string& aUniqueId) override;
  void SetCaptureSize(int aWidth, int aHeight) override;
  void SetSampleHandler(std::function<void()> aHandler) override;
  bool SetActive(bool aActive) override;
  bool Active() const override { return FActive; }
  bool CopySample(meet::TVideoPicture& aOut) override;

 protected:
  // Starts capturing from the chosen device (the system's default when none
  // was chosen) into aSink, which the source made for this switch-on and
  // frees after CloseDevice (or after a failed open); false, logged, when
  // there is none or it fails to start.
  virtual bool OpenDevice(QVideoSink& aSink);
  // Stops the device: it hands no frame to the sink after this.
  virtual void CloseDevice();

 private:
  struct TFeed;
  static void Offer(TFeed& aFeed, const QVideoFrame& aFrame);
  void Deliver();
  void OnDevicesChanged();

  const std::shared_ptr<TFeed> FFeed;
  std::function<void()> FHandler;
  bool FActive = false;
  std::string FDeviceId;  // empty: the default device
  std::thread FDelivery;
  std::unique_ptr<QMediaDevices> FMediaDevices;
  std::unique_ptr<QVideoSink> FSink;  // while active
  std::unique_ptr<QCamera> FCamera;
  std::unique_ptr<QMediaCaptureSession> FSession;
};

}  // namespace talk
