// The title bars every borderless window of the messenger wears, and the base
// of the home tabs.
//
// TFrameFormDefault: the full chrome of the resizable windows (main window,
// chat window, image viewers): a themed title bar with logo, caption,
// minimise, maximise/restore and close buttons, the "disconnected" notice, an
// active/inactive title colour, a bottom bar, and resizing by the host's edge
// strips (TEdgeStrip). The host puts its controls into ContentArea().
//
// TFrameFormSubDefault: the small chrome of the dialogs: a light title bar
// with caption, minimise and close buttons; dragging the title moves the
// dialog.
//
// The close buttons do nothing of their own: each host connects its handler
// to btnFormClose's clicked signal. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/qt/prepared_picture_label.h"

class QLabel;
class QTimer;
class QVBoxLayout;

namespace talk {

enum EFormTheme : uint8_t { ftBlue = 0, ftGray = 1, ftRed = 2, ftNone = 3 };

// What a theme paints (colours as ARGB). ftNone changes nothing but the bar
// heights (Applies false).
struct TFormThemeLook {
  bool Applies = false;
  QRgb TitleFill = 0;
  QRgb InactiveFill = 0;
  QRgb CaptionColor = 0;
  QRgb TitleLine = 0;
  const char* MinImage = "";
  const char* MaxImage = "";
  const char* CloseImage = "";
  // The glyph set of the buttons: "W" (white glyphs) or "B" (dark glyphs).
  const char* GlyphSet = "";
  int BottomHeight = 0;
  bool LogoShown = false;
  bool DisconnectedShown = false;
};
TFormThemeLook FormThemeLook(EFormTheme aTheme);

// The resize mask bits of an edge drag.
enum : uint32_t { rmLeft = 1, rmTop = 2, rmRight = 4, rmBottom = 8 };

// The host's new bounds for an edge drag: aAnchor holds the bounds when the
// drag began as (left, top, right, bottom), aOffset the mouse travel since.
// Empty when the result is narrower than aMinWidth or lower than aMinHeight:
// such a move is ignored, not clamped.
std::optional<QRect> EdgeDragBounds(const QRect& aAnchorLTRB, QPointF aOffset, uint32_t aMask,
                                    int aMinWidth, int aMinHeight);

// The "png_title" logo: the product name in white on the title bar, 62 x 26
// logical pixels drawn for vorel::PreparedPictureRatio().
// The chrome shows the one drawn at start (see StartPreparedPictures) under
// kTitleLogoPicture when there is one.
QImage DrawTitleLogo();
inline constexpr const char* kTitleLogoPicture = "png_title";

// The pictures of the system buttons by name ("btnSysMinW", "btnSysCloseBOver",
// "btnSysNorW", the main menu's "btnSysMenuW", ...); a null pixmap for an
// unknown name. Painted for aRatio device pixels per logical pixel (the
// pixmap carries the ratio; its logical size is the same at every ratio).
QPixmap SysButtonImage(const std::string& aName, qreal aRatio = 1);

// A button that shows one of the named pictures, its "Over" picture while the
// mouse is over it.
class TBitmapButton : public QAbstractButton {
 public:
  TBitmapButton(QWidget* aParent, int aWidth, int aHeight);
  // The plain picture's name; the hover picture is the name with "Over".
  void SetImageName(const std::string& aName);
  bool Hovered() const { return FHovered; }
  // The picture now shown ("...Over" while hovered).
  std::string ShownImage() const { return FHovered ? FImageName + "Over" : FImageName; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void enterEvent(QEnterEvent* aEvent) override;
  void leaveEvent(QEvent* aEvent) override;

 private:
  std::string FImageName;
  bool FHovered = false;
};

// A rectangle with a fill, an optional border and rounded corners (top ones,
// bottom ones or none).
class TFillRect : public QWidget {
 public:
  enum ECorners { rcNone, rcTop, rcBottom, rcAll };
  explicit TFillRect(QWidget* aParent, QRgb aFill = 0, ECorners aCorners = rcNone, int aRadius = 0);
  void SetFill(QRgb aFill);
  QRgb Fill() const { return FFill; }
  void SetBorder(QRgb aColor, int aWidth);

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  QRgb FFill;
  QRgb FBorder = 0;
  int FBorderWidth = 0;
  ECorners FCorners;
  int FRadius;
};

struct TFormChromeTimings {
  // A deactivation shows the inactive title only after this quiet time, so
  // that focus moving between the host's own windows does not flicker it.
  std::chrono::milliseconds DeactivateDelay{75};
};

class TFrameFormDefault : public QWidget {
 public:
  explicit TFrameFormDefault(QWidget* aParent, TFormChromeTimings aTimings = {});
  ~TFrameFormDefault() override;

  // Binds the frame to its host: the minimum size from the host's
  // constraints (its minimum size when it is no TConstrainedForm), the logo,
  // the caption and the theme. aMaxResizable is not used.
  void init(QWidget* aOwnerForm, bool aLogoVisible, EFormTheme aFormTheme,
            const std::string& aCaption, bool aMaxResizable);

  EFormTheme FormTheme() const { return FFormTheme; }
  void setFormTheme(EFormTheme Value);
  void setFormActive(bool Value);

  // Starts an edge drag of AForm with the strips' mask (rmLeft ...).
  void SetMouseDown(QWidget* AForm, uint32_t ResizeMask, QPointF aGlobalMouse);
  void SetMouseDown(QWidget* AForm, uint32_t ResizeMask);
  // The drag's mouse moves and its end (the frame's own mouse events call
  // these while it holds the mouse).
  void EdgeDragMove(QPointF aGlobalMouse);
  void EdgeDragEnd();

  // Where the host puts its controls (between title and bottom bar).
  QWidget* ContentArea() const { return retMain; }
  // The fill the title shows now (active or inactive).
  QRgb TitleFill() const;

  TFillRect* retApplication = nullptr;
  TFillRect* retTop = nullptr;
  TFillRect* retTopLine = nullptr;
  vorel::TPreparedPictureLabel* imgLogo = nullptr;
  QLabel* lbCaption = nullptr;
  QWidget* ltSysMenu = nullptr;
  TBitmapButton* btnFormMin = nullptr;
  TBitmapButton* btnFormMax = nullptr;
  TBitmapButton* btnFormClose = nullptr;
  QWidget* lyDisConnected = nullptr;
  QLabel* lbDisConnected = nullptr;
  TFillRect* retMain = nullptr;
  TFillRect* retBottom = nullptr;

 protected:
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  // Names the picture-only buttons (최소화, 최대화, 닫기) on the first show.
  void showEvent(QShowEvent* aEvent) override;

 private:
  void PaintTitle(bool aActive);
  void UpdateMaxImage();
  void OnMaxClick();
  void OnMinClick();
  void OnDeactivateTimer();

  TFormChromeTimings FTimings;
  QWidget* FOwnerForm = nullptr;
  EFormTheme FFormTheme = ftBlue;
  bool FFormActiva = true;
  QTimer* FTmDeactivateDly = nullptr;
  QRect anchor_g;
  QPointF anchor_c;
  QWidget* form_ref = nullptr;
  uint32_t resize_m = 0;
  int FMinWidth = 0;
  int FMinHeight = 0;
  int FResizeCnt = 0;
  // A title drag when the platform has no system move (offscreen).
  std::optional<QPoint> FTitleDragOffset;
  QVBoxLayout* FMainLayout = nullptr;
  // The disconnected notice's warning sign, drawn when the notice first shows.
  QLabel* FDisconnectedSign = nullptr;
};

class TFrameFormSubDefault : public QWidget {
 public:
  explicit TFrameFormSubDefault(QWidget* aParent);

  // Stores the owner and the caption; aLogoVisible has no effect and
  // aMaxResizeable is only kept.
  void init(QWidget* aOwnerForm, bool aLogoVisible, const std::string& aCaption,
            bool aMaxResizeable);
  void setTitle(const std::string& aTitle);
  QWidget* ContentArea() const { return retMain; }

  TFillRect* retApplication = nullptr;
  TFillRect* retTop = nullptr;
  TFillRect* retTopLine = nullptr;
  QLabel* lbCaption = nullptr;
  TBitmapButton* btnFormMin = nullptr;
  TBitmapButton* btnFormClose = nullptr;
  TFillRect* retMain = nullptr;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  // Names the picture-only buttons (최소화, 닫기) on the first show.
  void showEvent(QShowEvent* aEvent) override;

 private:
  QWidget* FOwnerForm = nullptr;
  bool FMaxResizable = false;
  std::optional<QPoint> FTitleDragOffset;
};

// An invisible strip along one edge of a host window; a press on it starts
// the chrome's edge drag with the strip's mask.
class TEdgeStrip : public QWidget {
 public:
  TEdgeStrip(QWidget* aParent, TFrameFormDefault* aChrome, uint32_t aMask);
  uint32_t Mask() const { return FMask; }

 protected:
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

 private:
  TFrameFormDefault* FChrome;
  uint32_t FMask;
};

// The base of the six home tabs: TabChanged(true) when its tab is shown,
// TabChanged(false) when it is left.
class TFrameTabBase : public QWidget {
 public:
  explicit TFrameTabBase(QWidget* aParent) : QWidget(aParent) {}
  QWidget* OwnerForm() const { return FOwnerForm; }
  void SetOwnerForm(QWidget* aForm) { FOwnerForm = aForm; }
  virtual void TabChanged(bool /*aActive*/) {}

 private:
  QWidget* FOwnerForm = nullptr;
};

// Moves the host's window by a title-bar press: the platform's own move when
// it has one, else by following the mouse (aOffset keeps the grab point).
bool StartTitleDrag(QWidget* aHost, QPoint aGlobal, std::optional<QPoint>& aOffset);
// A title bar's mouse event: press starts the drag, moves follow it.
void TitleDragEvent(QWidget* aHost, QEvent* aEvent, std::optional<QPoint>& aOffset);

}  // namespace talk
