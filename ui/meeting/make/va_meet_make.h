// The meeting-making dialog (TfrmVAMeetMake): 304 x 144, titled "회의룸 생성",
// in which the user names a new meeting ("방 제목") before the session asks
// the meeting service for a server. "생성" ends it with modal result 1,
// "취소" with 2, the title bar's close button with 0. Main thread only.
#pragma once

#include <QDialog>

#include <string>

#include "core/services/va_meeting.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace talk {

class TFrameFormSubDefault;

class TfrmVAMeetMake : public QDialog, public IVAMeetMakeDialog {
 public:
  explicit TfrmVAMeetMake(QWidget* AOwner = nullptr);

  // Places the dialog with its horizontal centre at aX and its bottom edge
  // at aY (the mouse pointer, for the session's caller), kept on the screen.
  void PlaceAtPointer(int aX, int aY);

  // IVAMeetMakeDialog
  int ShowModal() override { return exec(); }
  std::string MeetTitle() const override;

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QWidget* lyContent = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* edtMeetTitle = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnMake = nullptr;
  QLabel* Label3 = nullptr;

 protected:
  void showEvent(QShowEvent* aEvent) override;
};

}  // namespace talk
