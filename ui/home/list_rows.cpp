/*
 * Draws the rows of the home screen's lists and answers clicks on their check boxes. A registered
 * name is turned into a family and variant, from which the delegate picks the shown appearance,
 * computes the offsets and paints the row from its model data. Edit mode swaps in the edit
 * variant, and painting and click handling both read that same choice, so a check box takes clicks
 * only while it is drawn. The layout, glyph and sprite functions keep no state. A small QTimer
 * wrapper for the presenters is here as well.
 */
#include "ui/home/list_rows.h"

#include <QAbstractItemView>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygon>
#include <QTimer>
#include <cstdlib>

namespace talk {

namespace {

struct TRowName {
  const char* Name;
  ERowFamily Family;
  ERowVariant Variant;
};
// Searched in both directions, name to appearance and back, so each name and each family and
// variant pair may stand here once only. The nine entries cover the three families times the three
// variants; a new family or variant needs its own entries, or RowAppearanceName returns an empty
// name for it.
constexpr TRowName kRowNames[] = {
    {"TalkListItem", rfTalkList, rvPlain},
    {"TalkListItemDelete", rfTalkList, rvDelete},
    {"TalkListItemShowCheck", rfTalkList, rvShowCheck},
    {"TalkUserListItem", rfTalkUserList, rvPlain},
    {"TalkUserListItemDelete", rfTalkUserList, rvDelete},
    {"TalkUserListItemShowCheck", rfTalkUserList, rvShowCheck},
    {"ChatRoomInfoListItem", rfChatRoomInfo, rvPlain},
    {"ChatRoomInfoListItemDelete", rfChatRoomInfo, rvDelete},
    {"ChatRoomInfoListItemShowCheck", rfChatRoomInfo, rvShowCheck},
};

QString RoleText(const QModelIndex& aIndex, int aRole) {
  return aIndex.data(aRole).toString();
}

// The row's picture: an image, a pixmap or an icon (as list-widget rows
// carry theirs).
QPixmap RowPicture(const QModelIndex& aIndex, int aSize) {
  // The stored type decides the conversion. A row without a picture, or with a value of another
  // type, gives a null pixmap, which paint takes as nothing to draw.
  const QVariant v = aIndex.data(rrImage);
  switch (v.typeId()) {
    case QMetaType::QImage:
      return QPixmap::fromImage(v.value<QImage>());
    case QMetaType::QPixmap:
      return v.value<QPixmap>();
    case QMetaType::QIcon:
      // An icon has no single size, so it is asked for at the row's picture size; what it returns
      // may be smaller, and paint then stretches it.
      return v.value<QIcon>().pixmap(aSize, aSize);
    default:
      return {};
  }
}

class THomeQtTimer final : public IHomeTimer {
 public:
  THomeQtTimer(QObject* aParent, int aIntervalMs, std::function<void()> aFired) : FTimer(aParent) {
    FTimer.setInterval(aIntervalMs);
    // The timer is not set to single-shot, so aFired runs again after each interval until Stop is
    // called.
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, std::move(aFired));
  }
  void Start() override {
    // QTimer::start on a running timer begins the interval anew. The test keeps the current
    // countdown, as IHomeTimer::Start promises.
    if (!FTimer.isActive()) FTimer.start();
  }
  void Stop() override { FTimer.stop(); }
  bool Active() const override { return FTimer.isActive(); }
  int Interval() const override { return FTimer.interval(); }
  void SetInterval(int aMs) override { FTimer.setInterval(aMs); }

 private:
  QTimer FTimer;
};

}  // namespace

std::optional<TRowAppearance> FindRowAppearance(const std::string& aName) {
  // The match is exact and case-sensitive.
  for (const TRowName& n : kRowNames)
    if (aName == n.Name) return TRowAppearance{n.Family, n.Variant};
  return std::nullopt;
}

std::string RowAppearanceName(TRowAppearance aAppearance) {
  for (const TRowName& n : kRowNames)
    if (n.Family == aAppearance.Family && n.Variant == aAppearance.Variant) return n.Name;
  return {};
}

int RowDefaultHeight(ERowFamily aFamily) {
  switch (aFamily) {
    case rfTalkList:
      return 44;
    case rfTalkUserList:
      return 50;
    default:
      return 62;
  }
}

TRowLayout ComputeRowLayout(ERowFamily aFamily, int aGlyphWidth, int aImageWidth, int aRowWidth,
                            int aTextWidth) {
  TRowLayout l;
  l.ImageX = aGlyphWidth;
  // The text starts after the glyph and the picture, with a 5-pixel gap only when there is a
  // picture. A chat row with glyph 28 and picture 54 gets 28 + 54 + 5 = 87; a room-member row with
  // glyph 0 and picture 36 gets 36 + 2 + 5 = 43.
  int x = aGlyphWidth + aImageWidth;
  if (aFamily == rfChatRoomInfo) x += 2;
  if (aImageWidth > 0) x += 5;
  l.TextX = x;
  // Room-member rows have a single line of text, so the other fields keep their defaults, with -1
  // for the widths that are not set.
  if (aFamily == rfChatRoomInfo) return l;
  l.BottomX = x;
  l.BottomY = 26;
  l.RightX = 0;
  l.RImageY = 20;
  l.RImageWidth = 20;
  if (aFamily == rfTalkList) {
    l.BottomHeight = 32;
    l.TextWidth = aRowWidth - 160;
    l.BottomWidth = aRowWidth - 160;
    l.RightBottomX = 0;
    l.RightBottomY = 20;
  } else {
    l.BottomWidth = aRowWidth - 20;
    // What is left beside the text, less a 20-pixel margin: for a row of 300, a text width of 150
    // and x = 59 this is 300 - 150 - 59 - 20 = 71.
    l.RightWidth = aRowWidth - aTextWidth - x - 20;
  }
  return l;
}

std::optional<int> SpriteRow(const QVariant& aValue, int aRightImageCount) {
  // Without pictures there is no valid index, and paint relies on this to skip its division by the
  // count.
  if (aRightImageCount <= 0) return std::nullopt;
  long long v = 0;
  if (!aValue.isValid() || aValue.isNull()) {
    v = 0;
  } else if (aValue.typeId() == QMetaType::UInt || aValue.typeId() == QMetaType::ULongLong) {
    v = static_cast<long long>(aValue.toULongLong());
  } else if (aValue.typeId() == QMetaType::Bool) {
    v = aValue.toBool() ? 1 : 0;
  } else {
    bool ok = false;
    // Signed numbers and texts share this path through their text form. With 5 pictures "-3" gives
    // 3, " 12 " gives 12 and is then cut to 4, and "abc" or "2.5" is no integer and gives 0.
    const long long n = aValue.toString().trimmed().toLongLong(&ok);
    v = ok ? std::llabs(n) : 0;
  }
  const int last = aRightImageCount - 1;
  if (v >= last) return last;
  return static_cast<int>(v);
}

std::unique_ptr<IHomeTimer> MakeQtHomeTimer(QObject* aParent, int aIntervalMs,
                                            std::function<void()> aFired) {
  // The timer is handed over stopped; the caller has to call Start.
  return std::make_unique<THomeQtTimer>(aParent, aIntervalMs, std::move(aFired));
}

QRect RowGlyphStrip(const QRect& aRow) {
  return QRect(aRow.left(), aRow.top(), kRowGlyphWidth, aRow.height());
}

QRect RowGlyphBox(const QRect& aRow) {
  // Centred in the row's height: in a row of 44 the box starts (44 - 16) / 2 = 14 pixels down. It
  // ends at 6 + 16 = 22 pixels from the left, inside the 28-pixel click strip.
  return QRect(aRow.left() + 6, aRow.top() + (aRow.height() - 16) / 2, 16, 16);
}

// ------------------------------------------------------------ TListRowDelegate

TListRowDelegate::TListRowDelegate(TRowAppearance aAppearance, TRowDesign aDesign, QObject* aParent)
    : QStyledItemDelegate(aParent), FAppearance(aAppearance), FDesign(aDesign) {}

// aCount is how many pictures of equal height are stacked from top to bottom in the label's
// pixmap; paint cuts the pixmap by it.
void TListRowDelegate::SetRightImage(QLabel* aSprite, int aCount) {
  FSprite = aSprite;
  FSpriteCount = aCount;
}

void TListRowDelegate::SetEditMode(bool aOn) {
  if (FEditMode == aOn) return;
  FEditMode = aOn;
  // The view paints on its viewport, so that is what must be updated. The view is found through
  // the delegate's parent; with another parent only the flag changes and nothing is redrawn.
  if (auto* view = qobject_cast<QAbstractItemView*>(parent())) view->viewport()->update();
}

TRowAppearance TListRowDelegate::ShownAppearance() const {
  // A list that named no edit variant keeps its own appearance in edit mode. The family is the
  // same in both cases.
  if (FEditMode && FEditVariant != rvPlain) return {FAppearance.Family, FEditVariant};
  return FAppearance;
}

QSize TListRowDelegate::sizeHint(const QStyleOptionViewItem& aOption,
                                 const QModelIndex& aIndex) const {
  const QSize own = aIndex.data(Qt::SizeHintRole).toSize();
  // A model without a size hint gives an invalid size with a negative height, so the design's
  // height is used.
  return QSize(aOption.rect.width(), own.height() > 0 ? own.height() : FDesign.RowHeight);
}

bool TListRowDelegate::editorEvent(QEvent* aEvent, QAbstractItemModel* aModel,
                                   const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) {
  const QEvent::Type t = aEvent->type();
  if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease &&
      t != QEvent::MouseButtonDblClick)
    // The space bar toggles a checkable row.
    return QStyledItemDelegate::editorEvent(aEvent, aModel, aOption, aIndex);
  // No box but the ShowCheck button's is drawn: only it takes clicks.
  if (ShownAppearance().Variant != rvShowCheck) return false;
  // The cast holds because the test above let only the three mouse button event types through.
  const auto* me = static_cast<QMouseEvent*>(aEvent);
  const Qt::ItemFlags flags = aModel->flags(aIndex);
  if (me->button() != Qt::LeftButton || !(flags & Qt::ItemIsUserCheckable) ||
      !(flags & Qt::ItemIsEnabled) ||
      !RowGlyphStrip(aOption.rect).contains(me->position().toPoint()))
    return false;
  // Press and double click on the button are consumed without a change. The toggle waits for the
  // release, so one click changes the state once.
  if (t != QEvent::MouseButtonRelease) return true;
  const bool on = aIndex.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  // A partly checked row counts as not checked and becomes checked. The result is the model's
  // answer, false when it refuses the change.
  return aModel->setData(aIndex, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void TListRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& aOption,
                             const QModelIndex& aIndex) const {
  // The view uses one painter for its rows, so the pen, brush, font and hints changed here must be
  // put back. Both ways out of this method call restore.
  p->save();
  const QRect r = aOption.rect;
  const bool selected = aOption.state & QStyle::State_Selected;
  p->fillRect(r, selected ? QColor(0xE8, 0xF0, 0xFB) : QColor(Qt::white));
  p->setRenderHint(QPainter::Antialiasing);

  const TRowAppearance shown = ShownAppearance();
  const int glyph = shown.Variant == rvPlain ? 0 : kRowGlyphWidth;
  const int imageSize = FDesign.ImageSize;
  // The picture's space is reserved from the design's size even when the row has no picture, which
  // keeps the texts of all rows aligned. The last argument only affects RightWidth, which is not
  // used here.
  const TRowLayout l = ComputeRowLayout(shown.Family, glyph, imageSize, r.width(), r.width() / 2);
  // The edit variants' button at the row's left.
  if (glyph > 0) {
    const QRect g = RowGlyphBox(r);
    if (shown.Variant == rvDelete) {
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0xE0, 0x3E, 0x3E));
      p->drawEllipse(g);
      p->fillRect(QRect(g.left() + 4, g.center().y() - 1, 8, 2), Qt::white);
    } else if (aIndex.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
      p->setPen(Qt::NoPen);
      p->setBrush(QColor(0x2F, 0x80, 0xED));
      p->drawRoundedRect(g, 3, 3);
      p->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p->drawPolyline(
          QPolygon({QPoint(g.left() + 4, g.top() + 8), QPoint(g.left() + 7, g.top() + 11),
                    QPoint(g.left() + 12, g.top() + 5)}));
    } else {
      p->setPen(QColor(0x9A, 0xA0, 0xA8));
      p->setBrush(Qt::white);
      // The half-pixel inset puts the one-pixel outline on pixel centres; with antialiasing it
      // would otherwise blur over two pixels.
      p->drawRoundedRect(QRectF(g).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
  }
  // The picture.
  const QPixmap img = RowPicture(aIndex, imageSize);
  if (!img.isNull()) {
    // Centred in the row's height and stretched to a square of imageSize, whatever the picture's
    // own proportions.
    const QRect ir(r.left() + FDesign.ImageX + l.ImageX, r.top() + (r.height() - imageSize) / 2,
                   imageSize, imageSize);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    p->drawPixmap(ir, img);
  }
  const int textLeft = r.left() + FDesign.ImageX + l.TextX + FDesign.TextOffset.x();
  QFont f = aOption.font;
  f.setFamily(QStringLiteral("맑은 고딕"));
  f.setPixelSize(13);
  f.setBold(FDesign.TextBold);
  p->setFont(f);
  p->setPen(QColor(0x23, 0x26, 0x2B));
  // The accessory: a "more" chevron at the row's right end.
  constexpr int kAccessoryWidth = 22;
  if (FDesign.Accessory) {
    const int x = r.right() - 14, y = r.center().y();
    p->setPen(QPen(QColor(0x9A, 0xA0, 0xA8), 2));
    p->drawPolyline(QPolygon({QPoint(x - 4, y - 6), QPoint(x + 2, y), QPoint(x - 4, y + 6)}));
    p->setPen(QColor(0x23, 0x26, 0x2B));
  }
  // The 90 pixels hold the time text and the badge, which room-member rows do not have. With
  // r.right() at 299 and textLeft at 87 the text gets 299 - 87 - 90 = 122 pixels, or 100 with the
  // accessory. The floor of 10 keeps the width positive in a very narrow list.
  const int rightReserve =
      (FAppearance.Family == rfChatRoomInfo ? 10 : 90) + (FDesign.Accessory ? kAccessoryWidth : 0);
  const int textWidth = std::max(10, r.right() - textLeft - rightReserve);
  if (shown.Family == rfChatRoomInfo) {
    p->drawText(QRect(textLeft, r.top(), textWidth, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                p->fontMetrics().elidedText(RoleText(aIndex, rrText), Qt::ElideRight, textWidth));
    // QRect::bottom is the last pixel line inside the row, so the separator does not run into the
    // next row.
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), QColor(0xE8, 0xE8, 0xE8));
    p->restore();
    return;
  }
  const int top = r.top() + FDesign.TextOffset.y();
  p->drawText(QRect(textLeft, top, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
              p->fontMetrics().elidedText(RoleText(aIndex, rrText), Qt::ElideRight, textWidth));
  // The detail line.
  f.setBold(false);
  f.setPixelSize(12);
  p->setFont(f);
  p->setPen(QColor::fromRgba(FDesign.BottomColour));
  const QRect bottom(r.left() + FDesign.ImageX + l.BottomX + FDesign.BottomOffset.x(),
                     r.top() + FDesign.BottomOffset.y(), textWidth, FDesign.BottomHeight);
  // simplified turns line breaks and runs of blanks into single spaces, so a message of several
  // lines fits on this one line.
  p->drawText(bottom, Qt::AlignLeft | Qt::AlignTop,
              p->fontMetrics().elidedText(RoleText(aIndex, rrTextBottom).simplified(),
                                          Qt::ElideRight, textWidth));
  // The right-hand time text.
  f.setPixelSize(FDesign.RightFontSize);
  p->setFont(f);
  p->setPen(QColor::fromRgba(FDesign.RightColour));
  // The box ends 10 pixels before the row's right edge, the same margin as the badge below.
  p->drawText(QRect(r.right() - 90, r.top() + FDesign.RightY + 8, 80, 16),
              Qt::AlignRight | Qt::AlignVCenter, RoleText(aIndex, rrTextRight));
  // The sprite picture (the chat list's unread badge) and the count on it.
  const std::optional<int> sprite = SpriteRow(aIndex.data(rrRImage), FSpriteCount);
  QLabel* src = FSprite.data();
  // The label may be gone or may have no pixmap yet; the row is then drawn without a badge. A row
  // without a number still gets picture 0.
  if (sprite && src && !src->pixmap().isNull()) {
    const QPixmap pm = src->pixmap();
    // A sprite 100 pixels high with 5 pictures gives h = 20, and picture 2 is cut from y = 40. The
    // division is in floating point, so a height that the count does not divide evenly loses
    // nothing.
    const qreal h = static_cast<qreal>(pm.height()) / FSpriteCount;
    const QRectF source(0, *sprite * h, pm.width(), h);
    const QRectF target(r.right() - 10 - pm.width(), r.top() + l.RImageY + FDesign.RImageY,
                        pm.width(), h);
    p->drawPixmap(target, pm, source);
    // Only chat rows write a number over the picture; contact rows show the bare picture.
    if (FAppearance.Family == rfTalkList) {
      f.setPixelSize(11);
      f.setBold(true);
      p->setFont(f);
      p->setPen(Qt::white);
      p->drawText(target, Qt::AlignCenter, RoleText(aIndex, rrTextRightBottom));
    }
  }
  p->restore();
}

}  // namespace talk
