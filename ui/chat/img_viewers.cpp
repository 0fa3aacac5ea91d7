/*
 * Shows attached images in a zoomable window and asks for confirmation before a screen capture is
 * sent. ViewerDic maps an owner widget to its attachment viewer: the constructor registers it, the
 * destructor removes it, and PreviewAttachImg reuses a registered one. Zooming changes the size of
 * the picture label by way of the slider, while rotation redraws from the kept FImage. Place and
 * size are read at construction and stored on closing. The capture dialog stands apart and ends in
 * accept or reject.
 */
#include "ui/chat/img_viewers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>

#include <cmath>
#include <map>

#include "foundation/runtime/logger.h"
#include "foundation/text/ini_file.h"
#include "platform/desktop/desktop_shell.h"
#include "platform/qt/screen_place.h"
#include "ui/chrome/window_chrome.h"

namespace talk {

namespace {

constexpr const char* kViewerIni = "imgviewer.ini";
constexpr const char* kViewerSection = "LastSettings";

std::map<const QWidget*, TformAttachImgViewer*>& ViewerDic() {
  static std::map<const QWidget*, TformAttachImgViewer*> dic;
  return dic;
}

QSize ScreenSize() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->size() : QSize(1920, 1080);
}

// Wraps the chrome's content with the four edge strips and the grip.
QVBoxLayout* ChromeContent(QWidget* aHost, TFrameFormDefault*& aChrome, const std::string& aTitle) {
  auto* outer = new QVBoxLayout(aHost);
  outer->setContentsMargins(0, 0, 0, 0);
  aChrome = new TFrameFormDefault(aHost);
  aChrome->init(aHost, false, ftGray, aTitle, false);
  outer->addWidget(aChrome);
  // The cast is unchecked: ContentArea() must carry a QVBoxLayout once init() has run.
  auto* lay = static_cast<QVBoxLayout*>(aChrome->ContentArea()->layout());
  lay->setContentsMargins(5, 5, 5, 5);
  return lay;
}

}  // namespace

// On a 1920 x 1080 screen, left may be 0 to 1820 and top 0 to 930; a value outside goes back to 0.
// A width of 2500 becomes 1870. Place and size are limited separately, so a window may still reach
// past the right or bottom edge.
QRect FitViewerBounds(QRect aStored, QSize aScreen) {
  int left = aStored.x(), top = aStored.y(), w = aStored.width(), h = aStored.height();
  if (left < 0 || left > aScreen.width() - 100) left = 0;
  if (top < 0 || top > aScreen.height() - 150) top = 0;
  if (w > aScreen.width() - 50) w = aScreen.width() - 50;
  if (h > aScreen.height() - 50) h = aScreen.height() - 50;
  return {left, top, w, h};
}

// ---- TformAttachImgViewer

TformAttachImgViewer* TformAttachImgViewer::GetformAttachImgViewer(
    QWidget* aOwner, const std::string& aAppSettingPath) {
  // aAppSettingPath counts only for a new viewer; a found one keeps the path it was made with. The
  // new one enters the map in its constructor and is not shown yet.
  auto it = ViewerDic().find(aOwner);
  if (it != ViewerDic().end()) return it->second;
  return new TformAttachImgViewer(aOwner, aAppSettingPath);
}

TformAttachImgViewer* FindAttachImgViewer(QWidget* aOwner) {
  auto it = ViewerDic().find(aOwner);
  return it == ViewerDic().end() ? nullptr : it->second;
}

TformAttachImgViewer::TformAttachImgViewer(QWidget* aOwner, const std::string& aAppSettingPath)
    : QWidget(aOwner, Qt::Window | Qt::FramelessWindowHint),
      FOwner(aOwner),
      FAppSettingPath(aAppSettingPath) {
  setObjectName("formAttachImgViewer");
  // Closing deletes the viewer, so a pointer to it must not be used after close().
  setAttribute(Qt::WA_DeleteOnClose);
  ViewerDic()[aOwner] = this;
  QVBoxLayout* lay = ChromeContent(this, FrameFormDefault1, "첨부 이미지 미리보기");
  QObject::connect(FrameFormDefault1->btnFormClose, &QAbstractButton::clicked, this,
                   [this] { close(); });
  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setAlignment(Qt::AlignCenter);
  ImageControl1 = new QLabel;
  ImageControl1->setAlignment(Qt::AlignCenter);
  // Makes the label stretch its pixmap to its own size; zooming by resizing the label rests on it.
  ImageControl1->setScaledContents(true);
  ScrollBox1->setWidget(ImageControl1);
  lay->addWidget(ScrollBox1, 1);
  auto* bar = new QHBoxLayout;
  Text1 = new QLabel(this);
  Text1->setStyleSheet("color: red;");
  Text1->setTextInteractionFlags(Qt::NoTextInteraction);
  TrackBar1 = new QSlider(Qt::Horizontal, this);
  TrackBar1->setRange(0, 10);
  // Set before valueChanged is connected, so the start value does not resize the label.
  TrackBar1->setValue(5);
  TrackBar1->setFixedWidth(120);
  Button1 = new QPushButton("파일 폴더열기", this);
  Button1->setDefault(true);
  Button2 = new QPushButton("닫  기", this);
  bar->addWidget(Text1, 1);
  bar->addWidget(TrackBar1);
  bar->addWidget(Button1);
  bar->addWidget(Button2);
  lay->addLayout(bar);
  PopupMenu1 = new QMenu(this);
  MenuItem1 = PopupMenu1->addAction("클립보드에 복사");
  QObject::connect(MenuItem1, &QAction::triggered, this, [this] { ImageToClipboard(); });
  QObject::connect(
      ImageControl1, &QWidget::customContextMenuRequested, this,
      [this](const QPoint& aAt) { PopupMenu1->popup(ImageControl1->mapToGlobal(aAt)); });
  ImageControl1->setContextMenuPolicy(Qt::NoContextMenu);
  QObject::connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
  QObject::connect(Button1, &QPushButton::clicked, this, [this] { OpenFileFolder(); });
  QObject::connect(Button2, &QPushButton::clicked, this, [this] { close(); });
  loadLastSettings();
}

// FOwner serves only as a key here and is not dereferenced: the viewer is a child widget and may
// be deleted in the course of its owner's destruction. The comparison leaves the entry alone if
// another viewer has taken it over.
TformAttachImgViewer::~TformAttachImgViewer() {
  auto it = ViewerDic().find(FOwner);
  if (it != ViewerDic().end() && it->second == this) ViewerDic().erase(it);
}

// The file name is appended as it is, so FAppSettingPath must end with a separator. Missing keys
// give 640 x 480, and a read error is logged rather than thrown out of the constructor.
void TformAttachImgViewer::loadLastSettings() {
  QRect stored(0, 0, 640, 480);
  bool placed = false;  // a place stored by an earlier viewer
  try {
    vorel::TIniFile ini(FAppSettingPath + kViewerIni);
    placed = ini.ValueExists(kViewerSection, "Left") && ini.ValueExists(kViewerSection, "Top");
    stored =
        QRect(ini.ReadInteger(kViewerSection, "Left", 0), ini.ReadInteger(kViewerSection, "Top", 0),
              ini.ReadInteger(kViewerSection, "Width", 640),
              ini.ReadInteger(kViewerSection, "Height", 480));
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TformAttachImgViewer.loadLastSettings / Exception : ") + e.what());
  }
  const QRect r = FitViewerBounds(stored, ScreenSize());
  resize(r.size());
  if (placed || !FOwner) {
    move(r.topLeft());
    return;
  }
  // None stored yet: centred on the window it was opened from, on that
  // window's screen (not the screen's corner).
  const QWidget* from = FOwner->window();
  // For an owner window of 1000 x 800 and a viewer of 640 x 480, the corner asked for lies 180 to
  // the right of and 160 below the owner's corner.
  const QPoint centre = from->mapToGlobal(QPoint(from->width() / 2, from->height() / 2));
  vorel::PlaceOnParentScreen(*this, centre - QPoint(r.width() / 2, r.height() / 2), from);
}

// A maximized, minimized or full-screen geometry is not stored, so the values already in the file
// stay. Errors are only logged and do not stop the closing.
void TformAttachImgViewer::StoreLastSettings() {
  if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
  try {
    vorel::TMemIniFile ini(FAppSettingPath + kViewerIni);
    ini.WriteInteger(kViewerSection, "Width", width());
    ini.WriteInteger(kViewerSection, "Height", height());
    ini.WriteInteger(kViewerSection, "Left", x());
    ini.WriteInteger(kViewerSection, "Top", y());
    ini.UpdateFile();
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TformAttachImgViewer.StoreLastSettings / Exception : ") + e.what());
  }
}

// The menu goes off first and comes back only after a successful load. A missing file changes
// nothing else. An unreadable one is already kept in FFilePath, so its folder can still be opened,
// while FImage holds the earlier picture.
void TformAttachImgViewer::AssignImgFile(const std::string& aFilePath) {
  ImageControl1->setContextMenuPolicy(Qt::NoContextMenu);
  const QString path = QString::fromStdString(aFilePath);
  if (!QFileInfo::exists(path)) return;
  FFilePath = aFilePath;
  QImageReader reader(path);
  QImage img = reader.read();
  if (img.isNull()) {
    Text1->setStyleSheet("color: red;");
    Text1->setText("열기 오류 : " + reader.errorString());
    return;
  }
  FImage = img;
  FOrgBmpWidth = img.width();
  FOrgBmpHeight = img.height();
  Text1->setStyleSheet("color: #0000FF;");
  // The file name is put in last: a "%1" inside it would otherwise be taken as the place for a
  // later argument.
  Text1->setText(QString("W x H : %1 x %2, 파일명 : %3")
                     .arg(FOrgBmpWidth)
                     .arg(FOrgBmpHeight)
                     .arg(QFileInfo(path).fileName()));
  ImageControl1->resize(ScrollBox1->width() - 5, ScrollBox1->height() - 5);
  ShowPicture();
  ImageControl1->setContextMenuPolicy(Qt::CustomContextMenu);
}

// Rotates from the unturned FImage, not from what is on show, so FRotation is the full angle and
// repeated turns do not add up.
void TformAttachImgViewer::ShowPicture() {
  if (FImage.isNull()) return;
  QImage shown = FRotation ? FImage.transformed(QTransform().rotate(FRotation)) : FImage;
  ImageControl1->setPixmap(QPixmap::fromImage(shown));
}

// The percentage applies to the scroll box, not to the picture's pixels: with a box 600 wide, a
// table entry of 150 would give a label 900 wide.
void TformAttachImgViewer::TrackBar1Change() {
  const int index = std::clamp(TrackBar1->value(), 0, 10);
  const QSize box = ScrollBox1->size();
  ImageControl1->resize(
      static_cast<int>(std::lround(box.width() * CST_BMP_RESIZE[index] / 100.0)),
      static_cast<int>(std::lround(box.height() * CST_BMP_RESIZE[index] / 100.0)));
}

// Only moves the slider; its valueChanged signal leads to TrackBar1Change, which does the
// resizing. At either end of the range nothing happens.
void TformAttachImgViewer::ZoomImage(bool aUp) {
  if (aUp && TrackBar1->value() < 10) TrackBar1->setValue(TrackBar1->value() + 1);
  if (!aUp && TrackBar1->value() > 0) TrackBar1->setValue(TrackBar1->value() - 1);
}

void TformAttachImgViewer::RotateImage() {
  FRotation = FRotation >= 270 ? 0 : FRotation + 90;
  ShowPicture();
}

// Reads the file again instead of taking the label's pixmap, so the clipboard gets the picture
// without the viewer's zoom and rotation.
void TformAttachImgViewer::ImageToClipboard() {
  if (FFilePath.empty() || !QFileInfo::exists(QString::fromStdString(FFilePath))) return;
  ImageControl1->setCursor(Qt::WaitCursor);
  QImage img(QString::fromStdString(FFilePath));
  if (!img.isNull() && QGuiApplication::clipboard()) QGuiApplication::clipboard()->setImage(img);
  ImageControl1->setCursor(Qt::ArrowCursor);
}

void TformAttachImgViewer::OpenFileFolder() {
  const QFileInfo fi(QString::fromStdString(FFilePath));
  if (FFilePath.empty() || !fi.exists()) return;
  const std::string folder = fi.absolutePath().toStdString();
  // The outcome may come after the viewer has been closed and deleted; self is then null and no
  // message is shown.
  QPointer<TformAttachImgViewer> self(this);
  vorel::ShellOpenStore(folder + "/", fi.fileName().toStdString(), [self, folder](bool aOpened) {
    if (!aOpened && self)
      QMessageBox::information(self, QString(),
                               QString::fromStdString(vorel::NothingOpenedText(folder, true)));
  });
}

// With Ctrl held, plus and minus zoom only from the keypad; from the main keys they are swallowed.
// Keys not handled here go on to QWidget.
void TformAttachImgViewer::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    close();
    return;
  }
  if ((aEvent->modifiers() & Qt::ControlModifier)) {
    const bool keypad = aEvent->modifiers() & Qt::KeypadModifier;
    switch (aEvent->key()) {
      case Qt::Key_C:
        ImageToClipboard();
        return;
      case Qt::Key_R:
        RotateImage();
        return;
      case Qt::Key_Plus:
        if (keypad) ZoomImage(true);
        return;
      case Qt::Key_Minus:
        if (keypad) ZoomImage(false);
        return;
      default:
        break;
    }
  }
  QWidget::keyPressEvent(aEvent);
}

void TformAttachImgViewer::closeEvent(QCloseEvent* aEvent) {
  StoreLastSettings();
  QWidget::closeEvent(aEvent);
}

// Shown before loading, because AssignImgFile fits the label to the scroll box, whose size the
// layout settles when the window is shown.
void PreviewAttachImg(QWidget* aOwner, const std::string& aAppSettingPath,
                      const std::string& aFilePath) {
  TformAttachImgViewer* v = TformAttachImgViewer::GetformAttachImgViewer(aOwner, aAppSettingPath);
  if (!v->isVisible()) v->show();
  v->AssignImgFile(aFilePath);
}

// Walks a copy, because closing leads to the destructor erasing the viewer's entry, which could
// invalidate a loop over the map itself. An exception from one close does not keep the others
// open.
void CloseAllPrevImgViewer() {
  std::vector<TformAttachImgViewer*> open;
  for (const auto& [owner, v] : ViewerDic()) open.push_back(v);
  for (TformAttachImgViewer* v : open) {
    try {
      v->close();
    } catch (...) {
    }
  }
}

// ---- TformCapImgViewer

TformCapImgViewer::TformCapImgViewer(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName("formCapImgViewer");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  resize(640, 480);
  QVBoxLayout* lay = ChromeContent(this, FrameFormDefault1, "전송전 스크린 캡쳐 이미지 확인");
  QObject::connect(FrameFormDefault1->btnFormClose, &QAbstractButton::clicked, this,
                   [this] { reject(); });
  ImageControl1 = new QLabel(this);
  ImageControl1->setAlignment(Qt::AlignCenter);
  // Lets the layout make the label smaller than its pixmap, which would otherwise set the minimum
  // size.
  ImageControl1->setMinimumSize(1, 1);
  lay->addWidget(ImageControl1, 1);
  auto* bar = new QHBoxLayout;
  // Room between the question and its buttons.
  bar->setSpacing(8);
  CheckBox1 = new QCheckBox("10초후 자동취소", this);
  Label1 = new QLabel("위 이미지를 전송하시겠습니까?", this);
  Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label1->setStyleSheet("font-weight: bold;");
  Button1 = new QPushButton("전   송", this);
  Button1->setDefault(true);
  Button2 = new QPushButton("취 소", this);
  bar->addWidget(CheckBox1);
  bar->addWidget(Label1, 1);
  bar->addWidget(Button1);
  bar->addWidget(Button2);
  lay->addLayout(bar);
  Timer1 = new QTimer(this);
  Timer1->setInterval(10000);
  Timer1->setSingleShot(true);
  QObject::connect(Timer1, &QTimer::timeout, this, [this] {
    Timer1->stop();
    reject();
  });
  QObject::connect(CheckBox1, &QCheckBox::toggled, this, [this](bool aOn) {
    if (aOn)
      Timer1->start();
    else
      Timer1->stop();
  });
  QObject::connect(Button1, &QPushButton::clicked, this, [this] { accept(); });
  QObject::connect(Button2, &QPushButton::clicked, this, [this] { reject(); });
  // Comes after the toggled connection so that it starts the timer; the 10 seconds thus count from
  // construction. Unticking stops the timer, and ticking again gives a full 10 seconds.
  CheckBox1->setChecked(true);
}

// Keeps the proportions within 600 x 380: 1200 x 600 becomes 600 x 300, and a 100 x 100 picture is
// enlarged to 380 x 380.
void TformCapImgViewer::SetBitmap(const QImage& aImage) {
  ImageControl1->setPixmap(
      QPixmap::fromImage(aImage).scaled(600, 380, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace talk
