// The profile window (TfrmUserProfileDetail): a contact's full-size picture
// with the status message over it, the name and user id in its title, and
// the EE badge. The window shows itself first with a turning progress
// picture and loads the picture 100 ms later, so that a picture fetched from
// the file server does not keep the window from appearing. Opened by the
// contact list and the chat view, modal. Main thread only.
#pragma once

#include <QDialog>
#include <QImage>

#include <functional>

class QLabel;
class QTimer;

namespace talk {

class TBuddy;
class TFillRect;
class TFrameFormSubDefault;

// The 45 x 45 progress picture: 8 frames, one turn in 0.75 s, repeating.
class TProgressSpinner : public QWidget {
 public:
  static constexpr int kFrames = 8;
  static constexpr int kSide = 45;
  static constexpr int kTurnMs = 750;

  explicit TProgressSpinner(QWidget* aParent);
  void Start();
  void Stop();
  bool Running() const;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  QTimer* FTimer;
  int FFrame = 0;
};

class TfrmUserProfileDetail : public QDialog {
 public:
  explicit TfrmUserProfileDetail(QWidget* aOwner = nullptr);

  // Keeps the contact (not owned; null: nothing is ever shown), starts the
  // 100 ms timer and the progress picture.
  void init(TBuddy* aBuddy);
  // The timer's tick: title, status message, picture, EE badge.
  void Timer1Timer();
  TBuddy* Buddy() const { return FBuddy; }
  // The caption now shown.
  QString Caption() const;

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QLabel* imgUserPic = nullptr;
  TFillRect* rtUserNickBack = nullptr;
  QLabel* lbUserNick = nullptr;
  TProgressSpinner* imgProgress = nullptr;
  QLabel* imgEEProf = nullptr;
  QTimer* Timer1 = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  TBuddy* FBuddy = nullptr;
};

// The profile window as its openers run it: made (owned by aOwner),
// initialised with the contact (null when unknown), run modally (aExec;
// unset: exec()) and released.
void ShowUserProfileDetail(QWidget* aOwner, TBuddy* aBuddy,
                           const std::function<void(TfrmUserProfileDetail&)>& aExec = {});

}  // namespace talk
