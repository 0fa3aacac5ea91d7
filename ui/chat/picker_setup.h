// The set-up that the contact-picking dialogs share (a room's add-members and
// forward dialogs, the meeting's invite dialog): the dialog frame, the
// friends and chart tabs, the friends search and the friends rows. Main
// thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/rooms/chat_room.h"

class QDialog;
class QFrame;
class QLineEdit;
class QListWidget;
class QString;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace talk {

// A friends row's tag: 1 once its picture was drawn.
inline constexpr int kPickerTagRole = 0x0100 + 3;  // Qt::UserRole + 3

class TFrameFormSubDefault;
class TfmOrgChart;

// The dialog's frame: a borderless dialog with the small title bar, whose
// close button rejects it; the host lays its parts into the returned layout
// of the content area.
QVBoxLayout* MakeDialogFrame(QDialog* aForm, const std::string& aTitle,
                             TFrameFormSubDefault*& aFrame);

// The friends tab: the search row ("친구 찾기", with a clear button shown
// while there is text) over the friends list (36-pixel pictures). The tab's
// layout is a QVBoxLayout, for a host that puts more between them. The list
// is in edit mode with check boxes (the member rows' ShowCheck appearance).
QWidget* MakeFriendsTab(QLineEdit*& aSearch, QToolButton*& aClear, QListWidget*& aList);

// The chart tab: a framed holder, named aHolderName, that the chart view
// goes into once it is made (MakeChartView).
QWidget* MakeChartTab(const char* aHolderName, QFrame*& aHolder);

// The chart view in aHolder, with the session of aRoom (the one its room
// registry belongs to) when there is one.
TfmOrgChart* MakeChartView(QFrame* aHolder, const TChatRoom* aRoom);

// Hides the rows whose text lacks the trimmed search text (in any case),
// all shown for none; aClear shows while there is a search text.
void ApplySearch(QListWidget* aList, QToolButton* aClear, const QString& aText);

// The friends list: one unchecked, checkable row of aRowH pixels per
// contact, with its talk and user ids. aPicturesOf, when given: each row
// shows the contact's picture (the row's own, else that room's).
void FillUserList(QListWidget* aList, const std::vector<TChatRoom::TListRow>& aRows, int aRowH,
                  TChatRoom* aPicturesOf = nullptr);

}  // namespace talk
