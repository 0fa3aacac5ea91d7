// The message input at the bottom of the talk view (TFrmMsgInput): Enter
// sends, Shift+Enter breaks the line, Esc clears; pasted pictures, dropped
// files and dropped objects go to the view through the events; three tool
// buttons (send a file, attachment menu, emoticons) and the send button; the
// font follows the chat window's zoom level. It knows nothing of rooms.
// Main thread only.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include <functional>
#include <string>

class QLineEdit;
class QMimeData;
class QPushButton;
class QTimer;
class QToolButton;

namespace talk {

class TFillRect;
class TFrmMsgInput;

// The memo: a plain text box that hands its keys and drops to the frame.
class TMsgMemo : public QPlainTextEdit {
 public:
  TMsgMemo(TFrmMsgInput& aFrame, QWidget* aParent);
  // What the input method holds but has not handed to the text yet.
  const QString& PreeditText() const { return FPreedit; }

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
  void inputMethodEvent(QInputMethodEvent* aEvent) override;
  void dragEnterEvent(QDragEnterEvent* aEvent) override;
  void dragMoveEvent(QDragMoveEvent* aEvent) override;
  void dropEvent(QDropEvent* aEvent) override;

 private:
  TFrmMsgInput& FFrame;
  QString FPreedit;
};

// The memo's font size for each zoom level 0 to 9.
inline constexpr int CST_INPUT_ZOOM_FONT_SIZE[10] = {12, 13, 14, 15, 17, 19, 21, 23, 25, 27};
// At most this many characters are typed.
inline constexpr int kMsgInputMaxLength = 8000;

class TFrmMsgInput : public QWidget {
 public:
  explicit TFrmMsgInput(QWidget* aParent = nullptr);

  // The talk view makes its input area five times as high.
  static int GetFrameDefaultSize() { return 20; }

  void SendInputTextMsg() { SendTextMsg(); }
  void SetFocusAfterDelay();
  void setInputEnable(bool Value);
  // 0 to 9; other values change nothing.
  void SetZoomLevel(int aVal);
  void InitContentHeight();
  void SendTextMsg();
  // A drop on the memo: the drag's source (inside the program) and its data.
  void DropReceived(QObject* aSource, const QMimeData* aData);

  // A text, a file or an emoticon is to be sent.
  std::function<void(const std::string& aText, bool aFileAttach, bool aIsEmoticon)> OnInputComplete;
  // Ctrl+V or Ctrl+I: true when the owner takes a picture from the clipboard
  // (the key is consumed).
  std::function<bool(QObject* aSender)> OnMsgInputBitmapPaste;
  // Whether an emoticon is waiting to be sent.
  std::function<bool(QObject* aSender)> OnMsgInputEmoticonAvailable;
  // An object dragged inside the program was dropped (the drag's source);
  // true when handled.
  std::function<bool(QObject* aSource)> OnObjectInputComplete;
  std::function<void(const std::string& aText, bool aFileAttach, const std::string& aMacFilePath)>
      OnFileInputComplete;
  std::function<void()> OnFileInputCompleteEnd;

  QWidget* lyTool = nullptr;
  TFillRect *retFileTrans = nullptr, *retAttach = nullptr, *retEmoticon = nullptr;
  QToolButton* btFileTrans = nullptr;
  QToolButton* btAttach = nullptr;
  QToolButton* btEmoticon = nullptr;
  QPushButton* btSend = nullptr;
  TMsgMemo* mmMsg = nullptr;
  QLineEdit* edtTempEdit = nullptr;
  QTimer* tmSend = nullptr;
  QTimer* tmClear = nullptr;
  QTimer* tmFocusDelay = nullptr;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;

 private:
  friend class TMsgMemo;
  // True when the memo consumed the key.
  bool MemoKeyDown(QKeyEvent* aEvent);
  void MemoDrop(QDropEvent* aEvent);
  void DoSendMsg(bool aFileAttach, const std::string& aText, bool aIsEmoticon);

  bool FInputEnable = true;
};

}  // namespace talk
