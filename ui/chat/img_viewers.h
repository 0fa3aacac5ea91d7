// The picture windows of the chat window:
// - TformAttachImgViewer, the attachment viewer: one per owner window (a
//   chat window or the meeting window); a second picture of the same owner
//   replaces the first. Zoom (10 % to 500 %), rotation, copy to the
//   clipboard, the file's folder. Size and position are kept in
//   "imgviewer.ini".
// - TformCapImgViewer, the capture confirmation: a pasted or captured picture
//   before it is sent; it cancels by itself after 10 s unless "10초후
//   자동취소" is unticked.
// Main thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <string>

class QCheckBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;

namespace talk {

class TFrameFormDefault;

// The zoom percentages by track bar value 0 to 10.
inline constexpr int CST_BMP_RESIZE[11] = {10, 30, 50, 70, 90, 100, 120, 150, 200, 300, 500};

// The stored bounds corrected against the screen: a Left below 0 or beyond
// the screen width minus 100 becomes 0, a Top below 0 or beyond the height
// minus 150 becomes 0, a Width above the screen width minus 50 and a Height
// above the screen height minus 50 are cut to those.
QRect FitViewerBounds(QRect aStored, QSize aScreen);

class TformAttachImgViewer : public QWidget {
 public:
  // The viewer of aOwner, or a new invisible one belonging to it.
  static TformAttachImgViewer* GetformAttachImgViewer(QWidget* aOwner,
                                                      const std::string& aAppSettingPath);
  ~TformAttachImgViewer() override;

  void AssignImgFile(const std::string& aFilePath);
  void ZoomImage(bool aUp);
  void RotateImage();
  void ImageToClipboard();
  void loadLastSettings();
  void StoreLastSettings();
  void OpenFileFolder();

  const std::string& FilePath() const { return FFilePath; }

  TFrameFormDefault* FrameFormDefault1 = nullptr;
  QScrollArea* ScrollBox1 = nullptr;
  QLabel* ImageControl1 = nullptr;
  QLabel* Text1 = nullptr;
  QSlider* TrackBar1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* MenuItem1 = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;

 private:
  TformAttachImgViewer(QWidget* aOwner, const std::string& aAppSettingPath);
  void TrackBar1Change();
  void ShowPicture();

  QWidget* FOwner;
  std::string FAppSettingPath;
  std::string FFilePath;
  QImage FImage;
  int FOrgBmpWidth = 0, FOrgBmpHeight = 0;
  int FRotation = 0;
};

// Shows aFilePath in aOwner's viewer (made when missing).
void PreviewAttachImg(QWidget* aOwner, const std::string& aAppSettingPath,
                      const std::string& aFilePath);
// Closes every open viewer; an error of one does not stop the others.
void CloseAllPrevImgViewer();
// The viewer of aOwner, or null.
TformAttachImgViewer* FindAttachImgViewer(QWidget* aOwner);

class TformCapImgViewer : public QDialog {
 public:
  explicit TformCapImgViewer(QWidget* aOwner = nullptr);
  void SetBitmap(const QImage& aImage);

  TFrameFormDefault* FrameFormDefault1 = nullptr;
  QLabel* ImageControl1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QTimer* Timer1 = nullptr;
};

}  // namespace talk
