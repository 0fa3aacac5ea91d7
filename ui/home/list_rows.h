// The row appearances of the home screen's lists: three families (chat-room
// rows, contact rows, room-member rows), each a plain appearance and two
// edit variants (a delete button or a check box at the row's left), drawn by
// one item delegate from the row's data values. The row layout and the
// choice of the badge sprite's picture are plain functions, so that they are
// tested without a screen. Main thread only.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talk {

// The data values a row carries, as item-model roles. The row's main text is
// the display role and its picture the decoration role.
enum ERowRole : int {
  rrText = Qt::DisplayRole,
  rrImage = Qt::DecorationRole,
  rrTextBottom = Qt::UserRole + 1,
  rrTextRight,
  rrTextRightBottom,
  rrRImage,     // the sprite picture's number
  rrKey,        // "talkid" or "roomid"
  rrRecentDate  // a room's recent-message date (real number)
};

enum ERowFamily { rfTalkList, rfTalkUserList, rfChatRoomInfo };
enum ERowVariant { rvPlain, rvDelete, rvShowCheck };

// A registered appearance: its family and variant.
struct TRowAppearance {
  ERowFamily Family = rfTalkList;
  ERowVariant Variant = rvPlain;
};
// The registry of appearance names ("TalkListItem", "TalkUserListItemDelete",
// "ChatRoomInfoListItemShowCheck", ...); none for an unknown name.
std::optional<TRowAppearance> FindRowAppearance(const std::string& aName);
// The registered name of an appearance.
std::string RowAppearanceName(TRowAppearance aAppearance);
// 44, 50 or 62.
int RowDefaultHeight(ERowFamily aFamily);
// The glyph button's width in the edit variants (0 for the plain one).
inline constexpr int kRowGlyphWidth = 28;
// The glyph button of a row drawn in aRow: the strip of kRowGlyphWidth at
// the row's left, which takes the clicks, and the 16-pixel box drawn in it.
QRect RowGlyphStrip(const QRect& aRow);
QRect RowGlyphBox(const QRect& aRow);

// The internal offsets of one row's objects (they add to the list's own
// design offsets).
struct TRowLayout {
  int ImageX = 0;
  int TextX = 0;
  int TextWidth = -1;  // -1: not set by the layout
  int BottomX = 0, BottomY = 0, BottomWidth = -1, BottomHeight = -1;
  int RightX = 0, RightWidth = -1;
  int RImageY = 0, RImageWidth = -1;
  int RightBottomX = 0, RightBottomY = 0;
};
TRowLayout ComputeRowLayout(ERowFamily aFamily, int aGlyphWidth, int aImageWidth, int aRowWidth,
                            int aTextWidth);

// The sprite picture for a row's "RImage" value: empty 0, a number its
// absolute value, true 1, a text that is an integer its absolute value, else
// 0; clamped to the last picture. None when the sprite has no pictures.
std::optional<int> SpriteRow(const QVariant& aValue, int aRightImageCount);

// Where a list's design puts the row objects and how it draws them.
struct TRowDesign {
  int RowHeight = 44;
  int ImageSize = 54;
  int ImageX = 0;
  QPoint TextOffset;
  bool TextBold = true;
  QPoint BottomOffset;
  int BottomHeight = 34;
  QRgb BottomColour = 0xFF8B8F96;
  int RightFontSize = 11;
  QRgb RightColour = 0xFFA2A9AF;
  int RightY = 2;
  int RImageY = 26;
  QPoint RightBottomOffset;
  bool Accessory = false;
};

// Draws the rows of one family. The sprite source is a picture on the
// list's form, referenced, not owned: when it is freed the rows draw no
// sprite. A list names an edit appearance (a Delete or ShowCheck variant of
// its family); in the list's edit mode every row is drawn with it: the glyph
// button at the row's left and the other objects moved right by its width.
// The ShowCheck box shows the row's check state and a click on the button
// toggles it (as the space bar does).
class TListRowDelegate : public QStyledItemDelegate {
 public:
  TListRowDelegate(TRowAppearance aAppearance, TRowDesign aDesign, QObject* aParent);
  void SetAppearance(TRowAppearance aAppearance) { FAppearance = aAppearance; }
  void SetEditAppearance(ERowVariant aVariant) { FEditVariant = aVariant; }
  ERowVariant EditAppearance() const { return FEditVariant; }
  // Redraws the list's rows.
  void SetEditMode(bool aOn);
  bool EditMode() const { return FEditMode; }
  // The appearance the rows are drawn with now.
  TRowAppearance ShownAppearance() const;
  const TRowDesign& Design() const { return FDesign; }
  void SetRightImage(QLabel* aSprite, int aCount);
  int RightImageCount() const { return FSpriteCount; }

  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption,
             const QModelIndex& aIndex) const override;
  // The row's own size hint's height when it has one, else the design's.
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
  bool editorEvent(QEvent* aEvent, QAbstractItemModel* aModel, const QStyleOptionViewItem& aOption,
                   const QModelIndex& aIndex) override;

 private:
  TRowAppearance FAppearance;
  ERowVariant FEditVariant = rvPlain;
  bool FEditMode = false;
  TRowDesign FDesign;
  QPointer<QLabel> FSprite;
  int FSpriteCount = 0;
};

// A timer as the presenters see it: the frames give them a QTimer
// (MakeQtHomeTimer).
class IHomeTimer {
 public:
  virtual ~IHomeTimer() = default;
  virtual void Start() = 0;  // starting a running timer changes nothing
  virtual void Stop() = 0;
  virtual bool Active() const = 0;
  virtual int Interval() const = 0;
  virtual void SetInterval(int aMs) = 0;
};
// A QTimer, single-shot in effect: aFired runs when it fires (the owner
// stops or restarts it there).
std::unique_ptr<IHomeTimer> MakeQtHomeTimer(QObject* aParent, int aIntervalMs,
                                            std::function<void()> aFired);

}  // namespace talk
