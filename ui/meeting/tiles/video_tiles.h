// The meeting's video tiles: TImgFrm, the picture surface (a camera picture
// in a circle, or a shared screen fitted into the view, with host and
// presenter badges and the sharer's name bar); TVideoFrame, one attendee's
// tile with its STID and "waiting..." label; TFrameCamViewList, the strip of
// five tiles. Pictures may be handed in from worker threads (SetSrcBitmap,
// PutSrcBitmap, showLoadingTime): they are kept under a lock and drawn on
// the main thread, the newest picture per redraw.
#pragma once

#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "meeting/room/room_links.h"
#include "ui/meeting/tiles/meet_view_model.h"

class QLabel;
class QTimer;

namespace talk {

// Wakes the main thread from any thread without handing it any memory: an
// eventfd watched on the main thread (the pictures themselves stay under
// the frame's lock). Qt's cross-thread events would carry a heap object
// from the worker to the main thread through Qt's own locks.
class TMainWake;

class TImgFrm : public QWidget {
 public:
  explicit TImgFrm(QWidget* aOwner = nullptr);
  ~TImgFrm() override;

  // Any thread: the newest picture, drawn later on the main thread.
  void SetSrcBitmap(const QImage& aValue);
  // Any thread: one BMP file image; a picture that does not load is logged.
  void PutSrcBitmap(const uint8_t* aData, size_t aSize);
  QImage SrcBitmap() const;
  // Main thread: the default picture until the next picture comes; the
  // picture held so far is dropped (SrcBitmap is then null).
  void ShowDefault();

  TScreenMode ScreenMode() const { return FScreenMode; }
  void setScreenMode(TScreenMode aValue);
  bool IsMouseOwner() const { return FIsMouseOwner; }
  void setIsMouseOwner(bool aValue);
  bool IsHost() const { return FIsHost; }
  void setIsHost(bool aValue);
  bool IsPresenter() const { return FIsPresenter; }
  void setIsPresenter(bool aValue);
  bool isCamActive() const { return FisCamActive; }
  void setisCamActive(bool aValue);
  void setisMaxViewMode(bool aValue);
  void setIsUserAssigned(bool aValue);
  // The name bar over the picture (empty: hidden); shown in the screen mode.
  void setSrcDrawUserName(const std::string& aValue);
  void setUserProfileImg(const QImage& aValue);
  // When bound, the owner takes each picture instead of this frame.
  void setOnExternalDrawing(std::function<void(const QImage&)> aValue);
  // The source point under view point (X, Y).
  void getReadXY(double aX, double aY, int& aOutX, int& aOutY) const;

  // Reported mouse actions, in the source picture's points.
  std::function<void(int aX, int aY)> onScrMouseMove;
  std::function<void(int aButton, int aX, int aY)> onScrMouseDown;
  std::function<void(int aButton, int aX, int aY)> onScrMouseUp;
  std::function<void()> OnUserInviteRequest;
  std::function<void(TImgFrm* aSender)> OnUserChangeViewRequest;
  // The millisecond timer of the move throttle (tests replace it).
  std::function<uint32_t()> TickMs;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  void DrawBitmap();
  void QueueDraw();
  void ReportMove(const TMouseMoveThrottle::TMove& aMove);

  std::unique_ptr<TMainWake> FWake;
  mutable std::mutex FSyncObj;  // guards FSrcBitmap
  QImage FSrcBitmap;
  std::atomic<bool> FDrawQueued{false};
  QImage FShown;  // main thread: the picture drawn
  bool FHasPicture = false;
  TScreenFit FFit;
  int FNewResizeImgW = 0, FNewResizeImgH = 0;
  TScreenMode FScreenMode = smCam;
  bool FIsMouseOwner = false, FIsHost = false, FIsPresenter = false, FisCamActive = false,
       FisMaxViewMode = false, FIsUserAssigned = false;
  QImage FUserProfileImg;
  std::function<void(const QImage&)> FOnExternalDrawing;
  TMouseMoveThrottle FThrottle;
  QTimer* FMouseMoveDlyTimer = nullptr;
  QLabel* lyMainTop = nullptr;  // the name bar
};

// A tile as the room manager and the roster reach it (IVideoTile).
class TVideoFrame : public QWidget, public meet::IVideoTile {
 public:
  explicit TVideoFrame(QWidget* aOwner = nullptr);
  ~TVideoFrame() override;

  TImgFrm* ImgFrame() const { return FImgFrame; }
  int STID() const override { return FSTID; }
  void SetSTID(int aSTID) override { setSTID(aSTID); }
  void PutSrcBitmap(const uint8_t* aBmp, size_t aLen) override {
    FImgFrame->PutSrcBitmap(aBmp, aLen);
  }
  void DrawWaitTime(uint8_t aSeconds) override { showLoadingTime(aSeconds); }
  void SetIsMouseOwner(bool aValue) override { FImgFrame->setIsMouseOwner(aValue); }
  void setSTID(int aValue);
  // No attendee any more: the tile is free and shows the invite picture.
  void clear() { setSTID(-1); }
  // Any thread: "waiting..." and the seconds, 0 hides the label.
  void showLoadingTime(uint8_t aTime);
  QLabel* txtUserName = nullptr;

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  void DrawWaitTimeLabel();
  TImgFrm* FImgFrame = nullptr;
  std::unique_ptr<TMainWake> FWake;
  int FSTID = -1;
  std::mutex FSyncObj;  // guards FWaitTime
  uint8_t FWaitTime = 0;
};

class TFrameCamViewList : public QWidget {
 public:
  explicit TFrameCamViewList(QWidget* aOwner = nullptr);

  TVideoFrame* Tile(int aIndex) const { return FVideoSmallList[aIndex]; }
  TMeetTiles& Tiles() { return FTiles; }
  // Assigns an attendee (own: tile 0) and applies the tile's state; the
  // tile's index or -1.
  int AssignMember(uint16_t aSTID, bool aOwn, const QImage& aProfile);
  void ClearSTID(int aSTID);
  void changeScreen(uint16_t aPresenterId);
  void onStatusChangeEvent(const TAttendMeetUser& aUser);
  void setIsMaxViewMode(bool aValue);
  // The width of one grid item in the current mode.
  int ItemWidth() const;

  std::function<void()> OnUserInviteRequest;
  std::function<void(TImgFrm* aSender)> OnUserChangeViewRequest;

 private:
  void Apply(int aIndex);
  TMeetTiles FTiles;
  TVideoFrame* FVideoSmallList[TMeetTiles::kCount] = {};
  bool FisMaxViewMode = false;
};

}  // namespace talk
