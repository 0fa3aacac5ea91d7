// The meeting invite dialog (TfrmChatRoomVAInviteUser, "화상회의 대화상대
// 추가"): contacts picked from the friends list or from the organisation
// chart; only the tab in front counts when "확인" is pressed. While open it
// shows whether the meeting runs, with its id and the number of attendees.
// It reads the meeting through a getter, never through a kept pointer, so a
// meeting that ends while the dialog is open leaves nothing dangling. Main
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/chat/invite_base_form.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class QFrame;

namespace talk {

class TChatRoom;
class TFrameFormSubDefault;
class TfmOrgChart;
namespace meet {
class TPluginVAMeeting;
}

class TfrmChatRoomVAInviteUser : public TInviteBaseForm {
 public:
  explicit TfrmChatRoomVAInviteUser(QWidget* aOwner = nullptr);
  ~TfrmChatRoomVAInviteUser() override;

  // aMeeting: the meeting now, or null once it is gone (asked at each check).
  void init(std::shared_ptr<TChatRoom> aChatRoom,
            std::function<const meet::TPluginVAMeeting*()> aMeeting);
  void setVAMeetingEnable(bool aValue);
  // The 2-second check: the attendee count and the meeting id.
  void CheckVA();
  // The organisation chart view of the room's session, made on first need.
  TfmOrgChart* OrgChart();
  void btnOKClick();

  std::function<void(const std::string& aInviteUserList)> OnConfirmBtnClickEvent;

  TFrameFormSubDefault* FrameFormSubDefault1 = nullptr;
  QLabel* lbVAState = nullptr;
  QTabWidget* TabControl1 = nullptr;
  QWidget* tabUser = nullptr;
  QWidget* tabOrg = nullptr;
  QLineEdit* edtSearch = nullptr;
  QToolButton* btnSearchClear = nullptr;
  QListWidget* lvUserList = nullptr;
  QFrame* Rectangle5 = nullptr;
  QPushButton* TMSFMXBitmap1 = nullptr;
  QTimer* tmVaCheck = nullptr;

 private:
  std::shared_ptr<TChatRoom> FChatRoom;
  std::function<const meet::TPluginVAMeeting*()> FMeeting;
  int FMemberCnt = 0;
  std::string FMeetId;
  TfmOrgChart* FFrameOrgChart = nullptr;
};

}  // namespace talk
