/*
 * Draws the meeting's tiles and reports mouse actions on them. A picture handed in is stored under
 * a lock, then QueueDraw writes to an eventfd; its notifier runs DrawBitmap on the main thread,
 * which takes the stored picture into FShown and asks for the repaint that paintEvent carries out.
 * In the other direction, mouse points are mapped through the current fit into points of the shown
 * picture, with moves thinned out by a throttle and a short timer. The strip keeps its state in
 * TMeetTiles: a change goes there first and Apply then copies the slot to its widgets.
 */
#include "ui/meeting/tiles/video_tiles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "foundation/runtime/logger.h"

namespace talk {

namespace {

// The cast keeps the low 32 bits, so the value wraps about every 49.7 days; only the difference of
// two readings means anything.
uint32_t SteadyMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

int ButtonOf(Qt::MouseButton aButton) {
  switch (aButton) {
    case Qt::LeftButton:
      return 0;
    case Qt::RightButton:
      return 1;
    case Qt::MiddleButton:
      return 2;
    default:
      return 0;
  }
}

// The named pictures of the tiles, drawn instead of loaded.
void DrawUserDefault(QPainter& p, const QRectF& r) {
  p.setBrush(QColor(0x9A, 0xA8, 0xC4));
  p.drawEllipse(r);
  p.setBrush(QColor(0xF4, 0xF6, 0xFA));
  // One tenth of the width is the unit of the drawing. In a circle 55 wide u is 5.5, so the head
  // has a radius of 9.35 and its centre lies 20.9 below the top.
  const double u = r.width() / 10;
  p.drawEllipse(QPointF(r.center().x(), r.top() + 3.8 * u), 1.7 * u, 1.7 * u);
  // Angles count in sixteenths of a degree, so 180 * 16 is half a turn. Starting at three o'clock
  // and going counterclockwise, it fills the upper half of the ellipse: the shoulders.
  p.drawChord(QRectF(r.left() + 2.2 * u, r.top() + 6 * u, 5.6 * u, 5 * u), 0, 180 * 16);
}

void DrawUserInvite(QPainter& p, const QRectF& r) {
  p.setBrush(QColor(0xE3, 0xE8, 0xF2));
  p.drawEllipse(r);
  // The plus scales with the tile but stays at least 2 thick: 55 / 16 gives about 3.4, and the
  // minimum holds up to a width of 32.
  QPen pen(QColor(0x76, 0x8A, 0xEA), std::max(2.0, r.width() / 16));
  p.setPen(pen);
  const double u = r.width() / 5;
  p.drawLine(QPointF(r.center().x() - u, r.center().y()),
             QPointF(r.center().x() + u, r.center().y()));
  p.drawLine(QPointF(r.center().x(), r.center().y() - u),
             QPointF(r.center().x(), r.center().y() + u));
  // paintEvent draws the badges with the same painter next, and they would get this pen as an
  // outline.
  p.setPen(Qt::NoPen);
}

void DrawScreenDefault(QPainter& p, const QRectF& r) {
  p.fillRect(r, QColor(0x23, 0x27, 0x33));
  p.setPen(QColor(0x5A, 0x62, 0x78));
  QFont f = p.font();
  f.setPointSize(11);
  p.setFont(f);
  p.drawText(r, Qt::AlignCenter, QStringLiteral("Vorel Meeting"));
  p.setPen(Qt::NoPen);
}

}  // namespace

// Wakes add up in the eventfd's counter, so several Wake calls before the main thread gets to run
// end in one FOnWake call. The callback must therefore look up the current state itself and not
// count its calls. Build and destroy the object on the owner's thread, where the notifier lives.
class TMainWake {
 public:
  TMainWake(QObject* aOwner, std::function<void()> aOnWake) : FOnWake(std::move(aOnWake)) {
    // Nonblocking matters for the drain loop below: it ends when a read finds the counter at zero,
    // and a blocking read would hang the main thread there.
    FFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without a descriptor there is no notifier either: Wake does nothing and FOnWake never runs.
    if (FFd < 0) {
      vorel::AddLog(vorel::lolError, "TMainWake: eventfd failed");
      return;
    }
    FNotifier = new QSocketNotifier(FFd, QSocketNotifier::Read, aOwner);
    QObject::connect(FNotifier, &QSocketNotifier::activated, aOwner, [this] {
      uint64_t n = 0;
      // The first read takes the whole count and sets it to zero, the next one fails and ends the
      // loop. Draining comes before the callback, so a Wake that arrives while FOnWake runs makes
      // the descriptor readable again and is not lost.
      while (::read(FFd, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
      }
      if (FOnWake) FOnWake();
    });
  }
  ~TMainWake() {
    // The notifier goes first, since it must not watch a closed descriptor, whose number the
    // system may hand out again. Deleting it also takes it off the owner's list of children, so
    // the owner does not delete it a second time.
    delete FNotifier;
    if (FFd >= 0) ::close(FFd);
  }
  // Any thread.
  void Wake() {
    const uint64_t one = 1;
    // EAGAIN means the counter is full. It is then readable anyway, so the wake is already pending
    // and nothing is lost.
    if (FFd >= 0 && ::write(FFd, &one, sizeof one) < 0 && errno != EAGAIN)
      vorel::AddLog(vorel::lolDebug, "TMainWake: write failed");
  }

 private:
  int FFd = -1;
  QSocketNotifier* FNotifier = nullptr;
  std::function<void()> FOnWake;
};

// ---- TImgFrm ---------------------------------------------------------------------

TImgFrm::TImgFrm(QWidget* aOwner) : QWidget(aOwner) {
  // SrcBitmap gives this black picture until another is handed in or ShowDefault drops it. It is
  // not painted on its own account, as FShown is still null.
  FSrcBitmap = QImage(320, 240, QImage::Format_RGB32);
  FSrcBitmap.fill(Qt::black);
  TickMs = &SteadyMs;
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  FMouseMoveDlyTimer = new QTimer(this);
  FMouseMoveDlyTimer->setSingleShot(true);
  FMouseMoveDlyTimer->setInterval(60);
  // Delivers the move the throttle still holds once the pointer rests; without it the last
  // position of a movement could go unreported.
  QObject::connect(FMouseMoveDlyTimer, &QTimer::timeout, this, [this] {
    if (auto held = FThrottle.Tick()) ReportMove(*held);
  });
  lyMainTop = new QLabel(this);
  lyMainTop->setObjectName("lyMainTop");
  lyMainTop->setStyleSheet(
      "background-color: rgba(118, 138, 234, 90); color: white; font-weight: bold; "
      "font-size: 9pt; padding-left: 6px;");
  lyMainTop->hide();
  FWake = std::make_unique<TMainWake>(this, [this] { DrawBitmap(); });
}

// Defined here, where TMainWake is complete: the unique_ptr in the header knows it only by a
// forward declaration and could not delete it there.
TImgFrm::~TImgFrm() = default;

void TImgFrm::SetSrcBitmap(const QImage& aValue) {
  {
    std::lock_guard lock(FSyncObj);
    // A deep copy, since a QImage may merely wrap a buffer of the caller's, which could change or
    // go away before the main thread draws.
    FSrcBitmap = aValue.copy();
  }
  QueueDraw();
}

void TImgFrm::PutSrcBitmap(const uint8_t* aData, size_t aSize) {
  QImage img;
  // Decoding runs outside the lock, so a large picture does not hold up the main thread. The cap
  // keeps the cast to int from turning a size above INT32_MAX negative. On failure the picture
  // held so far stays and no redraw is queued.
  if (!aData || aSize == 0 ||
      !img.loadFromData(aData, static_cast<int>(std::min<size_t>(aSize, INT32_MAX)), "BMP")) {
    vorel::AddLog(vorel::lolDebug, "PutSrcBitmap Exception : not a BMP picture");
    return;
  }
  {
    std::lock_guard lock(FSyncObj);
    FSrcBitmap = std::move(img);
  }
  QueueDraw();
}

QImage TImgFrm::SrcBitmap() const {
  std::lock_guard lock(FSyncObj);
  // The copy only shares the pixels by reference count, so the lock is held briefly. A later
  // picture replaces FSrcBitmap and leaves the copy as it was.
  return FSrcBitmap;
}

// One queued redraw at a time: pictures that come faster than the main
// thread draws are not queued, the redraw takes the newest.
void TImgFrm::QueueDraw() {
  // Store the picture before calling this. If three come before the main thread runs, the first
  // sets the flag and wakes, the other two find it set and return, and DrawBitmap takes the third.
  if (FDrawQueued.exchange(true)) return;
  FWake->Wake();
}

void TImgFrm::DrawBitmap() {
  // Clear the flag before taking the picture. The other way round, a picture stored between the
  // two steps would find the flag still set, queue nothing and stay undrawn until the next one.
  FDrawQueued = false;
  QImage src = SrcBitmap();
  // With a handler bound, FShown, FFit and FHasPicture stay as they are and no repaint is asked
  // for.
  if (FOnExternalDrawing) {
    FOnExternalDrawing(src);
    return;
  }
  if (FScreenMode == smScreen) {
    // Renewed together with FShown, so mouse points that arrive before the next paint already map
    // to the new picture. paintEvent computes it again, which covers a resized view.
    FFit = ScreenFitOf(width(), height(), src.width(), src.height());
    if (src.width() != FNewResizeImgW || src.height() != FNewResizeImgH) {
      FNewResizeImgW = src.width();
      FNewResizeImgH = src.height();
    }
  }
  // A null picture (none held: ShowDefault came after this redraw was
  // queued) shows the default.
  FHasPicture = !src.isNull();
  // From here on only the main thread touches the picture, so painting needs no lock.
  FShown = std::move(src);
  update();
}

void TImgFrm::ShowDefault() {
  // The held picture goes too: a redraw queued before this call (a picture
  // handed in from a worker thread just before) must not bring it back.
  {
    std::lock_guard lock(FSyncObj);
    FSrcBitmap = QImage();
  }
  FHasPicture = false;
  FShown = QImage();
  FFit = TScreenFit{};
  update();
}

void TImgFrm::setScreenMode(TScreenMode aValue) {
  if (aValue == FScreenMode) return;
  FScreenMode = aValue;
  setCursor(aValue == smScreen ? Qt::ArrowCursor : Qt::PointingHandCursor);
  // A screen view invites nobody.
  if (aValue == smScreen) setAccessibleName(QString());
  update();
}

void TImgFrm::setIsMouseOwner(bool aValue) {
  if (aValue == FIsMouseOwner) return;
  FIsMouseOwner = aValue;
  // Without tracking, Qt sends move events only while a button is held down.
  setMouseTracking(aValue);
  if (aValue) FThrottle.Start(TickMs());
}

void TImgFrm::setIsHost(bool aValue) {
  FIsHost = aValue;
  update();
}

void TImgFrm::setIsPresenter(bool aValue) {
  FIsPresenter = aValue;
  update();
}

void TImgFrm::setisCamActive(bool aValue) {
  FisCamActive = aValue;
  update();
}

void TImgFrm::setisMaxViewMode(bool aValue) {
  FisMaxViewMode = aValue;
  update();
}

void TImgFrm::setIsUserAssigned(bool aValue) {
  FIsUserAssigned = aValue;
  update();
}

// The handler runs on the main thread, from DrawBitmap. An empty function gives the drawing back
// to this frame.
void TImgFrm::setOnExternalDrawing(std::function<void(const QImage&)> aValue) {
  FOnExternalDrawing = std::move(aValue);
  update();
}

// An empty name hides the bar in either mode, but a name given in camera mode changes nothing.
void TImgFrm::setSrcDrawUserName(const std::string& aValue) {
  if (aValue.empty()) {
    lyMainTop->hide();
  } else if (FScreenMode == smScreen) {
    lyMainTop->setText(QString::fromStdString(aValue));
    lyMainTop->setGeometry(0, 0, width(), 24);
    lyMainTop->show();
    lyMainTop->raise();
  }
}

void TImgFrm::resizeEvent(QResizeEvent*) {
  lyMainTop->setGeometry(0, 0, width(), 24);
}

void TImgFrm::setUserProfileImg(const QImage& aValue) {
  FUserProfileImg = aValue;
  update();
}

void TImgFrm::getReadXY(double aX, double aY, int& aOutX, int& aOutY) const {
  // Uses the size of the picture shown, not of the newest one held, so the point belongs to what
  // the user sees under the pointer.
  ReadXYOf(FFit, FShown.width(), FShown.height(), aX, aY, aOutX, aOutY);
}

void TImgFrm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setPen(Qt::NoPen);
  const QRectF all = rect();
  if (FScreenMode == smScreen) {
    FFit = ScreenFitOf(width(), height(), FShown.width(), FShown.height());
    if (!FShown.isNull() && FFit.NewW > 0 && FFit.NewH > 0 && FHasPicture) {
      p.fillRect(all, Qt::black);
      p.drawImage(QRectF(FFit.PaddingX, FFit.PaddingY, FFit.NewW, FFit.NewH), FShown);
    } else if (!FUserProfileImg.isNull()) {
      p.drawImage(all, FUserProfileImg);
    } else {
      DrawScreenDefault(p, all);
    }
  } else {
    // Leaves 2 pixels free at the shorter side. A tile of 62 x 59 gives d = 55 and a circle
    // starting at (3.5, 2).
    const double d = std::min(width(), height()) - 4.0;
    const QRectF circle((width() - d) / 2, (height() - d) / 2, d, d);
    // Tested before the camera and the profile picture, so a tile without an attendee shows the
    // invite picture even if a picture is still held.
    if (!FIsUserAssigned) {
      DrawUserInvite(p, circle);
    } else if (FisCamActive && FHasPicture) {
      QPainterPath clip;
      clip.addEllipse(circle);
      p.setClipPath(clip);
      p.drawImage(circle, FShown);
      // The badges sit in the corners, partly outside the circle, and would be cut off by the
      // clip.
      p.setClipping(false);
    } else if (!FUserProfileImg.isNull()) {
      QPainterPath clip;
      clip.addEllipse(circle);
      p.setClipPath(clip);
      p.drawImage(circle, FUserProfileImg);
      p.setClipping(false);
    } else {
      DrawUserDefault(p, circle);
    }
  }
  if (FIsHost) {
    // The host badge: a blue circle with "방장" at its bottom.
    const double s = FisMaxViewMode ? 30 : 22;
    const QRectF badge(2, 2, s, s);
    p.setBrush(QColor::fromRgba(0xCC4D64A7));
    p.drawEllipse(badge);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    // A third of the badge: 7 pixels in the small view, 10 in the large one.
    f.setPixelSize(static_cast<int>(s / 3));
    p.setFont(f);
    p.drawText(badge, Qt::AlignHCenter | Qt::AlignBottom, QString::fromUtf8("방장"));
    p.setPen(Qt::NoPen);
  }
  if (FIsPresenter) {
    const double s = FisMaxViewMode ? 30 : 20;
    // Bottom right with a margin of 2: in a 62 x 59 tile the badge of 20 starts at (40, 37).
    const QRectF badge(width() - s - 2, height() - s - 2, s, s);
    p.setBrush(QColor(0xF2, 0x9F, 0x1E));
    p.drawEllipse(badge);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(badge.center().x() - s / 6, badge.top() + s / 4, s / 3, s / 2));
  }
}

void TImgFrm::ReportMove(const TMouseMoveThrottle::TMove& aMove) {
  if (!onScrMouseMove) return;
  int x = 0, y = 0;
  // A held move is mapped when it is reported, with the fit and picture of that moment.
  getReadXY(aMove.X, aMove.Y, x, y);
  onScrMouseMove(x, y);
}

void TImgFrm::mousePressEvent(QMouseEvent* aEvent) {
  // A camera tile acts as a button, for the left button only: a free tile asks for an invitation,
  // a taken one for a change of view.
  if (FScreenMode == smCam) {
    if (aEvent->button() != Qt::LeftButton) return;
    if (!FIsUserAssigned) {
      if (OnUserInviteRequest) OnUserInviteRequest();
    } else if (OnUserChangeViewRequest) {
      OnUserChangeViewRequest(this);
    }
    return;
  }
  if (!FIsMouseOwner) {
    QWidget::mousePressEvent(aEvent);  // the window drags itself
    return;
  }
  if (!onScrMouseDown) return;
  // A move still held goes out before the press, so the receiver gets both in the order they
  // happened.
  if (auto held = FThrottle.Press()) {
    FMouseMoveDlyTimer->stop();
    ReportMove(*held);
  }
  int x = 0, y = 0;
  getReadXY(aEvent->position().x(), aEvent->position().y(), x, y);
  onScrMouseDown(ButtonOf(aEvent->button()), x, y);
}

void TImgFrm::mouseMoveEvent(QMouseEvent* aEvent) {
  if (FScreenMode != smScreen || !FIsMouseOwner) {
    QWidget::mouseMoveEvent(aEvent);
    return;
  }
  // Each held move starts the 60 ms anew, so the timer fires only after the pointer has rested
  // that long. A move reported at once leaves it stopped.
  FMouseMoveDlyTimer->stop();
  if (auto now = FThrottle.Move(aEvent->position().x(), aEvent->position().y(), TickMs()))
    ReportMove(*now);
  else
    FMouseMoveDlyTimer->start();
}

void TImgFrm::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (FScreenMode != smScreen || !FIsMouseOwner || !onScrMouseUp) {
    QWidget::mouseReleaseEvent(aEvent);
    return;
  }
  // The release carries its own position, so the end of a drag does not depend on the last move
  // reported.
  int x = 0, y = 0;
  getReadXY(aEvent->position().x(), aEvent->position().y(), x, y);
  onScrMouseUp(ButtonOf(aEvent->button()), x, y);
}

// ---- TVideoFrame -------------------------------------------------------------------

TVideoFrame::TVideoFrame(QWidget* aOwner) : QWidget(aOwner) {
  FImgFrame = new TImgFrm(this);
  txtUserName = new QLabel(this);
  txtUserName->setObjectName("txtUserName");
  txtUserName->setWordWrap(false);
  txtUserName->setStyleSheet("background-color: rgba(0, 0, 0, 140); color: white;");
  txtUserName->move(16, 16);
  txtUserName->hide();
  FWake = std::make_unique<TMainWake>(this, [this] { DrawWaitTimeLabel(); });
  // Starts the tile as free; this needs FImgFrame, so it comes after the children are made.
  setSTID(-1);
}

TVideoFrame::~TVideoFrame() = default;

void TVideoFrame::setSTID(int aValue) {
  // Any value from 0 up counts as an attendee, any negative one as a free tile.
  FSTID = aValue;
  FImgFrame->setIsUserAssigned(aValue >= 0);
  // A click on an empty tile opens the invite dialog: the tile is named
  // after it for screen readers.
  FImgFrame->setAccessibleName(aValue >= 0 || FImgFrame->ScreenMode() != smCam
                                   ? QString()
                                   : QString::fromUtf8("화상회의 대화상대 추가"));
}

void TVideoFrame::resizeEvent(QResizeEvent*) {
  FImgFrame->setGeometry(rect());
}

void TVideoFrame::showLoadingTime(uint8_t aTime) {
  {
    std::lock_guard lock(FSyncObj);
    FWaitTime = aTime;
  }
  // No queued flag is needed here: wakes merge in the eventfd and the label takes the latest
  // value, so it may skip a second when the main thread is busy.
  FWake->Wake();
}

void TVideoFrame::DrawWaitTimeLabel() {
  uint8_t t = 0;
  {
    std::lock_guard lock(FSyncObj);
    // Copied out so that the lock is not held during the widget calls below.
    t = FWaitTime;
  }
  if (t == 0) {
    txtUserName->setText(QString());
    txtUserName->hide();
    return;
  }
  txtUserName->setText(QStringLiteral("waiting...") + QString::number(t));
  // The label is in no layout, so it is sized by hand, after setText because sizeHint depends on
  // the text.
  txtUserName->resize(txtUserName->sizeHint().width() + 14, txtUserName->sizeHint().height());
  txtUserName->show();
  txtUserName->raise();
}

// ---- TFrameCamViewList -----------------------------------------------------------------

TFrameCamViewList::TFrameCamViewList(QWidget* aOwner) : QWidget(aOwner) {
  auto* grid = new QHBoxLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  for (int i = 0; i < TMeetTiles::kCount; ++i) {
    auto* tile = new TVideoFrame(this);
    tile->setObjectName(QStringLiteral("frmVideoSmall%1").arg(i + 1));
    FVideoSmallList[i] = tile;
    grid->addWidget(tile, 0, Qt::AlignCenter);
    // The strip's own handler is looked up at the click, so the owner may bind it after
    // construction.
    tile->ImgFrame()->OnUserInviteRequest = [this] {
      if (OnUserInviteRequest) OnUserInviteRequest();
    };
    tile->ImgFrame()->OnUserChangeViewRequest = [this](TImgFrm* aSender) {
      if (OnUserChangeViewRequest) OnUserChangeViewRequest(aSender);
    };
  }
  setIsMaxViewMode(false);
  // The user's own tile shows the default picture even before the join.
}

int TFrameCamViewList::ItemWidth() const {
  // These widths must match the ones in setIsMaxViewMode.
  return FisMaxViewMode ? 96 : 62;
}

void TFrameCamViewList::setIsMaxViewMode(bool aValue) {
  FisMaxViewMode = aValue;
  const QSize item = aValue ? QSize(96, 91) : QSize(62, 59);
  for (TVideoFrame* tile : FVideoSmallList) {
    tile->setFixedSize(item);
    tile->ImgFrame()->setisMaxViewMode(aValue);
  }
  // With five tiles the strip is 310 x 59 in the small view and 480 x 91 in the large one.
  setFixedSize(item.width() * TMeetTiles::kCount, item.height());
}

// Copies one way, from the slot to the widgets. The index is not checked and must lie in 0 to
// kCount - 1.
void TFrameCamViewList::Apply(int aIndex) {
  const TTileSlot& slot = FTiles[aIndex];
  TVideoFrame* tile = FVideoSmallList[aIndex];
  tile->setSTID(slot.STID);
  tile->ImgFrame()->setIsPresenter(slot.IsPresenter);
  tile->ImgFrame()->setIsHost(slot.IsHost);
  tile->ImgFrame()->setisCamActive(slot.IsCamActive);
}

int TFrameCamViewList::AssignMember(uint16_t aSTID, bool aOwn, const QImage& aProfile) {
  const std::optional<int> index = FTiles.AssignMember(aSTID, aOwn);
  // No tile was given by the model; the widgets stay untouched.
  if (!index) return -1;
  Apply(*index);
  TImgFrm* img = FVideoSmallList[*index]->ImgFrame();
  img->setScreenMode(smCam);
  // With a null picture the tile falls back to the drawn default user while no camera picture is
  // shown.
  img->setUserProfileImg(aProfile);
  return *index;
}

void TFrameCamViewList::ClearSTID(int aSTID) {
  const int i = FTiles.IndexOf(aSTID);
  if (i < 0) return;
  FTiles.Clear(i);
  Apply(i);
  // The profile picture is not part of the slot, so Apply does not drop it.
  FVideoSmallList[i]->ImgFrame()->setUserProfileImg(QImage());
}

void TFrameCamViewList::changeScreen(uint16_t aPresenterId) {
  FTiles.changeScreen(aPresenterId);
  // A new presenter can change the badge on more than one tile, so all are applied again.
  for (int i = 0; i < TMeetTiles::kCount; ++i) Apply(i);
}

void TFrameCamViewList::onStatusChangeEvent(const TAttendMeetUser& aUser) {
  FTiles.onStatusChangeEvent(aUser);
  const int i = FTiles.IndexOf(aUser._STID);
  // The model takes the change in any case; a widget follows only for a nonzero STID that has a
  // tile.
  if (aUser._STID != 0 && i >= 0) Apply(i);
}

}  // namespace talk
