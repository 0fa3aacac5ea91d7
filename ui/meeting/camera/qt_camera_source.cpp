#include "ui/meeting/camera/qt_camera_source.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

#include <condition_variable>
#include <limits>
#include <mutex>

#include "foundation/runtime/logger.h"
#include "ui/meeting/camera/frame_picture.h"

namespace talk {

using vorel::AddLog;

// Shared with the sink's handler, which the backend may still be running on
// its own thread while the camera is being stopped.
struct TQtCameraSource::TFeed {
  std::mutex Lock;
  std::condition_variable Wake;
  QVideoFrame Newest;
  bool Fresh = false;
  bool Stop = true;  // no frames taken while inactive
  int Width = 320, Height = 240;
  std::string LastFault;  // the last conversion failure logged (once each)
};

namespace {

std::string Text(const QString& aText) {
  return aText.toStdString();
}

// The device format nearest above the picture size (smallest area that
// covers it, then the highest rate, then not JPEG, which costs a decode);
// the largest when none covers it.
QCameraFormat FormatFor(const QCameraDevice& aDevice, int aWidth, int aHeight) {
  QCameraFormat best;
  auto better = [&](const QCameraFormat& a, const QCameraFormat& b) {
    const QSize sa = a.resolution(), sb = b.resolution();
    const bool ca = sa.width() >= aWidth && sa.height() >= aHeight;
    const bool cb = sb.width() >= aWidth && sb.height() >= aHeight;
    if (ca != cb) return ca;
    const qint64 areaA = qint64(sa.width()) * sa.height(), areaB = qint64(sb.width()) * sb.height();
    if (areaA != areaB) return ca ? areaA < areaB : areaA > areaB;
    if (a.maxFrameRate() != b.maxFrameRate()) return a.maxFrameRate() > b.maxFrameRate();
    return a.pixelFormat() != QVideoFrameFormat::Format_Jpeg &&
           b.pixelFormat() == QVideoFrameFormat::Format_Jpeg;
  };
  for (const QCameraFormat& f : aDevice.videoFormats())
    if (best.isNull() || better(f, best)) best = f;
  return best;
}

}  // namespace

TQtCameraSource::TQtCameraSource() : FFeed(std::make_shared<TFeed>()) {}

TQtCameraSource::~TQtCameraSource() {
  // A derived class's device is closed by its own destructor; this one's
  // here (the call is not virtual any more).
  TQtCameraSource::SetActive(false);
}

std::vector<meet::TCameraDevice> TQtCameraSource::CaptureDevices() {
  std::vector<meet::TCameraDevice> out;
  for (const QCameraDevice& d : QMediaDevices::videoInputs())
    out.push_back({Text(d.description()), d.id().toStdString()});
  return out;
}

bool TQtCameraSource::SelectDevice(const std::string& aUniqueId) {
  for (const QCameraDevice& d : QMediaDevices::videoInputs())
    if (d.id().toStdString() == aUniqueId) {
      FDeviceId = aUniqueId;
      return true;
    }
  return false;
}

void TQtCameraSource::SetCaptureSize(int aWidth, int aHeight) {
  std::lock_guard lock(FFeed->Lock);
  FFeed->Width = aWidth;
  FFeed->Height = aHeight;
}

void TQtCameraSource::SetSampleHandler(std::function<void()> aHandler) {
  // Only while inactive: the delivery thread reads it without a lock.
  FHandler = std::move(aHandler);
}

bool TQtCameraSource::SetActive(bool aActive) {
  if (aActive == FActive) return FActive;
  if (aActive) {
    FSink = std::make_unique<QVideoSink>();
    // On the backend's thread; a frame that comes late from a stopping
    // backend touches only the feed, which it keeps alive.
    QObject::connect(
        FSink.get(), &QVideoSink::videoFrameChanged, FSink.get(),
        [feed = FFeed](const QVideoFrame& aFrame) { Offer(*feed, aFrame); }, Qt::DirectConnection);
    {
      std::lock_guard lock(FFeed->Lock);
      FFeed->Stop = false;
      FFeed->Fresh = false;
      FFeed->Newest = QVideoFrame();
    }
    if (!OpenDevice(*FSink)) {
      FSink.reset();
      std::lock_guard lock(FFeed->Lock);
      FFeed->Stop = true;
      FFeed->Newest = QVideoFrame();
      return false;
    }
    FDelivery = std::thread([this] { Deliver(); });
    FActive = true;
    return true;
  }
  // From the destructor this is this class's own (see there).
  CloseDevice();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
  FSink.reset();  // after the session, which held it
  {
    std::lock_guard lock(FFeed->Lock);
    FFeed->Stop = true;
    FFeed->Newest = QVideoFrame();  // the backend's buffer goes back
  }
  FFeed->Wake.notify_all();
  if (FDelivery.joinable()) FDelivery.join();
  FActive = false;
  return false;
}

void TQtCameraSource::Deliver() {
  for (;;) {
    {
      std::unique_lock lock(FFeed->Lock);
      FFeed->Wake.wait(lock, [this] { return FFeed->Stop || FFeed->Fresh; });
      if (FFeed->Stop) return;
      FFeed->Fresh = false;
    }
    if (FHandler) FHandler();
  }
}

void TQtCameraSource::Offer(TFeed& aFeed, const QVideoFrame& aFrame) {
  if (!aFrame.isValid()) return;
  {
    std::lock_guard lock(aFeed.Lock);
    if (aFeed.Stop) return;
    aFeed.Newest = aFrame;
    aFeed.Fresh = true;
  }
  aFeed.Wake.notify_one();
}

bool TQtCameraSource::CopySample(meet::TVideoPicture& aOut) {
  QVideoFrame frame;
  int width = 0, height = 0;
  {
    std::lock_guard lock(FFeed->Lock);
    frame = FFeed->Newest;
    width = FFeed->Width;
    height = FFeed->Height;
  }
  if (!frame.isValid()) return false;
  std::string why;
  if (VideoFrameToPicture(frame, width, height, aOut, why)) return true;
  std::lock_guard lock(FFeed->Lock);
  if (why != FFeed->LastFault) {
    FFeed->LastFault = why;
    AddLog(vorel::lolError, "Meeting camera: a frame is dropped: " + why);
  }
  return false;
}

bool TQtCameraSource::OpenDevice(QVideoSink& aSink) {
  QCameraDevice device;
  if (FDeviceId.empty()) {
    device = QMediaDevices::defaultVideoInput();
  } else {
    for (const QCameraDevice& d : QMediaDevices::videoInputs())
      if (d.id().toStdString() == FDeviceId) device = d;
  }
  if (device.isNull()) {
    AddLog(vorel::lolInfo,
           FDeviceId.empty()
               ? std::string("Meeting camera: no capture device, the camera stays off")
               : "Meeting camera: the capture device " + FDeviceId +
                     " is not there, the camera stays off");
    return false;
  }
  int width = 0, height = 0;
  {
    std::lock_guard lock(FFeed->Lock);
    width = FFeed->Width;
    height = FFeed->Height;
  }
  if (!FMediaDevices) {
    FMediaDevices = std::make_unique<QMediaDevices>();
    QObject::connect(FMediaDevices.get(), &QMediaDevices::videoInputsChanged, FMediaDevices.get(),
                     [this] { OnDevicesChanged(); });
  }
  FCamera = std::make_unique<QCamera>(device);
  const QCameraFormat format = FormatFor(device, width, height);
  if (!format.isNull()) FCamera->setCameraFormat(format);
  const std::string name = Text(device.description());
  QObject::connect(FCamera.get(), &QCamera::errorOccurred, FCamera.get(),
                   [name](QCamera::Error aError, const QString& aText) {
                     if (aError != QCamera::NoError)
                       AddLog(vorel::lolError, "Meeting camera: " + name + ": " + Text(aText));
                   });
  FSession = std::make_unique<QMediaCaptureSession>();
  FSession->setCamera(FCamera.get());
  FSession->setVideoSink(&aSink);
  FCamera->start();
  if (FCamera->error() != QCamera::NoError) {
    AddLog(vorel::lolError,
           "Meeting camera: " + name + " does not start: " + Text(FCamera->errorString()));
    CloseDevice();
    return false;
  }
  AddLog(vorel::lolInfo, "Meeting camera: " + name + " at " +
                             std::to_string(format.resolution().width()) + " x " +
                             std::to_string(format.resolution().height()) + " for " +
                             std::to_string(width) + " x " + std::to_string(height));
  return true;
}

void TQtCameraSource::CloseDevice() {
  if (FCamera) FCamera->stop();
  // The session first: it holds the camera and the sink.
  FSession.reset();
  FCamera.reset();
}

void TQtCameraSource::OnDevicesChanged() {
  if (!FCamera) return;
  const QByteArray id = FCamera->cameraDevice().id();
  for (const QCameraDevice& d : QMediaDevices::videoInputs())
    if (d.id() == id) return;
  // The pictures stop; the camera counts as on until it is switched off.
  AddLog(vorel::lolWarn, "Meeting camera: the capture device " +
                             Text(FCamera->cameraDevice().description()) + " is gone");
  FCamera->stop();
}

}  // namespace talk
