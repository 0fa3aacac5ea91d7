/*
 * Hosts the chat page in Chromium controls that are kept in a pool and passed from one host to the
 * next. Init takes a control, binds its callbacks and moves the step to wisOpenTemplate, which
 * readies the template in memory, starts the load and arms a retry timer. A good load end of the
 * template moves the step on and stops the timer; a timeout runs Deinit and Init again. The step
 * also decides which page requests are let through and which are parsed as commands. Deinit must
 * unbind and detach a control before it goes back to the pool, which all hosts share.
 */
#include "ui/chatpage/cef_web_browser.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineFindTextResult>

#include <malloc.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/crypto/template_encrypter.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/string_concat_warnings.h"
#include "ui/chatpage/engine_env.h"
#include "ui/chatpage/engine_view_p.h"
#include "ui/chatpage/web_call.h"

namespace talk {

namespace {

constexpr char kCefClass[] = "TFrmCEFWebBrowser";
constexpr char kTemplateFile[] = "talkv5.html.enc";
// More retries than this and the host gives up on the template.
constexpr int kMaxTemplateReloads = 5;

// Holds idle controls only. They have no parent widget, so the pool is their sole owner until
// GetObject hands one out.
std::vector<TVorelChromiumFMX*>* chromepoollist = nullptr;

// Gives the percent-encoded form, so a space in an address reaches the host as %20.
std::string AddressText(const QUrl& aUrl) {
  return QString::fromUtf8(aUrl.toEncoded()).toStdString();
}

std::string ObjId(const void* aObj) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(aObj));
}

// rfind with position 0 can match only at the start, so "data:" further along in an address does
// not count.
bool IsInlineData(const std::string& aUrl) {
  return aUrl.rfind("data:", 0) == 0 || aUrl.rfind("blob:", 0) == 0;
}

}  // namespace

// ---- TVorelChromiumFMX ----

TVorelChromiumFMX::TVorelChromiumFMX(QWidget* AOwner)
    : QWidget(AOwner), FView(new TChatEngineView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FView);
  TChatEnginePage* page = FView->ChatPage();
  // With no host bound the answer is false, so a control without an owner loads nothing.
  page->OnRequest = [this](const QUrl& aUrl, bool aIsNavigation) {
    if (!OnBeforeResourceLoad) return false;
    return OnBeforeResourceLoad(AddressText(aUrl), aIsNavigation);
  };
  page->OnConsole = [this](const QString& aMessage) {
    if (OnConsoleMessage) OnConsoleMessage(aMessage.toStdString());
  };
  // The address reported is the one the page holds when the load ends, which need not be the one
  // last asked for; the host therefore compares it before trusting the result.
  QObject::connect(page, &QWebEnginePage::loadFinished, this, [this](bool aOk) {
    TrimHeapWhenPagesQuiet();
    if (OnLoadEnd) OnLoadEnd(AddressText(FView->page()->url()), aOk);
  });
  QObject::connect(page, &QWebEnginePage::findTextFinished, this,
                   [this](const QWebEngineFindTextResult& aResult) {
                     if (OnFindResult)
                       OnFindResult(aResult.numberOfMatches(), aResult.activeMatch());
                   });
  FView->OnDragOver = [this](const QMimeData* aData, QPointF aPoint) {
    return OnDragOver ? OnDragOver(aData, aPoint) : Qt::IgnoreAction;
  };
  FView->OnDrop = [this](const QMimeData* aData, QObject* aSource, QPointF aPoint) {
    if (OnDragDrop) OnDragDrop(aData, aSource, aPoint);
  };
}

TVorelChromiumFMX::~TVorelChromiumFMX() = default;

// DefaultUrl must be set before this call. The first call opens the gate that scripts, searches
// and zoom changes check; FInitialized then stays true for the control's life, also while it is in
// the pool.
void TVorelChromiumFMX::Initialize() {
  if (!FInitialized) {
    FInitialized = true;  // also when a step below fails
    FUrl = DefaultUrl;
    Navigate();
    vorel::AddLog(vorel::lolDebug, "TVorelChromiumFMX.Initialize");
    return;
  }
  // Taken again from the pool: the page is loaded afresh.
  FUrl = DefaultUrl;
  // The blank page that Deinit asked for may still be loading; it is stopped before the new
  // address is requested.
  FView->page()->triggerAction(QWebEnginePage::Stop);
  Navigate();
}

void TVorelChromiumFMX::loadBlankPage() {
  FUrl = "about:blank";
  Navigate();
}

// An empty FUrl leaves the current page as it is.
void TVorelChromiumFMX::Navigate() {
  if (!FUrl.empty()) FView->page()->load(QUrl(QString::fromStdString(FUrl)));
}

// Reloads what the page shows now, not FUrl or DefaultUrl.
void TVorelChromiumFMX::ReloadURL() {
  if (FInitialized) FView->page()->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void TVorelChromiumFMX::DeInit() {}

void TVorelChromiumFMX::ExecuteJavascript(const std::string& aScript) {
  if (!FInitialized) return;
  FView->page()->runJavaScript(QString::fromStdString(aScript));
  // Each script restarts the quiet timer, so a burst of scripts ends in one heap trim.
  TrimHeapWhenPagesQuiet();
}

void TVorelChromiumFMX::SearchText(const std::string& aSearchStr, bool aForward, bool aNext) {
  if (!FInitialized) return;
  // The engine continues a search for the same text on its own; a new text
  // (aNext false) starts a new search.
  (void)aNext;
  QWebEnginePage::FindFlags flags;
  if (!aForward) flags |= QWebEnginePage::FindBackward;
  // The search runs asynchronously; its counts come back through findTextFinished to OnFindResult.
  FView->page()->findText(QString::fromStdString(aSearchStr), flags);
}

void TVorelChromiumFMX::StopSearch() {
  if (!FInitialized) return;
  // Searching for an empty text ends the search and clears its highlights.
  FView->page()->findText(QString());
}

// Unlike SetCurZoomLevel, this applies the factor even when the level equals the stored one. Index
// 5 holds level 2.0, so the page is shown at 1.2^2.0 = 1.44.
void TVorelChromiumFMX::InitZoomLevel(int aLevel) {
  if (aLevel < 0 || aLevel > 9) return;
  FCurZoomLevel = aLevel;
  if (FInitialized) FView->setZoomFactor(std::pow(1.2, CST_CEFFMX_ZOOM_LEVEL[aLevel]));
}

void TVorelChromiumFMX::SetCurZoomLevel(int Value) {
  // The range check is also what stops IncZoomLevel and DecZoomLevel at the ends: at index 9 a
  // step up asks for 10 and is ignored.
  if (Value < 0 || Value > 9 || Value == FCurZoomLevel || !FInitialized) return;
  FCurZoomLevel = Value;
  FView->setZoomFactor(std::pow(1.2, CST_CEFFMX_ZOOM_LEVEL[Value]));
}

void TVorelChromiumFMX::IncZoomLevel() {
  SetCurZoomLevel(FCurZoomLevel + 1);
}
void TVorelChromiumFMX::DecZoomLevel() {
  SetCurZoomLevel(FCurZoomLevel - 1);
}

void TVorelChromiumFMX::BeginUpdate() {
  // Calls nest: only the outermost BeginUpdate turns painting off, and only its matching EndUpdate
  // turns it on again.
  if (FUpdateDepth++ == 0) FView->setUpdatesEnabled(false);
}

void TVorelChromiumFMX::EndUpdate() {
  // A surplus EndUpdate is ignored, so the depth cannot go below zero and upset the next pair.
  if (FUpdateDepth > 0 && --FUpdateDepth == 0) FView->setUpdatesEnabled(true);
}

// ---- TFrmCEFWebBrowser ----

TFrmCEFWebBrowser::TFrmCEFWebBrowser(QWidget* AOwner)
    : TFrmWebBrowser(AOwner), FdlyTimer(new QTimer(this)) {
  InitClassVar();
  LogChatPageSandboxOnce();
  FdlyTimer->setSingleShot(true);
  QObject::connect(FdlyTimer, &QTimer::timeout, this, [this] { DlyTimerOnTimer(); });
}

TFrmCEFWebBrowser::~TFrmCEFWebBrowser() {
  // The control must leave this window before the base class destroys its child widgets, or it
  // would be deleted with them instead of going back to the pool.
  Deinit();
  FdlyTimer->stop();
  // A closed chat window gives its memory back to the system.
  ::malloc_trim(0);
}

void TFrmCEFWebBrowser::InitClassVar() {
  if (chromepoollist == nullptr) chromepoollist = new std::vector<TVorelChromiumFMX*>();
}

// Frees idle controls only; one still held by a host is not in the list. ShutdownEngine calls this
// before it deletes the profile, since the controls' pages use that profile.
void TFrmCEFWebBrowser::DeinitClassVar() {
  if (chromepoollist == nullptr) return;
  for (TVorelChromiumFMX* wb : *chromepoollist) delete wb;
  delete chromepoollist;
  chromepoollist = nullptr;
}

VOREL_STRING_CONCAT_WARNINGS_OFF
TVorelChromiumFMX* TFrmCEFWebBrowser::GetObject() {
  InitClassVar();
  if (chromepoollist->empty()) {
    auto* wb = new TVorelChromiumFMX(nullptr);
    vorel::AddLog(vorel::lolDebug,
                  std::string(kCefClass) + ".GetObject / Obj Created / ID : " + ObjId(wb));
    return wb;
  }
  // The control that has been idle longest goes first. The caller holds it until it passes it to
  // FreeObject.
  TVorelChromiumFMX* wb = chromepoollist->front();
  chromepoollist->erase(chromepoollist->begin());
  vorel::AddLog(vorel::lolDebug,
                std::string(kCefClass) + ".GetObject / Obj Reused / ID : " + ObjId(wb));
  return wb;
}

// The caller must have unbound and unparented the control, as Deinit does. Its pointer is set to
// null here, so it cannot go on using a control that another host may take.
void TFrmCEFWebBrowser::FreeObject(TVorelChromiumFMX*& aObj) {
  if (aObj == nullptr) return;
  InitClassVar();
  vorel::AddLog(vorel::lolDebug, std::string(kCefClass) + ".FreeObject / Obj ID : " + ObjId(aObj));
  chromepoollist->push_back(aObj);
  aObj = nullptr;
}
VOREL_STRING_CONCAT_WARNINGS_ON

void TFrmCEFWebBrowser::PreloadTemplateWinFile() {
  // After a failure nothing is stored, so the next attempt, such as a timer retry, reads the file
  // again.
  if (HasServedTemplate()) return;
  try {
    const std::filesystem::path path = std::filesystem::path(ChatPageTemplateDir()) / kTemplateFile;
    if (!std::filesystem::is_regular_file(path)) {
      vorel::AddLog(vorel::lolError, "HTML Template file not exists!!!");
      return;
    }
    const std::string page = vorel::TTemplateEncrypter::getDecryptFile(
        vorel::TTemplateEncrypter::TemplateKeyText(), path.string());
    // The size is passed explicitly, so a zero byte in the page would not cut it short.
    SetServedTemplate(QByteArray(page.data(), static_cast<qsizetype>(page.size())));
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError, std::string("PreloadTemplateWinFile / Exception : ") + e.what());
  }
}

void TFrmCEFWebBrowser::RemoveTemplateWinFile() {
  SetServedTemplate(QByteArray());
}

void TFrmCEFWebBrowser::Init() {
  // Stored directly, without the actions of SetWebInitializedStep. On a retry the step is still
  // wisOpenTemplate, and without this reset the call at the end of Init would see no change and
  // return.
  StoreWebInitializedStep(wisOpenBlankPage);
  _wb = GetObject();
  _wb->setObjectName(QStringLiteral("browser") +
                     QString::number(QRandomGenerator::global()->bounded(2147483647)));
  _wb->setParent(Layout1);
  Layout1->layout()->addWidget(_wb);
  _wb->show();
  _wb->OnBeforeResourceLoad = [this](const std::string& aUrl, bool aIsNavigation) {
    return _wbBeforeNavigate(aUrl, aIsNavigation);
  };
  _wb->OnLoadEnd = [this](const std::string& aUrl, bool aOk) { _wbNavigateComplete(aUrl, aOk); };
  _wb->OnFindResult = [this](int aCount, int aOrdinal) { _wbFindResult(aCount, aOrdinal); };
  _wb->OnConsoleMessage = [this](const std::string& aMessage) { _wbConsoleMessage(aMessage); };
  _wb->OnDragOver = [this](const QMimeData* aData, QPointF aPoint) {
    return _wbDragOver(aData, aPoint);
  };
  _wb->OnDragDrop = [this](const QMimeData* aData, QObject* aSource, QPointF aPoint) {
    _wbDragDrop(aData, aSource, aPoint);
  };
  // Comes last because it starts the load: the callbacks must be bound by then, or the template's
  // own navigation would be refused.
  SetWebInitializedStep(wisOpenTemplate);
}

void TFrmCEFWebBrowser::Deinit() {
  // FreeObject sets _wb to null, so a second Deinit, such as the destructor's after an explicit
  // one, does nothing.
  if (_wb == nullptr) return;
  _wb->OnBeforeResourceLoad = nullptr;
  _wb->OnLoadEnd = nullptr;
  _wb->OnFindResult = nullptr;
  _wb->OnConsoleMessage = nullptr;
  _wb->OnDragOver = nullptr;
  _wb->OnDragDrop = nullptr;
  // Pooled browsers load nothing but the blank page.
  _wb->OnBeforeResourceLoad = [](const std::string& aUrl, bool aIsNavigation) {
    return aIsNavigation && aUrl == "about:blank";
  };
  // Must follow the new filter, since an unset OnBeforeResourceLoad would refuse the blank page
  // too.
  _wb->loadBlankPage();
  _wb->DeInit();
  _wb->hide();
  if (Layout1->layout() != nullptr) Layout1->layout()->removeWidget(_wb);
  // Takes the control out of the window's widget tree, so closing the window does not delete it.
  _wb->setParent(nullptr);
  FreeObject(_wb);
}

void TFrmCEFWebBrowser::SetWebInitializedStep(TWebInitalizedStep Value) {
  if (Value == WebInitializedStep()) return;
  StoreWebInitializedStep(Value);
  if (Value == wisOpenTemplate) {
    PreloadTemplateWinFile();
    if (_wb != nullptr) {
      _wb->DefaultUrl = ChatPageTemplateUrl().toString().toStdString();
      _wb->Initialize();
    }
    // Armed even when the template could not be read; the failed load is then tried again after
    // this delay.
    FdlyTimer->start(static_cast<int>(ChatPageTimes().TemplateRetry.count()));
  } else if (Value == wisTempleteReady) {
    FdlyTimer->stop();
    if (OnWebProfileloading) OnWebProfileloading();
  }
}

VOREL_STRING_CONCAT_WARNINGS_OFF
void TFrmCEFWebBrowser::_wbNavigateComplete(const std::string& aUrl, bool aOk) {
  // Only the template's own load end counts; a blank page that a pooled
  // browser was still loading does not make the page ready.
  if (!aOk || aUrl != ChatPageTemplateUrl().toString().toStdString()) return;
  // One load end moves the step by one. At wisTempleteReady the next value lies past the end, so a
  // repeated load end is only logged.
  const int next = static_cast<int>(WebInitializedStep()) + 1;
  if (next <= wisTempleteReady) {
    SetWebInitializedStep(static_cast<TWebInitalizedStep>(next));
  } else {
    vorel::AddLog(vorel::lolWarn,
                  std::string(kCefClass) +
                      "._wbNavigateComplete / Over WebInitalizaedStep(wisTemplateReady)");
  }
}

void TFrmCEFWebBrowser::DlyTimerOnTimer() {
  FdlyTimer->stop();
  if (WebInitializedStep() == wisTempleteReady) return;
  vorel::AddLog(vorel::lolWarn, std::string(kCefClass) +
                                    ".DlyTimerOnTimer / retry loading Template / CurStep : " +
                                    WebInitializedStepName(WebInitializedStep()));
  // The count is not reset, so it covers the host's whole life. Timeouts 1 to 5 each start a new
  // load, which arms the timer again; the sixth only logs the failure and leaves the timer
  // stopped.
  ++FReloadCount;
  if (FReloadCount <= kMaxTemplateReloads) {
    // The control goes to the back of the pool and Init takes the front one, so the retry may run
    // in a different control.
    Deinit();
    Init();
  } else {
    vorel::AddLog(vorel::lolWarn,
                  std::string(kCefClass) + ".DlyTimerOnTimer / loading Template failure!!!");
  }
}
VOREL_STRING_CONCAT_WARNINGS_ON

bool TFrmCEFWebBrowser::_wbBeforeNavigate(const std::string& aUrl, bool aIsNavigation) {
  // Returning false cancels the request. Navigations and sub-resource requests both come through
  // here.
  const TWebInitalizedStep step = WebInitializedStep();
  if (step == wisOpenTemplate) return true;  // the template and what it holds
  switch (ClassifyPageAddress(aUrl)) {
    case TPageAddressKind::Command:
      // The address only carries the command; refusing the load keeps the page where it is.
      ParseWebCall(aUrl, true);
      return false;
    case TPageAddressKind::Callback:
      ParseCallback(aUrl);
      return false;
    case TPageAddressKind::Link:
      break;
  }
  if (step >= wisTempleteReady) {
    // Inline pictures of the page and its own pictures' addresses are part
    // of it; a navigation is a link the user followed; anything else the
    // page would fetch is not.
    if (IsInlineData(aUrl)) return true;
    if (!aIsNavigation && IsOwnPictureAddress(aUrl)) return true;
    // The followed link is reported here and then still refused below, so the chat page is not
    // replaced.
    if (aIsNavigation) ParseWebCall(aUrl, false);
  }
  return false;
}

void TFrmCEFWebBrowser::_wbConsoleMessage(const std::string& aMessage) {
  // Console lines that are neither command nor callback are ordinary output and are dropped.
  switch (ClassifyPageAddress(aMessage)) {
    case TPageAddressKind::Command:
      ParseWebCall(aMessage, true);
      break;
    case TPageAddressKind::Callback:
      ParseCallback(aMessage);
      break;
    case TPageAddressKind::Link:
      break;
  }
}

void TFrmCEFWebBrowser::_wbFindResult(int aCount, int aActiveMatchOrdinal) {
  if (OnWebSearch) OnWebSearch(aCount, aActiveMatchOrdinal);
}

void TFrmCEFWebBrowser::ExecuteJavascript(const std::string& aJsStr, bool) {
  try {
    // Scripts sent while there is no control, or before its first Initialize, are dropped and not
    // queued.
    if (_wb != nullptr) _wb->ExecuteJavascript(aJsStr);
  } catch (...) {
  }
}

// Null before Init and after Deinit. A template retry can change the control, so callers should
// not keep the pointer.
QWidget* TFrmCEFWebBrowser::GetWB() {
  return _wb;
}

void TFrmCEFWebBrowser::IncZoomLevel() {
  if (_wb != nullptr) _wb->IncZoomLevel();
}
void TFrmCEFWebBrowser::DecZoomLevel() {
  if (_wb != nullptr) _wb->DecZoomLevel();
}
void TFrmCEFWebBrowser::InitZoomLevel(int aLevel) {
  if (_wb != nullptr) _wb->InitZoomLevel(aLevel);
}

void TFrmCEFWebBrowser::setUseBitmapFont() {
  // The function belongs to the page, so the call has an effect only once a page that defines it
  // has loaded.
  ExecuteJavascript("UseBitmapFont()", false);
}

VOREL_STRING_CONCAT_WARNINGS_OFF
void TFrmCEFWebBrowser::ActiveScrollEvent() {
  ExecuteJavascript("ActiveScrollEventForNoneIE()", false);
  vorel::AddLog(vorel::lolDebug, std::string(kCefClass) + ".ActiveScrollEvent");
}
VOREL_STRING_CONCAT_WARNINGS_ON

void TFrmCEFWebBrowser::doBeginUpdate() {
  if (_wb != nullptr) _wb->BeginUpdate();
}
void TFrmCEFWebBrowser::doEndUpdate() {
  if (_wb != nullptr) _wb->EndUpdate();
}

void TFrmCEFWebBrowser::SearchText(const std::string& aText, bool aForward, bool aNext) {
  if (_wb != nullptr) _wb->SearchText(aText, aForward, aNext);
}

void TFrmCEFWebBrowser::StopSearch() {
  if (_wb != nullptr) _wb->StopSearch();
}

}  // namespace talk
