/*
 * Turns keys, input-method text, drops and button clicks on a message box into calls of the
 * owner's callbacks. The memo offers each key to MemoKeyDown first and edits text only when the
 * frame declines. Enter reaches SendTextMsg through a 50 ms timer, the send button directly;
 * DoSendMsg then hands the text to OnInputComplete and empties the box. Emptying it starts a
 * second short timer that brings the focus back. Callbacks are optional and tested before use.
 */
#include "ui/chat/msg_input.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/art/painted_icons.h"
#include "ui/chrome/window_chrome.h"

namespace talk {

namespace {
constexpr QRgb kToolHover = 0xFFF0F0F0;
constexpr QRgb kToolNormal = 0xFFFFFFFF;
}  // namespace

// ---- TMsgMemo

TMsgMemo::TMsgMemo(TFrmMsgInput& aFrame, QWidget* aParent)
    : QPlainTextEdit(aParent), FFrame(aFrame) {
  setAcceptDrops(true);
}

void TMsgMemo::keyPressEvent(QKeyEvent* aEvent) {
  if (FFrame.MemoKeyDown(aEvent)) {
    aEvent->accept();
    return;
  }
  if (aEvent->key() == Qt::Key_Escape) {
    // An empty memo lets Esc through to the view.
    aEvent->ignore();
    return;
  }
  // Keep the length limit for typed text.
  if (!aEvent->text().isEmpty() && aEvent->text().at(0).isPrint() &&
      toPlainText().size() >= kMsgInputMaxLength && !textCursor().hasSelection()) {
    // At 8000 characters a further printable key is swallowed here. Backspace and the arrow keys
    // still get through, as they carry no printable text, and so does a key that replaces a
    // selection.
    aEvent->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(aEvent);
}

void TMsgMemo::inputMethodEvent(QInputMethodEvent* aEvent) {
  // Each event replaces the stored text, so an event without a preedit string empties it.
  // SendTextMsg reads it when the memo itself is empty.
  FPreedit = aEvent->preeditString();
  QPlainTextEdit::inputMethodEvent(aEvent);
}

void TMsgMemo::dragEnterEvent(QDragEnterEvent* aEvent) {
  // The drag's source is told "link", so it has no reason to remove its data as after a move.
  // Every drag is accepted here; DropReceived sorts out what can be used.
  aEvent->setDropAction(Qt::LinkAction);
  aEvent->accept();
}

void TMsgMemo::dragMoveEvent(QDragMoveEvent* aEvent) {
  aEvent->setDropAction(Qt::LinkAction);
  aEvent->accept();
}

void TMsgMemo::dropEvent(QDropEvent* aEvent) {
  // The base class is not called, so dropped text is not inserted into the memo.
  FFrame.MemoDrop(aEvent);
  aEvent->setDropAction(Qt::LinkAction);
  aEvent->accept();
}

// ---- TFrmMsgInput

TFrmMsgInput::TFrmMsgInput(QWidget* aParent) : QWidget(aParent) {
  setObjectName("FrmMsgInput");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  lyTool = new QWidget(this);
  lyTool->setFixedHeight(25);
  auto* tl = new QHBoxLayout(lyTool);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(0);
  // Each tool button is a picture; its accessible name says what it does,
  // for screen readers and anything driving the window over AT-SPI.
  // The pictures are painted for the screen's ratio (the text glyphs they
  // replace, "..." and ":)", were faint grey dots at 1x).
  auto tool = [&](const char* aName, const char* aPicture, const char* aAccessible,
                  TFillRect*& aRect) {
    aRect = new TFillRect(lyTool, kToolNormal);
    aRect->setFixedSize(33, 24);
    auto* b = new QToolButton(aRect);
    b->setObjectName(aName);
    b->setIcon(ButtonIcon(aPicture, ""));
    b->setIconSize(ButtonPictureSize(aPicture));
    b->setAccessibleName(QString::fromUtf8(aAccessible));
    b->setAutoRaise(true);
    b->setGeometry(0, 0, 33, 24);
    // The button covers its whole rectangle, so both are watched: whichever of them gets the mouse
    // event, the rectangle changes colour.
    b->installEventFilter(this);
    aRect->installEventFilter(this);
    tl->addWidget(aRect);
    auto* line = new TFillRect(lyTool, 0xFFDFDFDF);
    line->setFixedWidth(1);
    tl->addWidget(line);
    return b;
  };
  btFileTrans = tool("btFileTrans", "btnFileTrans", "파일전송", retFileTrans);
  btAttach = tool("btAttach", "btnAttach", "첨부", retAttach);
  btEmoticon = tool("btEmoticon", "btnEmoticon", "이모티콘", retEmoticon);
  tl->addStretch(1);
  outer->addWidget(lyTool);
  auto* bottomLine = new TFillRect(this, 0xFFDFDFDF);
  bottomLine->setFixedHeight(1);
  outer->addWidget(bottomLine);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  mmMsg = new TMsgMemo(*this, this);
  mmMsg->setObjectName("mmMsg");
  mmMsg->setAccessibleName(QString::fromUtf8("메시지 입력"));
  QFont f("맑은 고딕");
  f.setPointSize(CST_INPUT_ZOOM_FONT_SIZE[0]);
  mmMsg->setFont(f);
  mmMsg->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mmMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mmMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mmMsg->setFrameShape(QFrame::NoFrame);
  row->addWidget(mmMsg, 1);
  btSend = new QPushButton("전송", this);
  btSend->setObjectName("btSend");
  btSend->setFixedWidth(79);
  btSend->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  row->addWidget(btSend);
  outer->addLayout(row, 1);

  // A focus stop outside the visible area.
  edtTempEdit = new QLineEdit(this);
  edtTempEdit->setGeometry(0, -50, 10, 10);

  tmSend = new QTimer(this);
  tmSend->setSingleShot(true);
  // A second Enter within the 50 ms restarts the timer, so the two give one send. Text that the
  // input method commits in that time is already in the memo when it is read.
  tmSend->setInterval(50);
  tmClear = new QTimer(this);
  tmClear->setSingleShot(true);
  tmClear->setInterval(5);
  tmFocusDelay = new QTimer(this);
  tmFocusDelay->setSingleShot(true);
  tmFocusDelay->setInterval(100);
  QObject::connect(tmSend, &QTimer::timeout, this, [this] { SendTextMsg(); });
  QObject::connect(tmClear, &QTimer::timeout, this, [this] {
    // InitContentHeight also runs on a change of parent, when the frame may be hidden and should
    // not take the focus.
    if (isVisible()) mmMsg->setFocus();
  });
  QObject::connect(tmFocusDelay, &QTimer::timeout, this, [this] { mmMsg->setFocus(); });
  QObject::connect(btSend, &QPushButton::clicked, this, [this] { SendTextMsg(); });
  QObject::connect(mmMsg, &QPlainTextEdit::textChanged, this, [this] {
    // Pasted text is cut at the limit too.
    const QString t = mmMsg->toPlainText();
    if (t.size() > kMsgInputMaxLength) {
      QString cut = t.left(kMsgInputMaxLength);
      // The limit counts UTF-16 units, so the cut can split a pair: with an emoji at indexes 7999
      // and 8000, left(8000) keeps only its first half, which is dropped, leaving 7999 units.
      if (cut.back().isHighSurrogate()) cut.chop(1);
      // This emits textChanged again; the shortened text passes the length test, so the nesting
      // ends there.
      mmMsg->setPlainText(cut);
      mmMsg->moveCursor(QTextCursor::End);
    }
  });
}

bool TFrmMsgInput::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aEvent->type() == QEvent::Enter || aEvent->type() == QEvent::Leave) {
    const QRgb fill = aEvent->type() == QEvent::Enter ? kToolHover : kToolNormal;
    for (TFillRect* r : {retFileTrans, retAttach, retEmoticon}) {
      if (aWatched == r || aWatched->parent() == r) {
        // Leaving the button for its own rectangle keeps the hover.
        if (aEvent->type() == QEvent::Leave && r->underMouse()) continue;
        r->SetFill(fill);
      }
    }
  }
  return QWidget::eventFilter(aWatched, aEvent);
}

void TFrmMsgInput::changeEvent(QEvent* aEvent) {
  // Moving the frame to another parent discards the typed text.
  if (aEvent->type() == QEvent::ParentChange) InitContentHeight();
  QWidget::changeEvent(aEvent);
}

bool TFrmMsgInput::MemoKeyDown(QKeyEvent* aEvent) {
  const int key = aEvent->key();
  // Masking drops the keypad flag, which would otherwise spoil the exact comparison with
  // ControlModifier below.
  const Qt::KeyboardModifiers mods =
      aEvent->modifiers() &
      (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (key == Qt::Key_Escape) {
    if (mmMsg->toPlainText().isEmpty()) return false;
    mmMsg->clear();
    return true;
  }
  // Only Shift keeps Enter for a line break; Ctrl+Enter and Alt+Enter send as well.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(mods & Qt::ShiftModifier)) {
    tmSend->start();
    return true;
  }
  if (mods == Qt::ControlModifier) {
    if (key == Qt::Key_A) {
      mmMsg->selectAll();
      return true;
    }
    if (key == Qt::Key_I || key == Qt::Key_V) {
      if (OnMsgInputBitmapPaste && OnMsgInputBitmapPaste(mmMsg)) return true;
      // A clipboard that offers nothing (no owner on X11) has nothing to
      // paste; the text control would read through a null.
      if (key == Qt::Key_V &&
          (!QGuiApplication::clipboard() || !QGuiApplication::clipboard()->mimeData()))
        return true;
    }
  }
  return false;
}

void TFrmMsgInput::MemoDrop(QDropEvent* aEvent) {
  DropReceived(aEvent->source(), aEvent->mimeData());
}

void TFrmMsgInput::DropReceived(QObject* aSource, const QMimeData* aData) {
  // An object taken by the owner ends the drop, so its data is not also read as files. Otherwise
  // only local files count: two files and a web link give two OnFileInputComplete calls and one
  // closing call.
  if (aSource && OnObjectInputComplete && OnObjectInputComplete(aSource)) return;
  if (!OnFileInputComplete) return;
  int count = 0;
  const QMimeData* data = aData;
  if (data && data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile()) continue;
      OnFileInputComplete(url.toLocalFile().toStdString(), true, "");
      ++count;
    }
  }
  if (count > 0 && OnFileInputCompleteEnd) OnFileInputCompleteEnd();
}

void TFrmMsgInput::SendTextMsg() {
  // A waiting emoticon goes out first as a message of its own. That call leaves the memo alone, so
  // the typed text is still there for the next step.
  if (OnMsgInputEmoticonAvailable && OnMsgInputEmoticonAvailable(this)) DoSendMsg(false, "", true);
  const QString typed = mmMsg->toPlainText().trimmed();
  if (!typed.isEmpty()) {
    DoSendMsg(false, typed.toStdString(), false);
    return;
  }
  // Characters the input method still holds.
  const QString pending = mmMsg->PreeditText().trimmed();
  if (!pending.isEmpty()) DoSendMsg(false, pending.toStdString(), false);
}

void TFrmMsgInput::DoSendMsg(bool aFileAttach, const std::string& aText, bool aIsEmoticon) {
  // The owner is called before the box is emptied. A file or an emoticon leaves the typed text in
  // place.
  if (OnInputComplete) OnInputComplete(aText, aFileAttach, aIsEmoticon);
  if (!aIsEmoticon && !aFileAttach) InitContentHeight();
}

void TFrmMsgInput::SetFocusAfterDelay() {
  tmFocusDelay->start();
}

void TFrmMsgInput::setInputEnable(bool Value) {
  // Enabling clears the memo, so a repeated true must stop here or it would wipe what is being
  // typed.
  if (Value == FInputEnable) return;
  FInputEnable = Value;
  for (QWidget* w : {static_cast<QWidget*>(btAttach), static_cast<QWidget*>(mmMsg),
                     static_cast<QWidget*>(btSend), static_cast<QWidget*>(btFileTrans)})
    w->setEnabled(Value);
  if (Value) {
    mmMsg->clear();
    mmMsg->setFocus();
  }
}

void TFrmMsgInput::SetZoomLevel(int aVal) {
  // Guards the table index; level 4, for instance, gives 17 points.
  if (aVal < 0 || aVal > 9) return;
  QFont f = mmMsg->font();
  f.setPointSize(CST_INPUT_ZOOM_FONT_SIZE[aVal]);
  mmMsg->setFont(f);
}

void TFrmMsgInput::InitContentHeight() {
  if (!mmMsg) return;
  mmMsg->clear();
  tmClear->start();
}

}  // namespace talk
