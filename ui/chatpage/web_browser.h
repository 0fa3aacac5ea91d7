// TFrmWebBrowser: the frame between a chat view and its chat page. It turns
// the view's requests into calls of the page's functions, and what the page
// sends (command addresses, callbacks, plain links) into events for the view.
// Two engines derive from it, both on Qt WebEngine: the Chromium host
// (cef_web_browser.h) and the Internet Explorer host (ie_web_browser.h);
// CreateFrmWebBrowser picks one by the advance mode.
//
// Page calls made before the page is ready are lost (the view calls only
// after OnWebProfileloading). Main thread only.
#pragma once

#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/chatpage/page_pictures.h"
#include "ui/chatpage/page_script.h"

class QImage;
class QMimeData;

namespace talk {

enum TWebInitalizedStep : std::uint8_t {
  wisOpenBlankPage = 0,
  wisOpenTemplate = 1,
  wisTempleteReady = 2,
  wisTempleteReady1 = 3,
  wisTempleteReady2 = 4,
  wisTempleteReady3 = 5,
  wisTempleteReady4 = 6,
  wisTempleteReady5 = 7,
};
const char* WebInitializedStepName(TWebInitalizedStep aStep);

using TWebCmdCallNotifyEvent = std::function<void(const std::string& aUrl, bool aIsCmd)>;
using TWebProfileLoadingEvent = std::function<void()>;
using TFileInputCompleteEvent = std::function<void(const std::string& aText, bool aFileAttach,
                                                   const std::string& aMacFilePath)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;
// An object dragged inside the program was dropped; true means handled.
using TInternalObjectDragDropEvent = std::function<bool(QObject* aSource)>;
using TWebSearchNotifyEvent = std::function<void(int aCount, int aActiveMatchOrdinal)>;

class TFrmWebBrowser : public QWidget {
 public:
  explicit TFrmWebBrowser(QWidget* AOwner = nullptr);
  // Each engine's destructor runs Deinit first.
  ~TFrmWebBrowser() override;
  TFrmWebBrowser(const TFrmWebBrowser&) = delete;
  TFrmWebBrowser& operator=(const TFrmWebBrowser&) = delete;

  // The area the engine's control fills.
  QWidget* Layout1 = nullptr;

  TWebCmdCallNotifyEvent OnWebCmdCall;
  TWebProfileLoadingEvent OnWebProfileloading;
  TFileInputCompleteEvent OnFileInputComplete;
  TNotifyEvent OnFileInputCompleteEnd;
  TInternalObjectDragDropEvent OnObjectInputComplete;
  TWebSearchNotifyEvent OnWebSearch;
  // The body of a picture message on the page as the program keeps it (its
  // Base64 or data address, decrypted), read when the page asks for the
  // picture: the page holds an address, and neither the page nor the bridge
  // a copy of the picture. Bound by the view; unbound, pictures fail to load.
  std::function<std::string(const std::string& aMsgID)> OnPictureBody;

  TWebInitalizedStep WebInitializedStep() const { return FWebInitializedStep; }
  bool IsMoreMsg() const { return FIsMoreMsg; }
  bool IsScrollHolding() const { return FIsScrollHolding; }
  QWidget* WB() { return GetWB(); }

  // The engine's slots, in their order.
  virtual void SetWebInitializedStep(TWebInitalizedStep Value);
  // Runs one script in the page at once; errors are swallowed.
  virtual void ExecuteJavascript(const std::string& aJsStr, bool aIsRepaint) = 0;
  virtual QWidget* GetWB() = 0;
  // Something dropped on the page: an object dragged inside the program
  // (aSource) or files (aData's local paths, in order).
  virtual void _wbDragDrop(const QMimeData* aData, QObject* aSource, QPointF aPoint);
  // Every drag over the page is accepted as a link.
  virtual Qt::DropAction _wbDragOver(const QMimeData* aData, QPointF aPoint);
  virtual void Init();
  virtual void Deinit() {}
  virtual void IncZoomLevel() {}
  virtual void DecZoomLevel() {}
  virtual void InitZoomLevel(int /*aLevel*/) {}
  virtual void setUseBitmapFont() {}
  virtual void ActiveScrollEvent() {}
  virtual void doBeginUpdate() {}
  virtual void doEndUpdate() {}
  virtual void ActiveIEKeyEventListener() {}
  virtual void SearchText(const std::string& /*aText*/, bool /*aForward*/, bool /*aNext*/) {}
  virtual void StopSearch() {}
  virtual int IESearchText2(const std::string& /*aText*/) { return 0; }
  virtual bool IESearchNext(const std::string& /*aText*/, int& /*aCnt*/, int& /*aCurPos*/) {
    return false;
  }
  virtual bool IESearchPrev(const std::string& /*aText*/, int& /*aCnt*/, int& /*aCurPos*/) {
    return false;
  }
  virtual void IESearchStop() {}
  virtual void IECopyKeyPressed() {}
  virtual void ShowEmoticonPreview(const QImage& aImgBmp);
  virtual void HideEmoticonPreview();
  virtual std::uintptr_t GetBrowserHandle() { return 0; }
  virtual void InitScript(const std::string& aMyTalkID);

  // Page calls.
  void AddTalkMessage(const TTalkMessageArgs& aArgs);
  void DelTalkMessage(const std::string& aMsgID);
  // aFrom and aTo as "yyyy-mm-dd hh:nn:ss.zzz".
  void DecBulkReadCount(const std::string& aFrom, const std::string& aTo);
  void insertUserProfileCSS(const std::string& aTalkID, const std::string& aCSSCode);
  void deleteUserProfileCSS(const std::string& aTalkID);
  void setUseUrlSummary(int aIsUse);
  void ScrollIntoViewTop();
  void ScrollIntoViewBottom();
  void ScrollIntoViewAt(int aPosition);
  void UpdateFileDLFlag(const std::string& aMsgId, const std::string& aDLFlag);
  void UpdateFileProgressBar(const std::string& aMsgID, int aValue);
  void UpdateMsgDate(const std::string& aMsgID, const std::string& aNewDate);
  void UpdateSentFlag(const std::string& aMsgID, int aMsgStatus);
  void HideScrollHoldMsg();
  void setIsMoreMsg(bool Value);
  void SetIsScrollHolding(bool Value);

  // The pictures this page was given, served to it by address; their keys
  // go with their messages and with the bridge.
  const TPagePictures& Pictures() const { return FPictures; }
  // True for an address of this page's own pictures, which the engines let
  // the page load. Any thread (reads the page's fixed address prefix only).
  bool IsOwnPictureAddress(const std::string& aUrl) const { return FPictures.IsOwnAddress(aUrl); }

  // What the engines hand over: a command (aIsCmd) or a plain link, and a
  // callback. Any thread.
  void ParseWebCall(const std::string& aUrl, bool aIsCmd);
  void ParseCallback(const std::string& aUrl);

 protected:
  void StoreWebInitializedStep(TWebInitalizedStep aStep) { FWebInitializedStep = aStep; }
  void dragEnterEvent(QDragEnterEvent* aEvent) override;
  void dragMoveEvent(QDragMoveEvent* aEvent) override;
  void dropEvent(QDropEvent* aEvent) override;

 private:
  TWebInitalizedStep FWebInitializedStep = wisOpenBlankPage;
  bool FIsMoreMsg = false;
  bool FIsScrollHolding = false;
  TPagePictures FPictures;
};

// The Chromium host in the advance mode, else the Internet Explorer host.
std::unique_ptr<TFrmWebBrowser> CreateFrmWebBrowser(QWidget* aOwner);

}  // namespace talk
