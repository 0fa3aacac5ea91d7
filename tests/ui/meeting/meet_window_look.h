// What the meeting window shows, found as a user or a screen reader finds
// it: the tile strip in the widget tree, the layout and the chat by what
// their switches offer on the accessibility bus, the sharer's name bar over
// the large view, and the chat rows' texts.
#pragma once

#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>

#include <string>
#include <vector>

#include "tests/ui/widget_find.h"
#include "ui/meeting/meet_window.h"
#include "ui/meeting/tiles/video_tiles.h"

namespace talk::testing {

// The strip of five tiles, wherever the layout has put it.
inline TFrameCamViewList* TileStrip(const TFrameChatViewVM& aView) {
  return FindOne<TFrameCamViewList>(aView);
}

// The name a screen reader reads for the widget.
inline QString ReadName(QWidget* aWidget) {
  QAccessibleInterface* a = aWidget ? QAccessible::queryAccessibleInterface(aWidget) : nullptr;
  return a ? a->text(QAccessible::Name) : QString();
}

// The expanded layout: the layout switch offers to go back to "작게 보기".
inline bool Expanded(const TFrameChatViewVM& aView) {
  return ReadName(aView.btnMode) == QString::fromUtf8("작게 보기");
}
// The normal layout: the switch offers "크게 보기".
inline bool NormalLayout(const TFrameChatViewVM& aView) {
  return ReadName(aView.btnMode) == QString::fromUtf8("크게 보기");
}

// The chat under the media is open: its switch offers "채팅 닫기" (closed:
// "채팅 열기").
inline bool ChatOpen(const TFrameChatViewVM& aView) {
  return ReadName(FindOne<QToolButton>(aView, QStringLiteral("btnShowChat"))) ==
         QString::fromUtf8("채팅 닫기");
}
inline bool ChatClosed(const TFrameChatViewVM& aView) {
  return ReadName(FindOne<QToolButton>(aView, QStringLiteral("btnShowChat"))) ==
         QString::fromUtf8("채팅 열기");
}

// The name bar over a picture frame: the sharer's name, empty while the bar
// is hidden.
inline std::string NameBar(const TImgFrm& aFrame) {
  const QLabel* bar = FindOne<QLabel>(aFrame, QStringLiteral("lyMainTop"));
  return bar && !bar->isHidden() ? bar->text().toStdString() : std::string();
}

// The chat rows' texts in list order, as the rows show them.
inline std::vector<std::string> ChatRows(const TFrameChatViewVM& aView) {
  std::vector<std::string> out;
  const QListWidget* list = aView.lbChat;
  for (int i = 0; i < list->count(); ++i)
    if (const QWidget* row = list->itemWidget(list->item(i)))
      if (const QLabel* text = row->findChild<QLabel*>()) out.push_back(text->text().toStdString());
  return out;
}

}  // namespace talk::testing
