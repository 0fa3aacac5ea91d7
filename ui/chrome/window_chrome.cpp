/*
 * Builds the title bars, borders and bottom bar around a window's content, and turns mouse input
 * on them into moving, resizing, minimising and maximising. The two frame classes assemble
 * TFillRect and TBitmapButton children in their constructors; init then names the owner window
 * that the buttons act on. Title bar presses arrive through an event filter and go to
 * TitleDragEvent. Edge presses arrive at a TEdgeStrip, which passes them to its TFrameFormDefault,
 * where the state of the resize is kept. Colours and button pictures are looked up through
 * FormThemeLook and SysButtonImage.
 */
#include "ui/chrome/window_chrome.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <initializer_list>
#include <map>
#include <utility>

#include "platform/qt/constrained_form.h"
#include "platform/qt/fonts.h"
#include "platform/qt/prepared_picture_label.h"
#include "platform/qt/prepared_pictures.h"
#include "ui/art/painted_icons.h"

namespace talk {

namespace {

constexpr QRgb kChromeBorder = 0xFF55585F;
constexpr QRgb kChromeMainFill = 0xFFF7F7F7;
constexpr QRgb kChromeBottomFill = 0xFFF2F2F2;
constexpr QRgb kChromeBottomLine = 0xFFE1E1E1;
// Holds the 26 pixels of the logo and the buttons plus the 1 pixel line below them.
constexpr int kChromeTitleHeight = 27;
constexpr const char* kChromeDisconnected = "서버와의 연결이 단절되었습니다.";
constexpr const char* kChromeCaptionFont = "돋움";

constexpr QRgb kSubBorder = 0xFF5F5855;
constexpr QRgb kSubTitleFill = 0xFFF8F8F8;
constexpr QRgb kSubTitleLine = 0xFFAAADB2;
constexpr QRgb kSubCaption = 0xFF555664;

// The glyphs: white on dark title bars, dark on the light one; hovering
// brightens the white set and darkens the dark set.
QColor GlyphColor(bool aWhite, bool aOver) {
  if (aWhite) return aOver ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xE8, 0xEE, 0xF4);
  return aOver ? QColor(0x22, 0x22, 0x28) : QColor(0x6A, 0x6B, 0x78);
}

// Painted at aRatio device pixels per logical pixel, so that a 2x screen
// gets the glyph drawn anew rather than doubled.
QPixmap DrawGlyph(char aKind, bool aWhite, bool aOver, int aWidth, int aHeight, qreal aRatio) {
  // At ratio 2 a 14 x 26 glyph gets 28 x 52 device pixels. Because the ratio is set on the pixmap
  // before the painter opens, the drawing below stays in logical units, with its centre at (7,
  // 13).
  QPixmap pix((QSizeF(aWidth, aHeight) * aRatio).toSize());
  pix.setDevicePixelRatio(aRatio);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  // Only the cross has diagonal strokes that need smoothing; the other glyphs are made of
  // horizontal and vertical lines.
  p.setRenderHint(QPainter::Antialiasing, aKind == 'C');
  p.setPen(QPen(GlyphColor(aWhite, aOver), 1.5));
  const double cx = aWidth / 2.0;
  const double cy = aHeight / 2.0;
  switch (aKind) {
    case 'N':  // minimise: a bar low in the middle
      p.drawLine(QPointF(cx - 4.5, cy + 3), QPointF(cx + 4.5, cy + 3));
      break;
    case 'X':  // maximise: a square
      p.drawRect(QRectF(cx - 4.5, cy - 4.5, 9, 9));
      break;
    case 'R':  // restore: two squares
      p.drawRect(QRectF(cx - 4.5, cy - 2.5, 7, 7));
      p.drawLine(QPointF(cx - 2.5, cy - 4.5), QPointF(cx + 4.5, cy - 4.5));
      p.drawLine(QPointF(cx + 4.5, cy - 4.5), QPointF(cx + 4.5, cy + 2.5));
      break;
    case 'M':  // the main menu: three bars
      for (int i = -1; i <= 1; ++i)
        p.drawLine(QPointF(cx - 6, cy + i * 4), QPointF(cx + 6, cy + i * 4));
      break;
    case 'C':  // close: a cross
      p.drawLine(QPointF(cx - 4, cy - 4), QPointF(cx + 4, cy + 4));
      p.drawLine(QPointF(cx - 4, cy + 4), QPointF(cx + 4, cy - 4));
      break;
  }
  return pix;
}

// A title bar's caption. Without text it measures no line: the main
// window's bar has none, and the height of an empty line in the caption's
// face would open that face (a fontconfig match and a font file) on the way
// to the first screen. The bar's height is fixed, so an empty caption's
// height never showed.
class TCaptionLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  // A default QSize is invalid, which a layout reads as no preference, so the base class is not
  // asked to measure anything.
  QSize sizeHint() const override { return text().isEmpty() ? QSize() : QLabel::sizeHint(); }
  QSize minimumSizeHint() const override {
    return text().isEmpty() ? QSize() : QLabel::minimumSizeHint();
  }
};

void ApplyCaptionFont(QLabel* aLabel, QRgb aColor) {
  QFont font(vorel::ProgramFontFamily(QString::fromUtf8(kChromeCaptionFont)));
  // A size in pixels rather than points keeps the caption independent of the screen's font DPI,
  // which matters in a bar of fixed height.
  font.setPixelSize(12);
  aLabel->setFont(font);
  QPalette pal = aLabel->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(aColor));
  aLabel->setPalette(pal);
}

QPixmap WarningPicture() {
  QPixmap pix(24, 24);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tri;
  tri.moveTo(12, 2);
  tri.lineTo(22, 21);
  tri.lineTo(2, 21);
  tri.closeSubpath();
  p.fillPath(tri, QColor(0xFF, 0xD5, 0x4F));
  p.setPen(QPen(QColor(0x60, 0x30, 0x00), 2));
  p.drawLine(QPointF(12, 8), QPointF(12, 14));
  p.drawPoint(QPointF(12, 18));
  return pix;
}

// The title bar's buttons show pictures only: screen readers (and anything
// that drives a window over AT-SPI) know them by these names. They are named
// when the chrome first shows, not while it is built, because a name sets up
// the accessibility bridge, which waits for the session bus.
void NameTitleButtons(std::initializer_list<std::pair<QAbstractButton*, const char*>> aButtons) {
  // Null buttons are skipped, and so are named ones: repeated shows change nothing and a name
  // given elsewhere survives.
  for (auto [button, text] : aButtons)
    if (button && button->accessibleName().isEmpty())
      button->setAccessibleName(QString::fromUtf8(text));
}

}  // namespace

QImage DrawTitleLogo() {
  return PaintedImage(QSize(62, 26), vorel::PreparedPictureRatio(), [](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("NanumGothic"));
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 62, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("QelloTalk"));
  });
}

TFormThemeLook FormThemeLook(EFormTheme aTheme) {
  TFormThemeLook look;
  switch (aTheme) {
    case ftBlue:
      // The values are positional and must follow the field order of TFormThemeLook; a field added
      // in the middle would shift the ones after it. The "W" and "B" endings of the picture names
      // must agree with the glyph set letter, because UpdateMaxImage builds its own name from that
      // letter.
      look = {true,         0xFF3295E6,     0xFF9BC9ED, 0xFFFFFFFF, 0xFF6F6F6F, "btnSysMinW",
              "btnSysMaxW", "btnSysCloseW", "W",        30,         true,       false};
      break;
    case ftGray:
      look = {true,         0xFFF2F2F2,     0xFFF2F2F2, 0xFF555664, 0xFFAAAEB3, "btnSysMinB",
              "btnSysMaxB", "btnSysCloseB", "B",        25,         false,      false};
      break;
    case ftRed:
      look = {true,         0xFFEE4018,     0xFFED7E64, 0xFFFFFFFF, 0xFF6F6F6F, "btnSysMinW",
              "btnSysMaxW", "btnSysCloseW", "W",        30,         false,      true};
      break;
    case ftNone:
      look.Applies = false;
      break;
  }
  return look;
}

std::optional<QRect> EdgeDragBounds(const QRect& aAnchorLTRB, QPointF aOffset, uint32_t aMask,
                                    int aMinWidth, int aMinHeight) {
  // aAnchorLTRB carries (left, top, right, bottom) in its four fields.
  int left = aAnchorLTRB.x();
  int top = aAnchorLTRB.y();
  int right = aAnchorLTRB.width();
  int bottom = aAnchorLTRB.height();
  // The offset is the whole distance since the press, not since the last move, so rounding errors
  // do not add up over a long drag.
  const int dx = static_cast<int>(std::lround(aOffset.x()));
  const int dy = static_cast<int>(std::lround(aOffset.y()));
  if (aMask & rmLeft) left += dx;
  if (aMask & rmTop) top += dy;
  if (aMask & rmRight) right += dx;
  if (aMask & rmBottom) bottom += dy;
  const int width = right - left;
  const int height = bottom - top;
  // Anchor (100, 100, 500, 400) with rmLeft and dx = 50 gives left 150 and width 350. With a
  // minimum width of 360 that returns nothing, and the caller leaves the window at its last
  // accepted bounds.
  if (std::abs(height) < aMinHeight || std::abs(width) < aMinWidth) return std::nullopt;
  return QRect(left, top, width, height);
}

QPixmap SysButtonImage(const std::string& aName, qreal aRatio) {
  // Corrected before the lookup, so that 0 and negative ratios share the cache entry of ratio 1.
  if (aRatio <= 0) aRatio = 1;
  // Allocated once and not freed, so no pixmap is destroyed during static destruction, when the
  // application object may already be gone. The ratio is part of the key because a window moved to
  // another screen needs a glyph drawn for that screen.
  static std::map<std::pair<std::string, qreal>, QPixmap>* cache =
      new std::map<std::pair<std::string, qreal>, QPixmap>();
  if (auto it = cache->find({aName, aRatio}); it != cache->end()) return it->second;
  static const std::map<std::string, char> kinds = {
      {"Min", 'N'}, {"Max", 'X'}, {"Nor", 'R'}, {"Close", 'C'}, {"Menu", 'M'}};
  const std::string prefix = "btnSys";
  // The name is taken apart from both ends: "btnSysCloseWOver" loses the prefix, then "Over", then
  // the set letter 'W', and the remaining "Close" selects the cross. A name that fails at any step
  // gives a null pixmap and is not cached.
  if (aName.rfind(prefix, 0) != 0) return {};
  std::string rest = aName.substr(prefix.size());
  bool over = false;
  // "Over" has to go before the set letter is read, since it stands last. The size test leaves at
  // least one character for that letter.
  if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, "Over") == 0) {
    over = true;
    rest.resize(rest.size() - 4);
  }
  if (rest.empty() || (rest.back() != 'W' && rest.back() != 'B')) return {};
  const bool white = rest.back() == 'W';
  rest.pop_back();
  auto kind = kinds.find(rest);
  if (kind == kinds.end()) return {};
  // The menu button is 50 x 20; the window buttons 14 x 26.
  QPixmap pix = kind->second == 'M' ? DrawGlyph('M', white, over, 50, 20, aRatio)
                                    : DrawGlyph(kind->second, white, over, 14, 26, aRatio);
  cache->emplace(std::make_pair(aName, aRatio), pix);
  return pix;
}

// ---------------------------------------------------------------- TBitmapButton

TBitmapButton::TBitmapButton(QWidget* aParent, int aWidth, int aHeight) : QAbstractButton(aParent) {
  setFixedSize(aWidth, aHeight);
  // A click on a title button must not take the keyboard focus from the control the user is typing
  // in.
  setFocusPolicy(Qt::NoFocus);
  // A widget without a cursor of its own shows its parent's; setting one keeps the arrow over the
  // button whatever the parent uses.
  setCursor(Qt::ArrowCursor);
}

void TBitmapButton::SetImageName(const std::string& aName) {
  FImageName = aName;
  update();
}

void TBitmapButton::paintEvent(QPaintEvent*) {
  const QPixmap pix = SysButtonImage(ShownImage(), devicePixelRatioF());
  // An unknown or empty image name paints nothing, but the button keeps its size and still takes
  // clicks.
  if (pix.isNull()) return;
  QPainter p(this);
  // Centring uses the logical size, because the pixel size would be doubled on a 2x screen. A 26
  // high glyph in a 35 high button starts at y = 4.
  const QSize shown = pix.deviceIndependentSize().toSize();
  p.drawPixmap((width() - shown.width()) / 2, (height() - shown.height()) / 2, pix);
}

void TBitmapButton::enterEvent(QEnterEvent* aEvent) {
  // The repaint asked for here picks the picture anew through ShownImage, so the flag must be set
  // before the paint event runs.
  FHovered = true;
  update();
  QAbstractButton::enterEvent(aEvent);
}

void TBitmapButton::leaveEvent(QEvent* aEvent) {
  FHovered = false;
  update();
  QAbstractButton::leaveEvent(aEvent);
}

// ---------------------------------------------------------------- TFillRect

TFillRect::TFillRect(QWidget* aParent, QRgb aFill, ECorners aCorners, int aRadius)
    : QWidget(aParent), FFill(aFill), FCorners(aCorners), FRadius(aRadius) {}

void TFillRect::SetFill(QRgb aFill) {
  FFill = aFill;
  update();
}

void TFillRect::SetBorder(QRgb aColor, int aWidth) {
  // The border is painted inside the widget's own rectangle. A layout on this widget needs margins
  // of at least aWidth, or its children cover the border.
  FBorder = aColor;
  FBorderWidth = aWidth;
  update();
}

void TFillRect::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = rect();
  if (FCorners == rcNone || FRadius <= 0) {
    // The border is a full rectangle in the border colour, of which the inset fill leaves just the
    // rim visible. This branch alone draws a border; the rounded shape below has none.
    if (FBorderWidth > 0) p.fillRect(r, QColor::fromRgba(FBorder));
    p.fillRect(r.adjusted(FBorderWidth, FBorderWidth, -FBorderWidth, -FBorderWidth),
               QColor::fromRgba(FFill));
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(r, FRadius, FRadius);
  // Square off the corners that are not rounded.
  if (FCorners == rcTop) path.addRect(QRectF(r.left(), r.center().y(), r.width(), r.height() / 2));
  // The added rectangle covers the half whose corners stay square: for rcBottom that is the upper
  // half, for rcTop the lower one.
  if (FCorners == rcBottom) path.addRect(QRectF(r.left(), r.top(), r.width(), r.height() / 2));
  // The rectangle overlaps the rounded shape. Under the default odd-even rule the overlap would
  // count as outside and leave a hole, so the rule must change before simplified() merges the two.
  path.setFillRule(Qt::WindingFill);
  p.fillPath(path.simplified(), QColor::fromRgba(FFill));
}

// ---------------------------------------------------------------- title drag

bool StartTitleDrag(QWidget* aHost, QPoint aGlobal, std::optional<QPoint>& aOffset) {
  // An offset left from an earlier drag would make the next mouse move shift the window, so it is
  // dropped before anything else.
  aOffset.reset();
  if (!aHost) return false;
  QWidget* window = aHost->window();
  // When the window system takes over the move, aOffset stays empty and TitleDragEvent ignores the
  // moves that follow. Moving the window here as well would work against the system.
  if (window->windowHandle() && window->windowHandle()->startSystemMove()) return true;
  // Fallback for platforms that refuse the system move. A press at (510, 210) on a frame at (500,
  // 200) stores (10, 10); a move to (530, 220) then puts the window at (520, 210).
  aOffset = aGlobal - window->frameGeometry().topLeft();
  return true;
}

void TitleDragEvent(QWidget* aHost, QEvent* aEvent, std::optional<QPoint>& aOffset) {
  switch (aEvent->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(aEvent);
      if (me->button() == Qt::LeftButton)
        StartTitleDrag(aHost, me->globalPosition().toPoint(), aOffset);
      break;
    }
    // Without a stored offset there is no manual drag under way, and the move is ignored.
    case QEvent::MouseMove:
      if (aOffset)
        aHost->move(static_cast<QMouseEvent*>(aEvent)->globalPosition().toPoint() - *aOffset);
      break;
    case QEvent::MouseButtonRelease:
      aOffset.reset();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- TFrameFormDefault

TFrameFormDefault::TFrameFormDefault(QWidget* aParent, TFormChromeTimings aTimings)
    : QWidget(aParent), FTimings(aTimings) {
  setObjectName("FrameFormDefault1");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  retApplication = new TFillRect(this, kChromeMainFill);
  retApplication->SetBorder(kChromeBorder, 1);
  outer->addWidget(retApplication);
  auto* app = new QVBoxLayout(retApplication);
  // One pixel on each side keeps the child bars off the border that retApplication paints.
  app->setContentsMargins(1, 1, 1, 1);
  app->setSpacing(0);

  retTop = new TFillRect(retApplication, 0xFF3295E6, TFillRect::rcTop, 5);
  retTop->setFixedHeight(kChromeTitleHeight);
  auto* topCol = new QVBoxLayout(retTop);
  topCol->setContentsMargins(0, 0, 0, 0);
  topCol->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(10, 0, 7, 0);
  bar->setSpacing(0);
  imgLogo = new vorel::TPreparedPictureLabel(retTop);
  imgLogo->setFixedSize(62, 26);
  lbCaption = new TCaptionLabel(retTop);
  // Presses on the caption have to reach retTop, whose event filter starts the title drag.
  lbCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
  ApplyCaptionFont(lbCaption, 0xFFFFFFFF);
  lyDisConnected = new QWidget(retTop);
  auto* disc = new QHBoxLayout(lyDisConnected);
  disc->setContentsMargins(0, 0, 6, 0);
  disc->setSpacing(4);
  auto* warn = new QLabel(lyDisConnected);
  warn->setFixedSize(24, 24);
  // Kept in a field so that setFormTheme can fill in the picture later.
  FDisconnectedSign = warn;
  // Its text and sign are given when the notice first shows (the first text
  // a widget gets sets up the accessibility bridge, which waits for the
  // session bus).
  lbDisConnected = new QLabel(lyDisConnected);
  ApplyCaptionFont(lbDisConnected, 0xFFFFFFFF);
  disc->addWidget(warn);
  disc->addWidget(lbDisConnected);
  lyDisConnected->hide();
  ltSysMenu = new QWidget(retTop);
  auto* sys = new QHBoxLayout(ltSysMenu);
  sys->setContentsMargins(0, 0, 0, 0);
  sys->setSpacing(6);
  btnFormMin = new TBitmapButton(ltSysMenu, 14, 26);
  btnFormMax = new TBitmapButton(ltSysMenu, 15, 26);
  btnFormClose = new TBitmapButton(ltSysMenu, 14, 26);
  btnFormMin->setObjectName("btnFormMin");
  btnFormMax->setObjectName("btnFormMax");
  btnFormClose->setObjectName("btnFormClose");
  sys->addWidget(btnFormMin);
  sys->addWidget(btnFormMax);
  sys->addWidget(btnFormClose);
  bar->addWidget(imgLogo);
  bar->addWidget(lbCaption, 1);
  bar->addWidget(lyDisConnected);
  bar->addWidget(ltSysMenu);
  topCol->addLayout(bar, 1);
  retTopLine = new TFillRect(retTop, 0xFF6F6F6F);
  retTopLine->setFixedHeight(1);
  topCol->addWidget(retTopLine);
  app->addWidget(retTop);

  retMain = new TFillRect(retApplication, kChromeMainFill);
  FMainLayout = new QVBoxLayout(retMain);
  FMainLayout->setContentsMargins(0, 0, 0, 0);
  FMainLayout->setSpacing(0);
  app->addWidget(retMain, 1);

  retBottom = new TFillRect(retApplication, kChromeBottomFill, TFillRect::rcBottom, 7);
  retBottom->setFixedHeight(30);
  auto* bottomCol = new QVBoxLayout(retBottom);
  bottomCol->setContentsMargins(0, 0, 0, 0);
  auto* bottomLine = new TFillRect(retBottom, kChromeBottomLine);
  bottomLine->setFixedHeight(1);
  bottomCol->addWidget(bottomLine);
  bottomCol->addStretch();
  app->addWidget(retBottom);

  // The bar has no drag code of its own: its mouse events come to eventFilter below. The close
  // button gets no handler in this constructor, unlike the other two.
  retTop->installEventFilter(this);
  QObject::connect(btnFormMin, &QAbstractButton::clicked, this, [this] { OnMinClick(); });
  QObject::connect(btnFormMax, &QAbstractButton::clicked, this, [this] { OnMaxClick(); });
  // Comes last because it touches the bars, labels and buttons created above.
  setFormTheme(ftBlue);
}

TFrameFormDefault::~TFrameFormDefault() = default;

void TFrameFormDefault::init(QWidget* aOwnerForm, bool aLogoVisible, EFormTheme aFormTheme,
                             const std::string& aCaption, bool /*aMaxResizable*/) {
  FOwnerForm = aOwnerForm;
  // The minimum size used by the edge drag is copied here once; a later change of the owner's
  // constraints reaches EdgeDragMove only through another init. A TConstrainedForm keeps its
  // limits itself, other widgets give their Qt minimum size.
  if (auto* constrained = dynamic_cast<vorel::TConstrainedForm*>(aOwnerForm)) {
    FMinWidth = constrained->Constraints().MinWidth;
    FMinHeight = constrained->Constraints().MinHeight;
  } else if (aOwnerForm) {
    FMinWidth = aOwnerForm->minimumWidth();
    FMinHeight = aOwnerForm->minimumHeight();
  }
  imgLogo->setVisible(aLogoVisible);
  lbCaption->setText(QString::fromStdString(aCaption));
  // Screen readers (and the window list) know the window by its caption.
  if (FOwnerForm && FOwnerForm->windowTitle().isEmpty() && !aCaption.empty())
    FOwnerForm->setWindowTitle(QString::fromStdString(aCaption));
  setFormTheme(aFormTheme);
  // Hides the notice again if the theme has just shown it, so after init it takes a further
  // setFormTheme call to bring it up.
  lyDisConnected->hide();
  // Lets eventFilter see the owner's window state changes, including those that do not come from
  // the maximise button.
  if (FOwnerForm) FOwnerForm->installEventFilter(this);
  UpdateMaxImage();
}

void TFrameFormDefault::setFormTheme(EFormTheme Value) {
  // Stored before anything else, because UpdateMaxImage and PaintTitle read the theme from this
  // field and not from a parameter.
  FFormTheme = Value;
  // Both optional parts start hidden, and the branches below show what the new theme wants;
  // otherwise a part of the previous theme would stay visible.
  lyDisConnected->hide();
  imgLogo->hide();
  const TFormThemeLook look = FormThemeLook(Value);
  if (!look.Applies) {
    // Bars of (almost) no height; the buttons keep their pictures.
    retTop->setFixedHeight(0);
    retBottom->setFixedHeight(0);
    return;
  }
  // Needed after a theme without bars, which has set this height to 0.
  retTop->setFixedHeight(kChromeTitleHeight);
  retTop->SetFill(look.TitleFill);
  ApplyCaptionFont(lbCaption, look.CaptionColor);
  btnFormMin->SetImageName(look.MinImage);
  btnFormClose->SetImageName(look.CloseImage);
  UpdateMaxImage();
  retTopLine->SetFill(look.TitleLine);
  retBottom->setFixedHeight(look.BottomHeight);
  if (look.LogoShown) {
    imgLogo->setFixedSize(62, 26);
    imgLogo->SetPreparedPicture(kTitleLogoPicture, &DrawTitleLogo);
    imgLogo->show();
  }
  if (look.DisconnectedShown) {
    // The null pixmap doubles as the mark that the notice has not been shown yet, so the sign and
    // the text are set once.
    if (FDisconnectedSign->pixmap().isNull()) {
      FDisconnectedSign->setPixmap(WarningPicture());
      lbDisConnected->setText(QString::fromUtf8(kChromeDisconnected));
    }
    lyDisConnected->show();
  }
  // The fill set above is the active one. An inactive window gets its paler fill at once here,
  // without the delay that setFormActive uses.
  if (!FFormActiva) PaintTitle(false);
}

void TFrameFormDefault::PaintTitle(bool aActive) {
  const TFormThemeLook look = FormThemeLook(FFormTheme);
  if (!look.Applies) return;
  retTop->SetFill(aActive ? look.TitleFill : look.InactiveFill);
}

QRgb TFrameFormDefault::TitleFill() const {
  return retTop->Fill();
}

void TFrameFormDefault::setFormActive(bool Value) {
  // Repeated notices of the same state must not restart the delay or repaint the bar.
  if (Value == FFormActiva) return;
  FFormActiva = Value;
  if (Value) {
    // A pending deactivation timer is left running on purpose of no stop being needed: when it
    // fires, OnDeactivateTimer checks the flag again and paints nothing.
    PaintTitle(true);
    return;
  }
  // Created on the first deactivation and reused afterwards; being a child of this widget, it is
  // deleted with it.
  if (!FTmDeactivateDly) {
    FTmDeactivateDly = new QTimer(this);
    FTmDeactivateDly->setSingleShot(true);
    QObject::connect(FTmDeactivateDly, &QTimer::timeout, this, [this] { OnDeactivateTimer(); });
  }
  // Going inactive is painted late, so a window that loses and regains activation within the delay
  // does not flicker. Starting a running timer begins the delay anew.
  FTmDeactivateDly->start(FTimings.DeactivateDelay);
}

void TFrameFormDefault::OnDeactivateTimer() {
  FTmDeactivateDly->stop();
  // The window may have become active again since the timer started, so the current state decides.
  if (!FFormActiva) PaintTitle(false);
}

void TFrameFormDefault::UpdateMaxImage() {
  const TFormThemeLook look = FormThemeLook(FFormTheme);
  if (!look.Applies) return;
  const bool maximized = FOwnerForm && FOwnerForm->isMaximized();
  // The picture shows what a click would do: a maximised window gets the restore glyph, for
  // example "btnSysNor" with "W" as "btnSysNorW". Without an owner the maximise glyph is used.
  btnFormMax->SetImageName(std::string(maximized ? "btnSysNor" : "btnSysMax") + look.GlyphSet);
}

void TFrameFormDefault::OnMaxClick() {
  if (!FOwnerForm) return;
  if (FOwnerForm->isMaximized())
    FOwnerForm->showNormal();
  else
    FOwnerForm->showMaximized();
  UpdateMaxImage();
}

void TFrameFormDefault::OnMinClick() {
  // A TConstrainedForm has its own way to minimise, which must be preferred over the plain Qt
  // call. The cast gives null for a missing owner too, so both branches are then skipped.
  if (auto* constrained = dynamic_cast<vorel::TConstrainedForm*>(FOwnerForm))
    constrained->ExecMinimize();
  else if (FOwnerForm)
    FOwnerForm->showMinimized();
}

void TFrameFormDefault::SetMouseDown(QWidget* AForm, uint32_t ResizeMask, QPointF aGlobalMouse) {
  if (!AForm) return;
  const QRect g = AForm->geometry();
  // Stores left, top, right and bottom in the form EdgeDragBounds expects, not a normal rectangle:
  // geometry (100, 50) of 400 x 300 becomes (100, 50, 500, 350). QRect::right() would not do, as
  // it is one less than x + width.
  anchor_g = QRect(g.x(), g.y(), g.x() + g.width(), g.y() + g.height());
  anchor_c = aGlobalMouse;
  // A non-null form_ref is what marks a drag as running for EdgeDragMove and EdgeDragEnd.
  form_ref = AForm;
  resize_m = ResizeMask;
  FResizeCnt = 0;
}

void TFrameFormDefault::SetMouseDown(QWidget* AForm, uint32_t ResizeMask) {
  // For callers without a mouse event at hand; the pointer's present global position becomes the
  // anchor.
  SetMouseDown(AForm, ResizeMask, QCursor::pos());
}

void TFrameFormDefault::EdgeDragMove(QPointF aGlobalMouse) {
  if (!form_ref) return;
  // Every sixth move is skipped: fewer re-layouts of the host while dragging.
  if (FResizeCnt > 4) {
    FResizeCnt = 0;
    return;
  }
  ++FResizeCnt;
  const auto bounds =
      EdgeDragBounds(anchor_g, aGlobalMouse - anchor_c, resize_m, FMinWidth, FMinHeight);
  // Bounds below the minimum size are dropped, not clamped, so the window keeps its last geometry
  // until the pointer comes back into range.
  if (bounds) form_ref->setGeometry(*bounds);
}

void TFrameFormDefault::EdgeDragEnd() {
  // Releases that end no drag arrive here as well, for instance from mouseReleaseEvent, and must
  // change nothing.
  if (!form_ref) return;
  form_ref = nullptr;
  resize_m = 0;
}

void TFrameFormDefault::mouseMoveEvent(QMouseEvent* aEvent) {
  // Serves drags in which this widget itself receives the mouse; a TEdgeStrip calls EdgeDragMove
  // directly.
  if (form_ref) EdgeDragMove(aEvent->globalPosition());
  QWidget::mouseMoveEvent(aEvent);
}

void TFrameFormDefault::mouseReleaseEvent(QMouseEvent* aEvent) {
  EdgeDragEnd();
  QWidget::mouseReleaseEvent(aEvent);
}

bool TFrameFormDefault::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The state can change without a click on the button, for example through the window manager, so
  // the glyph follows the event.
  if (aWatched == FOwnerForm && aEvent->type() == QEvent::WindowStateChange) {
    UpdateMaxImage();
  } else if (aWatched == retTop) {
    // Before init there is no owner, and the window that contains this frame is dragged instead.
    TitleDragEvent(FOwnerForm ? FOwnerForm : window(), aEvent, FTitleDragOffset);
  }
  // The filter only observes: the base class returns false, so the owner and the title bar still
  // handle their events.
  return QWidget::eventFilter(aWatched, aEvent);
}

void TFrameFormDefault::showEvent(QShowEvent* aEvent) {
  // Runs at each show, but buttons that already have a name are passed over.
  NameTitleButtons({{btnFormMin, "최소화"}, {btnFormMax, "최대화"}, {btnFormClose, "닫기"}});
  QWidget::showEvent(aEvent);
}

// ---------------------------------------------------------------- TFrameFormSubDefault

TFrameFormSubDefault::TFrameFormSubDefault(QWidget* aParent) : QWidget(aParent) {
  setObjectName("FrameFormSubDefault1");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  retApplication = new TFillRect(this, 0xFFFFFFFF);
  retApplication->SetBorder(kSubBorder, 1);
  outer->addWidget(retApplication);
  auto* app = new QVBoxLayout(retApplication);
  app->setContentsMargins(1, 1, 1, 1);
  app->setSpacing(0);

  retTop = new TFillRect(retApplication, kSubTitleFill);
  retTop->setFixedHeight(36);
  auto* topCol = new QVBoxLayout(retTop);
  topCol->setContentsMargins(0, 0, 0, 0);
  topCol->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(9, 0, 9, 0);
  bar->setSpacing(6);
  lbCaption = new TCaptionLabel(retTop);
  lbCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
  ApplyCaptionFont(lbCaption, kSubCaption);
  // 35 pixels of button and the 1 pixel line fill the 36 pixel bar; the painted glyph is smaller
  // and gets centred.
  btnFormMin = new TBitmapButton(retTop, 14, 35);
  btnFormClose = new TBitmapButton(retTop, 14, 35);
  btnFormMin->setObjectName("btnFormMin");
  btnFormClose->setObjectName("btnFormClose");
  // This frame has one fixed look, so its pictures are set here once instead of through a theme.
  btnFormMin->SetImageName("btnSysMinB");
  btnFormClose->SetImageName("btnSysCloseB");
  bar->addWidget(lbCaption, 1);
  bar->addWidget(btnFormMin);
  bar->addWidget(btnFormClose);
  topCol->addLayout(bar, 1);
  retTopLine = new TFillRect(retTop, kSubTitleLine);
  retTopLine->setFixedHeight(1);
  topCol->addWidget(retTopLine);
  app->addWidget(retTop);

  retMain = new TFillRect(retApplication, 0xFFFFFFFF);
  auto* mainLayout = new QVBoxLayout(retMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  app->addWidget(retMain, 1);

  retTop->installEventFilter(this);
  QObject::connect(btnFormMin, &QAbstractButton::clicked, this, [this] {
    // Adding the flag to the present state keeps a maximised flag, so the dialog can come back
    // maximised. Clicks before init find no owner and do nothing.
    if (FOwnerForm) FOwnerForm->setWindowState(FOwnerForm->windowState() | Qt::WindowMinimized);
  });
}

void TFrameFormSubDefault::init(QWidget* aOwnerForm, bool /*aLogoVisible*/,
                                const std::string& aCaption, bool aMaxResizeable) {
  FOwnerForm = aOwnerForm;
  setTitle(aCaption);
  FMaxResizable = aMaxResizeable;
  // Screen readers (and the window list) know the dialog by its caption.
  if (FOwnerForm && FOwnerForm->windowTitle().isEmpty())
    FOwnerForm->setWindowTitle(QString::fromStdString(aCaption));
}

void TFrameFormSubDefault::setTitle(const std::string& aTitle) {
  lbCaption->setText(QString::fromStdString(aTitle));
}

bool TFrameFormSubDefault::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // Unlike TFrameFormDefault, this frame has no fallback window: without an owner the bar cannot
  // be dragged.
  if (aWatched == retTop && FOwnerForm) TitleDragEvent(FOwnerForm, aEvent, FTitleDragOffset);
  return QWidget::eventFilter(aWatched, aEvent);
}

void TFrameFormSubDefault::showEvent(QShowEvent* aEvent) {
  NameTitleButtons({{btnFormMin, "최소화"}, {btnFormClose, "닫기"}});
  QWidget::showEvent(aEvent);
}

// ---------------------------------------------------------------- TEdgeStrip

TEdgeStrip::TEdgeStrip(QWidget* aParent, TFrameFormDefault* aChrome, uint32_t aMask)
    : QWidget(aParent), FChrome(aChrome), FMask(aMask) {
  // A strip with both a horizontal and a vertical edge in its mask is a corner. Top left and
  // bottom right share the cursor that runs along that diagonal; the other two corners take the
  // opposite one.
  const bool horizontal = aMask & (rmLeft | rmRight);
  const bool vertical = aMask & (rmTop | rmBottom);
  if (horizontal && vertical)
    setCursor((aMask == (rmLeft | rmTop) || aMask == (rmRight | rmBottom)) ? Qt::SizeFDiagCursor
                                                                           : Qt::SizeBDiagCursor);
  else
    setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
}

void TEdgeStrip::mousePressEvent(QMouseEvent* aEvent) {
  // The drag resizes the top-level window holding the strip. The event is not passed to the base
  // class and so stays accepted, which makes Qt send the following moves and the release to this
  // strip even when the pointer leaves it.
  if (aEvent->button() == Qt::LeftButton && FChrome)
    FChrome->SetMouseDown(window(), FMask, aEvent->globalPosition());
}

void TEdgeStrip::mouseMoveEvent(QMouseEvent* aEvent) {
  // Moves without a drag under way end in EdgeDragMove, which returns while form_ref is null.
  if (FChrome) FChrome->EdgeDragMove(aEvent->globalPosition());
}

void TEdgeStrip::mouseReleaseEvent(QMouseEvent*) {
  // The release position is not applied, so the window keeps the bounds of the last move that was
  // accepted.
  if (FChrome) FChrome->EdgeDragEnd();
}

}  // namespace talk
