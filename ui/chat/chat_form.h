// The chat window of one room (TfrmChat): the window chrome and exactly one
// chat view (the talk view for one-to-one, group and secret rooms, the
// meeting view for a meeting room). Per room it remembers position, size
// and always-on-top in "chatroom.ini" of the per-account folder, and one zoom
// level for all rooms; it flashes its taskbar entry when a message arrives
// while it is inactive; it keeps forwarded messages until its view has
// finished initialising; it closes itself when the view asks and then tells
// the room registry. Main thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/protocol/cmd.h"
#include "comm/transport/json.h"
#include "core/services/chat_form.h"

class QLabel;
class QTimer;

namespace talk {

class TChatRoom;
class TFrameChatView;
class TFrameFormDefault;
class TEdgeStrip;

// The displays as the window sees them.
struct TChatFormScreen {
  QSize Screen;          // the primary display
  QSize WorkArea;        // its work area
  QSize VirtualDesktop;  // every display together
};
// The displays; tests replace it.
extern std::function<TChatFormScreen()> gChatFormScreen;

// The first size of a room window for a screen height: up to 768 gives
// 325 x 540, up to 900 gives 340 x 610, above 900 gives 400 x 720.
QSize DefaultChatFormSize(int aScreenHeight);
// A stored position kept inside the virtual desktop (10 pixels in).
QPoint DecideFormPos(int aLastPosX, int aLastPosY, QSize aFormSize, QSize aDesktop);
// A stored size, or the screen-height default when it does not fit.
QSize AdjustFormSize(int aWid, int aHei, QSize aScreen);

enum EMsgForwardType { mftText = 0, mftAttach = 1, mftEmoticon = 2 };

struct TMsgforwardObject {
  EMsgForwardType FMsgType = mftText;
  std::string FMsgText;           // the text, or the file path
  std::optional<TJson> FJsonObj;  // the emoticon
};

// How the window makes its view (the talk view, the meeting view); set by
// the application, tests install fakes. Null: no view.
using TChatViewFactory = std::function<TFrameChatView*(ERoomType aRoomType, QWidget* aOwner)>;
extern TChatViewFactory gChatViewFactory;

class TfrmChat : public QWidget {
 public:
  TfrmChat(QWidget* AOwner, ERoomType aChatRoomType, const std::string& aRoomID);
  ~TfrmChat() override;

  const std::string& TagRoomID() const { return FTagRoomID; }
  ERoomType RoomType() const { return FRoomType; }
  TFrameChatView* FrameChatView() const { return FFrameChatView; }

  void setChatRoom(std::shared_ptr<TChatRoom> aChatRoom);
  std::shared_ptr<TChatRoom> getChatRoom() const;
  void ShowByNotiClicked();
  void doMsgSend(const std::string& aText, bool aFileAttach);
  void doEmoticonSend(const std::string& aEmoticonId);
  void doEmoticonSend(const TJson* aEmoticonJson);
  void ReserveForwardTextMsg(const std::string& aMsgText);
  void ReserveForwardAttachMsg(const std::string& aFilePath);
  void ReserveForwardEmoticonMsg(TJson aJsonObj);
  void ProcessMsgForward();

  int ZoomLevel() const { return FZoomLevel; }
  void SetZoomLevel(int Value);
  void IncZoomLevel() { SetZoomLevel(FZoomLevel + 1); }
  void DecZoomLevel() { SetZoomLevel(FZoomLevel - 1); }
  void updateDomainPolicy() {}
  void Deinit();
  // Saves the window's settings and unbinds its view from the room, while
  // the room and the session it points into still live. The registry calls
  // it when it lets the window go: the window itself is deleted later, from
  // the event loop, and an event it takes before then (an activation) must
  // not reach a room of a session that has ended.
  void DetachRoom();

  bool Inited() const { return FInited; }
  bool Flash() const { return FFlash; }
  void setFlash(bool Value);
  bool FormAlwaysOnTop() const { return FFormAlwaysOnTop; }
  void setFormAlwaysOnTop(bool Value);
  bool FormIsActive() const;

  void loadSetting();
  void saveSetting();

  // The folder of "chatroom.ini", ending with "/".
  std::string AppSettingPath;
  std::function<void(const std::string& aRoomID)> OnChatRoomDestroy;

  TFrameFormDefault* FFrameFormDefault = nullptr;
  QWidget* lyContent = nullptr;
  TEdgeStrip *lyResizeLeft = nullptr, *lyResizeTop = nullptr, *lyResizeRight = nullptr,
             *lyResizeBottom = nullptr;
  QLabel* imgResize = nullptr;
  QTimer* tmClose = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
  void keyReleaseEvent(QKeyEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void InitFormMinSize();
  void onChatViewClose();
  void onChatViewNewMsg();
  void onInitComplete();
  void onTitleUpdate();
  void PlaceEdges();

  std::string FTagRoomID;
  ERoomType FRoomType;
  TFrameChatView* FFrameChatView = nullptr;
  bool FFlash = false;
  bool FInited = false;
  bool FFormAlwaysOnTop = false;
  int FZoomLevel = 0;
  std::vector<TMsgforwardObject> FMsgForwardObjList;
};

// The window as the room registry holds it: a handle that follows the
// window and does nothing once the window has gone.
class TChatFormRef : public IChatForm, public std::enable_shared_from_this<TChatFormRef> {
 public:
  explicit TChatFormRef(TfrmChat* aForm) : FForm(aForm) {}
  TfrmChat* Form() const { return FForm.data(); }

  void setChatRoom(std::shared_ptr<TChatRoom> aChatRoom) override;
  std::shared_ptr<TChatRoom> getChatRoom() const override;
  void ShowForm() override;
  void ShowByNotiClicked() override;
  bool Active() const override;
  void doMsgSend(const std::string& aText, bool aIsFile) override;
  void doEmoticonSend(const TJson& aEmoticon) override;
  void ReserveForwardAttachMsg(const std::string& aFilePath) override;
  void ReserveForwardTextMsg(const std::string& aText) override;
  void ReserveForwardEmoticonMsg(TJson aEmoticon) override;
  void updateDomainPolicy() override {}
  void Release() override;

 private:
  QPointer<TfrmChat> FForm;
};

// The registry's factory: a new hidden window behind a handle.
std::shared_ptr<IChatForm> MakeChatForm(const std::string& aRoomId, ERoomType aRoomType);

}  // namespace talk
