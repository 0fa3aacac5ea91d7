// The Chromium page host (TFrmCEFWebBrowser) and its browser control
// (TVorelChromiumFMX), on Qt WebEngine.
//
// Browser controls are pooled: a closed chat window gives its control back
// and the next one reuses it; none is freed while the process runs. The
// template is decrypted once per process and served from memory. A template
// that has not loaded 2 s after the request is requested again, at most 5
// times per host. Commands arrive as frame navigations, sub-resource
// requests and console lines; once the page is ready, a navigation to any
// other address is reported as a plain link and cancelled, and other
// sub-resources than inline data and the page's own pictures' addresses
// are cancelled without a report.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "ui/chatpage/web_browser.h"

class QTimer;
class QUrl;

namespace talk {

class TChatEngineView;

// Chromium zoom levels by index: a level L shows the page at 1.2^L.
inline constexpr double CST_CEFFMX_ZOOM_LEVEL[10] = {0.0, 0.3, 0.6, 0.9, 1.2,
                                                     2.0, 3.0, 4.0, 5.0, 7.0};

class TVorelChromiumFMX final : public QWidget {
 public:
  explicit TVorelChromiumFMX(QWidget* AOwner = nullptr);
  ~TVorelChromiumFMX() override;

  // The address Initialize loads.
  std::string DefaultUrl;
  const std::string& Url() const { return FUrl; }
  bool Initialized() const { return FInitialized; }

  void Initialize();
  void loadBlankPage();
  void Navigate();
  void ReloadURL();
  void DeInit();
  void ExecuteJavascript(const std::string& aScript);
  void SearchText(const std::string& aSearchStr, bool aForward, bool aNext);
  void StopSearch();
  void InitZoomLevel(int aLevel);
  void SetCurZoomLevel(int Value);
  void IncZoomLevel();
  void DecZoomLevel();
  void BeginUpdate();
  void EndUpdate();

  // Notifications; the host binds and unbinds them.
  // A request of the page; return true to let it load.
  std::function<bool(const std::string& aUrl, bool aIsNavigation)> OnBeforeResourceLoad;
  std::function<void(const std::string& aUrl, bool aOk)> OnLoadEnd;
  std::function<void(int aCount, int aActiveMatchOrdinal)> OnFindResult;
  std::function<void(const std::string& aMessage)> OnConsoleMessage;
  std::function<Qt::DropAction(const QMimeData*, QPointF)> OnDragOver;
  std::function<void(const QMimeData*, QObject*, QPointF)> OnDragDrop;

  TChatEngineView* View() const { return FView; }

 private:
  TChatEngineView* FView;
  bool FInitialized = false;
  std::string FUrl = "about:blank";
  int FCurZoomLevel = 0;
  int FUpdateDepth = 0;
};

class TFrmCEFWebBrowser final : public TFrmWebBrowser {
 public:
  explicit TFrmCEFWebBrowser(QWidget* AOwner = nullptr);
  ~TFrmCEFWebBrowser() override;

  void SetWebInitializedStep(TWebInitalizedStep Value) override;
  void ExecuteJavascript(const std::string& aJsStr, bool aIsRepaint) override;
  QWidget* GetWB() override;
  void Init() override;
  void Deinit() override;
  void IncZoomLevel() override;
  void DecZoomLevel() override;
  void InitZoomLevel(int aLevel) override;
  void setUseBitmapFont() override;
  void ActiveScrollEvent() override;
  void doBeginUpdate() override;
  void doEndUpdate() override;
  void SearchText(const std::string& aText, bool aForward, bool aNext) override;
  void StopSearch() override;

  // The pool of idle browser controls.
  static TVorelChromiumFMX* GetObject();
  static void FreeObject(TVorelChromiumFMX*& aObj);
  static void InitClassVar();
  static void DeinitClassVar();
  // Decrypts the template once per process, into memory.
  static void PreloadTemplateWinFile();
  static void RemoveTemplateWinFile();

 private:
  bool _wbBeforeNavigate(const std::string& aUrl, bool aIsNavigation);
  void _wbNavigateComplete(const std::string& aUrl, bool aOk);
  void _wbFindResult(int aCount, int aActiveMatchOrdinal);
  void _wbConsoleMessage(const std::string& aMessage);
  void DlyTimerOnTimer();

  TVorelChromiumFMX* _wb = nullptr;
  int FReloadCount = 0;
  QTimer* FdlyTimer;
};

}  // namespace talk
