// The crash notice (TfrmExceptionAlarm): a borderless 450 x 280 dialog with
// the title "QelloTalk 오류 안내", the two lines that ask for a report, the
// error message in a read-only memo, and two answers: report and restart
// (result 1) or exit (result 5). The title's close button gives result 0.
#pragma once

#include <QDialog>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace talk {

class TFrameFormSubDefault;

class TfrmExceptionAlarm : public QDialog {
 public:
  explicit TfrmExceptionAlarm(QWidget* AOwner = nullptr);

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QLabel* FrameCaption = nullptr;
  QAbstractButton* FrameCloseButton = nullptr;
  QPlainTextEdit* mmExceptionMessage = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnExit = nullptr;
};

}  // namespace talk
