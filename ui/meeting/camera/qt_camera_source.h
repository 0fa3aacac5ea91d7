// The meeting camera on a capture device through Qt Multimedia: the device
// list by description, a camera with a capture session and a video sink,
// and a delivery thread of its own.
//
// Threads: the sink's handler (OnVideoFrame) runs on whatever thread the
// multimedia backend delivers on; it keeps the newest frame and wakes the
// delivery thread, which calls the sample handler (the camera component
// throttles there and waits for the main thread). CopySample converts the
// newest frame into a picture of the capture size; everything else is main
// thread only. Frames are converted only when taken, so frames beyond the
// quality level's rate cost nothing but the hand-over.
#pragma once

#include <atomic>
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

  // The sink's handler: keeps the newest frame and wakes the delivery
  // thread. Any thread.
  void OnVideoFrame(const QVideoFrame& aFrame);
  // Frames handed over since creation, and sample handler calls finished.
  uint64_t FramesSeen() const;
  uint64_t SamplesDelivered() const { return FDelivered.load(); }

 protected:
  // Starts capturing from the chosen device (the system's default when none
  // was chosen); false, logged, when there is none or it fails to start.
  virtual bool OpenDevice();
  virtual void CloseDevice();

 private:
  struct TFeed;
  static void Offer(TFeed& aFeed, const QVideoFrame& aFrame);
  void Deliver();
  void OnDevicesChanged();

  const std::shared_ptr<TFeed> FFeed;
  std::function<void()> FHandler;
  bool FActive = false;
  std::atomic<uint64_t> FDelivered{0};
  std::string FDeviceId;  // empty: the default device
  std::thread FDelivery;
  std::unique_ptr<QMediaDevices> FMediaDevices;
  std::unique_ptr<QVideoSink> FSink;
  std::unique_ptr<QCamera> FCamera;
  std::unique_ptr<QMediaCaptureSession> FSession;
};

}  // namespace talk
