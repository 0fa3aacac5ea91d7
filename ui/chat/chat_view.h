// The chat view base (TFrameChatView): the frame that a chat window hosts
// for its room. It binds the room's eleven events to its own operations,
// keeps the window's caption text, raises the requests only the window can
// carry out (close, flash, resize, always on top, title), and shows a small
// note bubble under a control. The talk view and the meeting view derive
// from it. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "core/services/chat_form.h"

class QFrame;
class QLabel;

namespace talk {

class TFrameChatView : public QWidget, public IChatViewEvents {
 public:
  explicit TFrameChatView(QWidget* aOwner = nullptr);
  ~TFrameChatView() override;

  // Binds the room's events to this view; null unbinds (the room is told
  // that no window shows it any more). The same room again does nothing.
  virtual void setChatRoom(std::shared_ptr<TChatRoom> Value);
  const std::shared_ptr<TChatRoom>& ChatRoom() const { return FChatRoom; }

  const std::string& CaptionTitle() const { return FCaptionTitle; }
  void setCaptionTitle(const std::string& Value);

  // Raises OnTitleUpdateEvent, also when the caption did not change.
  virtual void UpdateTitle();
  // Raises OnInitComplete, then asks the room to refresh its members'
  // thumbnails.
  virtual void DoInitComplete();
  virtual void doMsgSend(const std::string& aText, bool aFileAttach,
                         const std::string& aMacFilePath) = 0;
  virtual void doEmoticonSend(const std::string& aEmoticonId) = 0;
  virtual void Deinit() {}
  virtual void FormActivate() {}
  virtual void FormDeactivate() {}
  virtual void ActivateByNotiClicked() {}
  // The window's key events once the view has initialised.
  virtual void FrameKeyDown(QKeyEvent* /*aEvent*/) {}
  virtual void FrameKeyUp(QKeyEvent* /*aEvent*/) {}

  // The note bubble under aTarget; a click on it closes it.
  void ShowPopupNoti(QWidget* aTarget, const std::string& aMsg);
  QFrame* popNoti = nullptr;
  QLabel* txtPopup = nullptr;

  std::function<void()> OnTitleUpdateEvent;
  std::function<void()> OnChatViewClose;
  std::function<void()> OnChatViewNewMsg;
  std::function<void()> OnInitComplete;
  std::function<void(int aWidth, int aHeight)> OnFormResizeRequest;
  std::function<void(int aWidth, int aHeight)> OnFormMinResizeRequest;
  std::function<void(bool aValue)> OnFormAlwaysOnTopRequest;
  QWidget* OwnerForm = nullptr;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

  std::shared_ptr<TChatRoom> FChatRoom;
  std::string FCaptionTitle;
};

}  // namespace talk
