// The Internet Explorer page host (TFrmIEWebBrowser) and the frame that wraps
// its control (TIEWebFrm), kept as their own classes on Qt WebEngine: the
// template is decrypted once per process and loaded from the string, the
// page becomes ready once, every navigation after that is cancelled (commands
// parsed, other addresses reported as plain links), zoom goes by percentages
// 100 to 300, copy copies the selection, and the search family counts and
// steps through matches with the engine's find.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "ui/chatpage/web_browser.h"

class QMenu;
class QAction;
class QTimer;

namespace talk {

class TChatEngineView;

inline constexpr int CST_IEWEB_ZOOM_LEVEL[10] = {100, 105, 110, 120, 130, 150, 180, 200, 250, 300};

enum EIEWebReadyState : std::uint8_t {
  wrsNone = 0,
  wrsLoading = 1,
  wrsLoadEnd = 2,
  wrsLoadError = 3
};

class TIEWebFrm final : public QWidget {
 public:
  explicit TIEWebFrm(QWidget* AOwner);
  ~TIEWebFrm() override;

  std::function<void(QObject* Sender, const std::string& aLogStr)> FOnLogging;
  std::function<void(QObject* Sender)> FOnNavigateComplete;
  // aCancel starts false; set it to stop the navigation.
  std::function<void(QObject* Sender, const std::string& aURL, bool& aCancel)> FOnBeforeNavigate;
  // True for an address the page itself may load besides inline data (its
  // own pictures' addresses).
  std::function<bool(const std::string& aURL)> FOnOwnResource;
  std::function<void(const QMimeData*, QObject*, QPointF)> OnDragDrop;
  std::function<Qt::DropAction(const QMimeData*, QPointF)> OnDragOver;

  void ExecuteJavascript(const std::string& aValue);
  void LoadHTML(const std::string& aHTML);
  std::uintptr_t GetBrowserHandle();
  void CopyWBSelectedText();
  void KeyCopyPressed();
  void InitZoomLevel(int aLevel);
  void SetCurZoomLevel(int Value);
  void IncZoomLevel();
  void DecZoomLevel();
  int SearchText(const std::string& aText);
  bool SearchNext(int& aCnt, int& aCurPos);
  bool SearchPrev(int& aCnt, int& aCurPos);
  void SearchStop();
  void BeginUpdate();
  void EndUpdate();
  void HandleDragHighlight(bool aValue);

  QMenu* popWBContextMenu = nullptr;
  QAction* miCopy = nullptr;
  TChatEngineView* View() const { return FWebBrowser; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  void CreateWebBrowser();
  void SetReadyState(EIEWebReadyState Value);
  void Log(const std::string& aText);

  TChatEngineView* FWebBrowser = nullptr;
  EIEWebReadyState FReadyState = wrsNone;
  int FCurZoomLevel = 0;
  bool FHighlight = false;
  std::string FLastSearchText;
  int FLastSearchCnt = 0;
  int FLastSearchPos = 0;
  bool FSearchStarted = false;
  int FUpdateDepth = 0;
};

class TFrmIEWebBrowser final : public TFrmWebBrowser {
 public:
  explicit TFrmIEWebBrowser(QWidget* AOwner = nullptr);
  ~TFrmIEWebBrowser() override;

  void SetWebInitializedStep(TWebInitalizedStep Value) override;
  void ExecuteJavascript(const std::string& aJsStr, bool aIsRepaint) override;
  QWidget* GetWB() override;
  void Init() override;
  void Deinit() override;
  void IncZoomLevel() override;
  void DecZoomLevel() override;
  void InitZoomLevel(int aLevel) override;
  // Runs the page's UseBitmapFont, as the other host does: both draw with
  // the same engine here, which takes the font rendering from the page and
  // the desktop's font settings, so "클리어타입 폰트사용" off has to reach
  // this page too (the Windows control followed the system's ClearType
  // setting instead).
  void setUseBitmapFont() override;
  void ActiveScrollEvent() override;
  void ActiveIEKeyEventListener() override;
  void IECopyKeyPressed() override;
  int IESearchText2(const std::string& aText) override;
  bool IESearchNext(const std::string& aText, int& aCnt, int& aCurPos) override;
  bool IESearchPrev(const std::string& aText, int& aCnt, int& aCurPos) override;
  void IESearchStop() override;
  void doBeginUpdate() override;
  void doEndUpdate() override;
  std::uintptr_t GetBrowserHandle() override;

  // The decrypted template of this process (empty until first loaded).
  static const std::string& HtmlTemplateStr();

 private:
  void loadHtmlTemplate();
  static void PreloadTemplateFile();
  void _wbNavigateComplete(QObject* Sender);
  void _wbBeforeNavigate(QObject* Sender, const std::string& aURL, bool& aCancel);
  void _wbLogging(QObject* Sender, const std::string& aLogStr);

  TIEWebFrm* _wb = nullptr;
  QTimer* FInitDelayTimer;
};

}  // namespace talk
