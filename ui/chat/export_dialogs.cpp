/*
 * Lets the user pick a target, runs a chat export on a worker thread and shows its progress. The
 * Exec click checks the target, keeps the path to open later and hands a job to Start. The job
 * reports through the IExportMsg methods, which merge the news into FPending under a lock and wake
 * the main thread. There Drain replays the merged state to the derived dialog's ExportMsgReceive,
 * whose end message leads to Finish. The thread must end before the dialog's members do, so the
 * destructors stop it first.
 */
#include "ui/chat/export_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "foundation/ipc/wmsg.h"
#include "foundation/runtime/logger.h"
#include "foundation/text/text_util.h"
#include "platform/desktop/desktop_shell.h"
#include "ui/chrome/window_chrome.h"

namespace talk {

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Lower-cases byte by byte, so the result is as long as the extension in the path;
// FixExportFilePath cuts by that length. The inner cast is needed because std::tolower is
// undefined for negative values other than EOF.
std::string LowerExt(const std::string& aPath) {
  std::string ext = std::filesystem::path(aPath).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

// The extension is that of the last path component, so "/a.b/room" has none and becomes
// "/a.b/room.html". "/a/room.txt" loses its last 4 bytes and becomes "/a/room.html";
// "/a/room.HTML" is returned with its capitals.
std::string FixExportFilePath(const std::string& aPath) {
  const std::string ext = LowerExt(aPath);
  if (ext.empty()) return aPath + ".html";
  if (ext == ".html") return aPath;
  return aPath.substr(0, aPath.size() - ext.size()) + ".html";
}

namespace {

// Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole, and "a/b:c" becomes "a_b_c".
// Trailing blanks and dots are removed last, as the cut can expose new ones. An empty result makes
// the caller try its next name.
std::string ExportSafeFileName(const std::string& aName) {
  constexpr std::size_t kMaxBytes = 100;
  std::string out;
  for (unsigned char c : aName) {
    const bool refused = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' ||
                         c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    out += refused ? '_' : static_cast<char>(c);
  }
  const std::size_t first = out.find_first_not_of(" .");
  out = first == std::string::npos ? std::string() : out.substr(first);
  if (out.size() > kMaxBytes) {
    // Forty Hangul syllables take 120 bytes. The byte at index 100 is then the second one of
    // syllable 34, so cut steps back to 99 and 33 whole syllables stay.
    std::size_t cut = kMaxBytes;
    // Back to the start of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out;
}

}  // namespace

std::string DefaultExportFilePath(const std::string& aDir, const std::string& aTitle,
                                  const std::string& aFallbackName) {
  std::string name = ExportSafeFileName(aTitle);
  if (name.empty()) name = ExportSafeFileName(aFallbackName);
  if (name.empty()) name = "export";
  std::string dir = aDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + name + ".html";
}

// ---- TExportDialogBase

TExportDialogBase::TExportDialogBase(QWidget* aOwner) : QDialog(aOwner) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  FExportMsgReceiver = vorel::gWMsgListernPool().GetWMsgListner();
  if (FExportMsgReceiver)
    FExportMsgReceiver->SetOnReceive([this](std::unique_ptr<vorel::TWMsgObj>) { Drain(); });
  FExportEvtObj.ExportIntf = this;
}

// Order matters: the thread ends first, as its calls still use FPending and the listener; only
// then does the listener go back to its pool.
TExportDialogBase::~TExportDialogBase() {
  // The job state and this dialog stay valid until the thread has ended.
  if (FExportEvtObj.Started) FExportEvtObj.StopWork = true;
  FExportThread.reset();
  if (FExportMsgReceiver) vorel::gWMsgListernPool().PutWMsgListner(FExportMsgReceiver);
}

// The change is made before the flag is raised, and Drain lowers the flag before it takes the
// state. A change too late for one Drain therefore finds the flag down and pushes a new wake-up.
// While the flag is up nothing is pushed, so a burst of calls costs one queue entry.
template <class F>
void TExportDialogBase::Note(F aChange) {
  {
    std::lock_guard lock(FPendingLock);
    aChange(FPending);
  }
  if (!FWakePending.exchange(true) && FExportMsgReceiver)
    FExportMsgReceiver->PushMsg(std::make_unique<TWExportMsgObj>(eacUnknown));
}

void TExportDialogBase::Drain() {
  FWakePending = false;
  TPending now;
  {
    std::lock_guard lock(FPendingLock);
    now = std::move(FPending);
    // Needed after the move: a moved-from optional still counts as holding a value and End keeps
    // its own, so without the reset the next Drain would deliver them again.
    FPending = {};
  }
  // The room text goes first, because the all-rooms dialog zeroes its bar on it, then the
  // percentages. The end goes last, since it closes the dialog.
  if (now.SubText) ExportMsgReceive(TWExportMsgObj(eacInitSubProg, 0, *now.SubText));
  if (now.Sub) ExportMsgReceive(TWExportMsgObj(eacUpdSubProg, *now.Sub));
  if (now.Main) ExportMsgReceive(TWExportMsgObj(eacUpdMainProg, *now.Main));
  if (now.End != eacUnknown) ExportMsgReceive(TWExportMsgObj(now.End));
}

void TExportDialogBase::UpdateMainProgress(int aValue) {
  Note([aValue](TPending& p) { p.Main = aValue; });
}
// Drops a percentage not yet delivered, as it belongs to the room before. If 100 was noted for one
// room and the next room's text follows before Drain runs, the new room's bar still starts at 0.
void TExportDialogBase::InitSubProgress(const std::string& aText) {
  Note([&aText](TPending& p) {
    p.SubText = aText;
    p.Sub.reset();
  });
}
void TExportDialogBase::UpdateSubProgress(int aValue) {
  Note([aValue](TPending& p) { p.Sub = aValue; });
}
void TExportDialogBase::WorkSuccess() {
  Note([](TPending& p) { p.End = eacWorkSucc; });
}
void TExportDialogBase::WorkFailure() {
  Note([](TPending& p) { p.End = eacWorkError; });
}

// Only asks the job to stop; the dialog stays open until an end message reaches Finish or the user
// closes it.
void TExportDialogBase::btCancelClick() {
  FExportEvtObj.StopWork = true;
}

void TExportDialogBase::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

void TExportDialogBase::Message(const std::string& aText) {
  QMessageBox::information(this, QString(), Q(aText), QMessageBox::Ok);
}

// The buttons are repainted and pending events handled first, so the user sees the new state
// before the work begins. StopWork is cleared before the thread is created, as a flag left from an
// earlier run would otherwise reach the new job.
void TExportDialogBase::Start(TExportWorkThread::TExecProc aProc) {
  btExec->setEnabled(false);
  btCancel->setEnabled(true);
  btExec->repaint();
  btCancel->repaint();
  QApplication::processEvents();
  QApplication::processEvents();
  progCurrent->setValue(0);
  FExportEvtObj.StopWork = false;
  FExportThread = std::make_unique<TExportWorkThread>(FExportEvtObj, std::move(aProc));
}

void TExportDialogBase::Finish(bool aSuccess, const std::string& aOpenPath) {
  if (!aSuccess) {
    reject();
    return;
  }
  if (chkOpenAfterComplete->isChecked()) {
    if (OpenFile) {
      OpenFile(aOpenPath);
    } else {
      // The outcome comes once the opener has ended, after this dialog has
      // gone: the note then goes to the dialog's owner.
      QPointer<QWidget> owner = parentWidget();
      // Captures copies only, as the dialog may be gone when this runs. The QPointer turns null if
      // the owner is destroyed first, and the message box then has no parent.
      vorel::ShellFileOpen(aOpenPath, "", [owner, aOpenPath](bool aOpened) {
        if (aOpened) return;
        const std::string text = vorel::NothingOpenedText(aOpenPath, false);
        QMessageBox::information(owner, QString(), Q(text), QMessageBox::Ok);
      });
    }
  } else {
    Message("작업을 완료했습니다");
  }
  accept();
}

namespace {

// The common layout: title bar, note, target row, buttons, progress.
QVBoxLayout* BuildExportForm(TExportDialogBase* d, const char* aTitle, const char* aNote,
                             const char* aTargetLabel, QLineEdit*& aEdit) {
  // aEdit is a reference so that the line edit lands in the calling dialog's own member. The
  // returned layout lets a caller append rows, as the all-rooms dialog does with its total bar.
  auto* outer = new QVBoxLayout(d);
  outer->setContentsMargins(0, 0, 0, 0);
  d->FrameFormSubDefault1 = new TFrameFormSubDefault(d);
  d->FrameFormSubDefault1->init(d, false, aTitle, false);
  d->FrameFormSubDefault1->btnFormMin->hide();
  outer->addWidget(d->FrameFormSubDefault1);
  QObject::connect(d->FrameFormSubDefault1->btnFormClose, &QAbstractButton::clicked, d,
                   [d] { d->reject(); });
  auto* lay = static_cast<QVBoxLayout*>(d->FrameFormSubDefault1->ContentArea()->layout());
  lay->setContentsMargins(12, 8, 12, 12);
  auto* note = new QLabel(QString::fromUtf8(aNote), d);
  note->setWordWrap(true);
  lay->addWidget(note);
  lay->addWidget(new QLabel(QString::fromUtf8(aTargetLabel), d));
  auto* row = new QHBoxLayout;
  aEdit = new QLineEdit(d);
  d->btSelDir = new QPushButton("...", d);
  d->btSelDir->setFixedWidth(30);
  row->addWidget(aEdit, 1);
  row->addWidget(d->btSelDir);
  lay->addLayout(row);
  auto* buttons = new QHBoxLayout;
  d->chkOpenAfterComplete = new QCheckBox("완료후 파일열기", d);
  d->chkOpenAfterComplete->setChecked(true);
  d->btExec = new QPushButton("실  행", d);
  d->btCancel = new QPushButton("취 소", d);
  d->btCancel->setEnabled(false);
  buttons->addWidget(d->chkOpenAfterComplete, 1);
  buttons->addWidget(d->btExec);
  buttons->addWidget(d->btCancel);
  lay->addLayout(buttons);
  d->txtCurRoomTitle = new QLabel(d);
  lay->addWidget(d->txtCurRoomTitle);
  d->progCurrent = new QProgressBar(d);
  d->progCurrent->setRange(0, 100);
  d->progCurrent->setValue(0);
  lay->addWidget(d->progCurrent);
  QObject::connect(d->btCancel, &QPushButton::clicked, d, [d] { d->btCancelClick(); });
  return lay;
}

}  // namespace

// ---- One room

TfrmExportRoomMsg::TfrmExportRoomMsg(QWidget* aOwner) : TExportDialogBase(aOwner) {
  setObjectName("frmExportRoomMsg");
  resize(460, 302);
  BuildExportForm(this, "선택한 대화방 메시지 내보내기",
                  "선택된 대화방의 대화메시지를 HTML파일로 내보냅니다.  하기에서 저장할 파일명을 "
                  "선택후 실행해 주시기 바랍니다. 첨부파일은 제외됩니다.",
                  "저장할 파일명 지정", edtFilePath);
  txtCurRoomTitle->setText("선택 대화방 내보내기");
  QObject::connect(btSelDir, &QPushButton::clicked, this, [this] { btSelDirClick(); });
  QObject::connect(btExec, &QPushButton::clicked, this, [this] { btExecClick(); });
}

// Ends the thread while this class is still whole; the base destructor runs only after FFilePath
// and the ExportMsgReceive override are gone. Its own reset then finds an empty pointer.
TfrmExportRoomMsg::~TfrmExportRoomMsg() {
  if (FExportEvtObj.Started) FExportEvtObj.StopWork = true;
  FExportThread.reset();
}

void TfrmExportRoomMsg::showEvent(QShowEvent* aEvent) {
  QDialog::showEvent(aEvent);
  FormShow();
}

// Suggests a path only while the field is empty, so showing the dialog again keeps what was typed.
// ChatRoomInfo must be set before the dialog is shown to get a suggestion.
void TfrmExportRoomMsg::FormShow() {
  if (ChatRoomInfo && edtFilePath->text().isEmpty()) {
    const std::string own =
        ExportEnv.RoomTitle ? ExportEnv.RoomTitle(ChatRoomInfo->RoomId) : std::string();
    std::string names;
    // Empty parts are skipped, so "A;;B" becomes "A, B".
    for (const std::string& n : [&] {
           std::vector<std::string> v;
           vorel::strToList(ChatRoomInfo->RoomUserNames, v, ';');
           return v;
         }())
      if (!n.empty()) names += (names.empty() ? "" : ", ") + n;
    edtFilePath->setText(Q(DefaultExportFilePath(DefaultExportDir, own.empty() ? names : own,
                                                 ChatRoomInfo->GetFileNameForSave())));
  }
  edtFilePath->setFocus();
}

void TfrmExportRoomMsg::btSelDirClick() {
  const QString chosen = QFileDialog::getSaveFileName(this, QString(), edtFilePath->text(),
                                                      "Text files (*.html *.HTML)", nullptr);
  if (!chosen.isEmpty()) edtFilePath->setText(chosen);
}

// The completed path is written back before the folder check, so the user sees the real target
// even when it is refused. Only the folder has to exist.
void TfrmExportRoomMsg::btExecClick() {
  if (!ChatRoomInfo) return;
  const std::string path = FixExportFilePath(edtFilePath->text().trimmed().toStdString());
  edtFilePath->setText(Q(path));
  const QFileInfo fi(Q(path));
  if (!QDir(fi.absolutePath()).exists()) {
    Message("저장할 경로가 존재하지 않습니다!");
    edtFilePath->setFocus();
    return;
  }
  const std::string names = ChatRoomInfo->RoomUserNames;
  const std::string own = ExportEnv.RoomTitle ? ExportEnv.RoomTitle(ChatRoomInfo->RoomId) : "";
  const std::string heading = own.empty() ? names : own + "[" + names + "]";
  txtCurRoomTitle->setText(Q(heading));
  FFilePath = path;
  const std::string dir = fi.absolutePath().toStdString() + "/";
  const std::string file = fi.fileName().toStdString();
  const std::string roomId = ChatRoomInfo->RoomId;
  // The job runs on the export thread, so it gets copies of the environment and the strings rather
  // than reaching into the dialog or its widgets.
  TExportEnv env = ExportEnv;
  Start([env, roomId, dir, file](TExportEvtObj& aEvtObj) {
    ExportOneRoomProc(env, roomId, dir, file, aEvtObj);
  });
}

// Room texts and total progress are ignored here: the heading set by btExecClick stays for the
// whole run.
void TfrmExportRoomMsg::ExportMsgReceive(const TWExportMsgObj& aMsg) {
  switch (aMsg.ExportCmd) {
    case eacUpdSubProg:
      progCurrent->setValue(aMsg.ProgValue);
      break;
    case eacWorkSucc:
      Finish(true, FFilePath);
      break;
    case eacWorkError:
      Finish(false, "");
      break;
    default:
      break;
  }
}

// ---- All rooms

TFrmExportAllRoomMsg::TFrmExportAllRoomMsg(QWidget* aOwner) : TExportDialogBase(aOwner) {
  setObjectName("FrmExportAllRoomMsg");
  resize(460, 359);
  QVBoxLayout* lay = BuildExportForm(
      this, "모든 대화방 메시지 내보내기",
      "모든 대화방의 대화메시지를 HTML파일로 내보냅니다. 작업소요시간이 수분이 걸릴 수 있습니다.  "
      "본 내보내기중에 다른 작업은 하실 수 없습니다.  대화방 목록은 저장폴더에 index.html파일로 "
      "저장됩니다. 첨부파일은 제외됩니다.",
      "저장폴더 선택", edtExportDir);
  txtCurRoomTitle->setText("대화방");
  lay->addWidget(new QLabel("전체 진행률", this));
  progTotal = new QProgressBar(this);
  progTotal->setRange(0, 100);
  progTotal->setValue(0);
  lay->addWidget(progTotal);
  QObject::connect(btSelDir, &QPushButton::clicked, this, [this] { btSelDirClick(); });
  QObject::connect(btExec, &QPushButton::clicked, this, [this] { btExecClick(); });
}

TFrmExportAllRoomMsg::~TFrmExportAllRoomMsg() {
  if (FExportEvtObj.Started) FExportEvtObj.StopWork = true;
  FExportThread.reset();
}

void TFrmExportAllRoomMsg::showEvent(QShowEvent* aEvent) {
  QDialog::showEvent(aEvent);
  FormShow();
}

void TFrmExportAllRoomMsg::FormShow() {
  if (edtExportDir->text().isEmpty()) edtExportDir->setText(Q(DefaultExportDir));
  edtExportDir->setFocus();
}

void TFrmExportAllRoomMsg::btSelDirClick() {
  const QString start = edtExportDir->text().isEmpty() ? Q(DefaultExportDir) : edtExportDir->text();
  const QString chosen = QFileDialog::getExistingDirectory(this, "내보내기 폴더 선택", start);
  if (!chosen.isEmpty()) edtExportDir->setText(chosen);
}

void TFrmExportAllRoomMsg::btExecClick() {
  const QString folder = edtExportDir->text().trimmed();
  // Must come first: an empty QDir means the working directory and would pass the next test, and
  // dir.back() below needs a non-empty string.
  if (folder.isEmpty()) {
    Message("저장할 폴더를 선택해주세요");
    btSelDir->setFocus();
    return;
  }
  if (!QDir(folder).exists()) {
    Message("저장할 경로가 존재하지 않습니다!");
    edtExportDir->setFocus();
    return;
  }
  std::string dir = folder.toStdString();
  if (dir.back() != '/') dir += "/";
  FIndexFile = dir + "index.html";
  TExportEnv env = ExportEnv;
  Start([env, dir](TExportEvtObj& aEvtObj) { ExportAllRoomsProc(env, dir, aEvtObj); });
}

void TFrmExportAllRoomMsg::ExportMsgReceive(const TWExportMsgObj& aMsg) {
  switch (aMsg.ExportCmd) {
    case eacUpdMainProg:
      progTotal->setValue(aMsg.ProgValue);
      break;
    // The room bar restarts at 0 with the new title, while the total bar keeps its value.
    case eacInitSubProg:
      txtCurRoomTitle->setText(Q(aMsg.SubText));
      progCurrent->setValue(0);
      break;
    case eacUpdSubProg:
      progCurrent->setValue(aMsg.ProgValue);
      break;
    case eacWorkSucc:
      Finish(true, FIndexFile);
      break;
    case eacWorkError:
      Finish(false, "");
      break;
    default:
      break;
  }
}

}  // namespace talk
