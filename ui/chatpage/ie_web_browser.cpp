/*
 * Brings a chat page up in a web engine view and then keeps it on that page. Init makes the frame,
 * wires its callbacks and starts a short timer, which opens the template decrypted into a string
 * shared by the process. A finished load passes from the frame's ready state to the host's step,
 * and that step decides whether a plain address may load or is cancelled and reported. Outside
 * calls go through the host to the frame, which holds the zoom, search and update state; before
 * Init there is no frame and they do nothing.
 */
#include "ui/chatpage/ie_web_browser.h"

#include <QAction>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineFindTextResult>

#include <malloc.h>

#include <filesystem>
#include <memory>

#include "foundation/crypto/template_encrypter.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/string_concat_warnings.h"
#include "ui/chatpage/engine_env.h"
#include "ui/chatpage/engine_view_p.h"
#include "ui/chatpage/web_call.h"

namespace talk {

namespace {

constexpr char kIEClass[] = "TFrmIEWebBrowser";
constexpr char kIEFrameClass[] = "TIEWebFrm";
constexpr char kIETemplateFile[] = "talkv5.html.enc";

std::string gHtmlTemplateStr;  // main thread only
std::string gTemplateFolder;   // where gHtmlTemplateStr was read

const char* ReadyStateName(EIEWebReadyState aState) {
  switch (aState) {
    case wrsNone:
      return "wrsNone";
    case wrsLoading:
      return "wrsLoading";
    case wrsLoadEnd:
      return "wrsLoadEnd";
    case wrsLoadError:
      return "wrsLoadError";
  }
  return "?";
}

std::string IEAddressText(const QUrl& aUrl) {
  return QString::fromUtf8(aUrl.toEncoded()).toStdString();
}

}  // namespace

// ---- TIEWebFrm ----

TIEWebFrm::TIEWebFrm(QWidget* AOwner) : QWidget(AOwner) {
  resize(315, 317);
  CreateWebBrowser();
}

TIEWebFrm::~TIEWebFrm() = default;

void TIEWebFrm::CreateWebBrowser() {
  auto* layout = new QVBoxLayout(this);
  // The two pixels left free around the view are where paintEvent draws the drag border; with no
  // margin the view would cover it.
  layout->setContentsMargins(2, 2, 2, 2);
  FWebBrowser = new TChatEngineView(this);
  layout->addWidget(FWebBrowser);
  TChatEnginePage* page = FWebBrowser->ChatPage();
  QObject::connect(page, &QWebEnginePage::loadStarted, this, [this] {
    Log("WBDidStartLoad / URL : " + IEAddressText(FWebBrowser->page()->url()));
    SetReadyState(wrsLoading);
  });
  QObject::connect(page, &QWebEnginePage::loadFinished, this, [this](bool aOk) {
    TrimHeapWhenPagesQuiet();
    const std::string url = IEAddressText(FWebBrowser->page()->url());
    if (!aOk) {
      Log("WBDidFailLoadWithError / URL : " + url);
      SetReadyState(wrsLoadError);
      return;
    }
    // One finished load of the page from its string is the whole page.
    Log("WBDidFinishLoad / URL : " + url);
    SetReadyState(wrsLoadEnd);
  });
  // Answers true to let a request load. Commands and callbacks go on to FOnBeforeNavigate even
  // when the page asks for them as sub-resources, so they are parsed either way. With no handler
  // set, cancel stays false and the request loads.
  page->OnRequest = [this](const QUrl& aUrl, bool aIsNavigation) {
    const std::string url = IEAddressText(aUrl);
    if (aIsNavigation) Log("WBShouldStartLoadWithRequest / URL : " + RedactPageAddress(url));
    if (!aIsNavigation && ClassifyPageAddress(url) == TPageAddressKind::Link) {
      // What the page itself loads is no navigation and never a link the
      // user followed: inline pictures and the page's own pictures' addresses
      // load, anything else is not fetched.
      return url.rfind("data:", 0) == 0 || url.rfind("blob:", 0) == 0 ||
             (FOnOwnResource && FOnOwnResource(url));
    }
    bool cancel = false;
    if (FOnBeforeNavigate) FOnBeforeNavigate(this, url, cancel);
    return !cancel;
  };
  FWebBrowser->OnDragOver = [this](const QMimeData* aData, QPointF aPoint) {
    HandleDragHighlight(true);
    return OnDragOver ? OnDragOver(aData, aPoint) : Qt::IgnoreAction;
  };
  FWebBrowser->OnDrop = [this](const QMimeData* aData, QObject* aSource, QPointF aPoint) {
    HandleDragHighlight(false);
    if (aSource != nullptr)
      Log(std::string("HandleObject / classname : ") + aSource->metaObject()->className());
    if (OnDragDrop) OnDragDrop(aData, aSource, aPoint);
  };
  popWBContextMenu = new QMenu(this);
  miCopy = popWBContextMenu->addAction(QStringLiteral("복 사"));
  QObject::connect(miCopy, &QAction::triggered, this, [this] { CopyWBSelectedText(); });
  FWebBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(
      FWebBrowser, &QWidget::customContextMenuRequested, this,
      [this](const QPoint& aPos) { popWBContextMenu->popup(FWebBrowser->mapToGlobal(aPos)); });
}

void TIEWebFrm::paintEvent(QPaintEvent*) {
  // The dashed border shows only while something is dragged over the page,
  // in blue: at rest the page fills the frame edge to edge, as the native
  // browser window covered the border on the desktop the frame comes from.
  if (!FHighlight) return;
  QPainter p(this);
  QPen pen(QColor(0, 0, 255), 2, Qt::DashLine);
  p.setPen(pen);
  // The pen is two pixels wide and centred on the line, so pulling the rectangle in by one keeps
  // the whole stroke inside the frame and its layout margin.
  p.drawRect(rect().adjusted(1, 1, -1, -1));
}

void TIEWebFrm::HandleDragHighlight(bool aValue) {
  Log(std::string("HandleDragHighlight / value : ") + (aValue ? "True" : "False"));
  if (FHighlight == aValue) return;
  FHighlight = aValue;
  update();
}

void TIEWebFrm::Log(const std::string& aText) {
  if (FOnLogging) FOnLogging(this, aText);
}

// A repeated finish with no start between is dropped here, so it cannot move the host two steps
// on. The state is stored before the callback, so a LoadHTML made from it is not overwritten.
void TIEWebFrm::SetReadyState(EIEWebReadyState Value) {
  if (FReadyState == Value) return;
  FReadyState = Value;
  Log(std::string("SetReadyState / value : ") + ReadyStateName(Value));
  if (Value == wrsLoadEnd && FOnNavigateComplete) FOnNavigateComplete(this);
}

void TIEWebFrm::ExecuteJavascript(const std::string& aValue) {
  FWebBrowser->page()->runJavaScript(QString::fromStdString(aValue));
  TrimHeapWhenPagesQuiet();
}

void TIEWebFrm::LoadHTML(const std::string& aHTML) {
  // Set directly, not through SetReadyState, so the reset is not logged; the wrsLoadEnd of this
  // load then counts as a change even if the last one ended so.
  FReadyState = wrsNone;
  FWebBrowser->page()->setHtml(QString::fromStdString(aHTML), QUrl(QStringLiteral("about:blank")));
}

// Gives the top-level window's handle, not the view's. internalWinId does not force a native
// window into being, so the result is 0 until there is one.
std::uintptr_t TIEWebFrm::GetBrowserHandle() {
  const QWidget* top = window();
  return top != nullptr ? static_cast<std::uintptr_t>(top->internalWinId()) : 0;
}

void TIEWebFrm::CopyWBSelectedText() {
  FWebBrowser->page()->triggerAction(QWebEnginePage::Copy);
}

VOREL_STRING_CONCAT_WARNINGS_OFF
void TIEWebFrm::KeyCopyPressed() {
  vorel::AddLog(vorel::lolDebug, std::string(kIEFrameClass) + ".KeyCopyPressed");
  CopyWBSelectedText();
}
VOREL_STRING_CONCAT_WARNINGS_ON

void TIEWebFrm::InitZoomLevel(int aLevel) {
  // A level is an index into CST_IEWEB_ZOOM_LEVEL; one outside 0 to 9 leaves the zoom as it is,
  // which also stops IncZoomLevel at 9 and DecZoomLevel at 0. Level 2 gives 110 / 100.0 = 1.1.
  if (aLevel < 0 || aLevel > 9) return;
  FCurZoomLevel = aLevel;
  FWebBrowser->setZoomFactor(CST_IEWEB_ZOOM_LEVEL[aLevel] / 100.0);
}

void TIEWebFrm::SetCurZoomLevel(int Value) {
  if (Value < 0 || Value > 9 || Value == FCurZoomLevel) return;
  InitZoomLevel(Value);
}

void TIEWebFrm::IncZoomLevel() {
  SetCurZoomLevel(FCurZoomLevel + 1);
}
void TIEWebFrm::DecZoomLevel() {
  SetCurZoomLevel(FCurZoomLevel - 1);
}

// Turns the asynchronous find into a call that returns the match count, by running a local event
// loop until the answer or FindWait (3000 ms by default). A timeout returns 0, the same as no
// match. The position starts at 0, before the first match, for SearchNext and SearchPrev to step.
VOREL_STRING_CONCAT_WARNINGS_OFF
int TIEWebFrm::SearchText(const std::string& aText) {
  // Stopping also puts FLastSearchPos back to 0, which the code below does not do when nothing is
  // found.
  if (FSearchStarted) SearchStop();
  FLastSearchText = aText;
  FLastSearchCnt = 0;
  vorel::AddLog(vorel::lolDebug,
                std::string(kIEFrameClass) + ".SearchText / SearchTExt : " + aText);
  // The find bar wants the count at once; the engine counts asynchronously.
  QEventLoop wait;
  // The answer may come after the wait gave up: it lands in shared state.
  struct TFindAnswer {
    bool answered = false;
    int count = 0;
  };
  // The callback holds this answer and a guarded pointer to the loop, and nothing of the frame, so
  // it can still run after this method has returned.
  auto answer = std::make_shared<TFindAnswer>();
  QPointer<QEventLoop> loop(&wait);
  FWebBrowser->page()->findText(QString::fromStdString(aText), {},
                                [answer, loop](const QWebEngineFindTextResult& aResult) {
                                  answer->answered = true;
                                  answer->count = aResult.numberOfMatches();
                                  if (loop) loop->quit();
                                });
  // User input is held back during the wait, but other events run and can delete the frame, so
  // this is tested before a member is touched again.
  const QPointer<TIEWebFrm> self(this);
  // A quit sent before exec has no effect, so an answer that came during findText must skip the
  // loop, or the call would sit out the whole wait.
  if (!answer->answered) {
    QTimer::singleShot(static_cast<int>(ChatPageTimes().FindWait.count()), &wait,
                       &QEventLoop::quit);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
  }
  if (!self) return 0;  // the window closed while the engine counted
  // Counted, nothing selected yet: the first step goes to the first match.
  FWebBrowser->page()->findText(QString());
  FLastSearchCnt = answer->answered ? answer->count : 0;
  if (FLastSearchCnt > 0) {
    FLastSearchPos = 0;
    FSearchStarted = true;
  }
  return FLastSearchCnt;
}
VOREL_STRING_CONCAT_WARNINGS_ON

bool TIEWebFrm::SearchNext(int& aCnt, int& aCurPos) {
  // With 3 matches, three calls move the position from 0 to 3 and return true; the fourth returns
  // false without a find, which would wrap to the first match. Both outputs are filled either way.
  bool ok = false;
  if (FLastSearchPos < FLastSearchCnt) {
    FWebBrowser->page()->findText(QString::fromStdString(FLastSearchText));
    ++FLastSearchPos;
    ok = true;
  }
  aCurPos = FLastSearchPos;
  aCnt = FLastSearchCnt;
  return ok;
}

// Steps back as far as match 1: from position 3 two calls reach 1 and the next returns false. At
// position 0 no match has been visited, so it is refused too.
bool TIEWebFrm::SearchPrev(int& aCnt, int& aCurPos) {
  bool ok = false;
  if (FLastSearchPos >= 2) {
    FWebBrowser->page()->findText(QString::fromStdString(FLastSearchText),
                                  QWebEnginePage::FindBackward);
    --FLastSearchPos;
    ok = true;
  }
  aCurPos = FLastSearchPos;
  aCnt = FLastSearchCnt;
  return ok;
}

void TIEWebFrm::SearchStop() {
  FSearchStarted = false;
  FLastSearchText.clear();
  FLastSearchCnt = 0;
  FLastSearchPos = 0;
  FWebBrowser->page()->findText(QString());
  FWebBrowser->page()->runJavaScript(QStringLiteral("ieresetfind()"));
}

// Calls nest: after two BeginUpdate calls the first EndUpdate only lowers the depth to 1, and the
// second turns drawing on again. An EndUpdate with none open is ignored, so the depth stays at 0
// or above.
void TIEWebFrm::BeginUpdate() {
  if (FUpdateDepth++ == 0) FWebBrowser->setUpdatesEnabled(false);
}

void TIEWebFrm::EndUpdate() {
  if (FUpdateDepth > 0 && --FUpdateDepth == 0) FWebBrowser->setUpdatesEnabled(true);
}

// ---- TFrmIEWebBrowser ----

TFrmIEWebBrowser::TFrmIEWebBrowser(QWidget* AOwner)
    : TFrmWebBrowser(AOwner), FInitDelayTimer(new QTimer(this)) {
  LogChatPageSandboxOnce();
  FInitDelayTimer->setSingleShot(true);
  QObject::connect(FInitDelayTimer, &QTimer::timeout, this, [this] {
    FInitDelayTimer->stop();
    SetWebInitializedStep(wisOpenTemplate);
  });
}

TFrmIEWebBrowser::~TFrmIEWebBrowser() {
  Deinit();
  FInitDelayTimer->stop();
  // The frame is a child of Layout1 and outlives this body. With the callback cleared, a late
  // sub-resource link is judged by its data: or blob: prefix alone, without asking a host that is
  // being destroyed.
  if (_wb != nullptr) _wb->FOnOwnResource = nullptr;
  // A closed chat window gives its memory back to the system.
  ::malloc_trim(0);
}

const std::string& TFrmIEWebBrowser::HtmlTemplateStr() {
  return gHtmlTemplateStr;
}

void TFrmIEWebBrowser::Init() {
  TFrmWebBrowser::Init();
  if (_wb == nullptr) {
    _wb = new TIEWebFrm(Layout1);
    _wb->setObjectName(QStringLiteral("browser") +
                       QString::number(QRandomGenerator::global()->bounded(2147483647)));
    Layout1->layout()->addWidget(_wb);
  }
  _wb->FOnNavigateComplete = [this](QObject* aSender) { _wbNavigateComplete(aSender); };
  _wb->FOnBeforeNavigate = [this](QObject* aSender, const std::string& aURL, bool& aCancel) {
    _wbBeforeNavigate(aSender, aURL, aCancel);
  };
  _wb->FOnOwnResource = [this](const std::string& aURL) { return IsOwnPictureAddress(aURL); };
  _wb->FOnLogging = [this](QObject* aSender, const std::string& aLog) {
    _wbLogging(aSender, aLog);
  };
  _wb->OnDragOver = [this](const QMimeData* aData, QPointF aPoint) {
    return _wbDragOver(aData, aPoint);
  };
  _wb->OnDragDrop = [this](const QMimeData* aData, QObject* aSource, QPointF aPoint) {
    _wbDragDrop(aData, aSource, aPoint);
  };
  // Started last, with the callbacks in place: a load that finished without FOnNavigateComplete
  // would not move the step on.
  FInitDelayTimer->start(static_cast<int>(ChatPageTimes().IEInitDelay.count()));
}

void TFrmIEWebBrowser::Deinit() {
  // The control frame stays with the window until it is freed.
}

// A step already held does nothing, so the template is not loaded again for it. The new step is
// stored before its action, because _wbBeforeNavigate judges the navigation that follows by it.
void TFrmIEWebBrowser::SetWebInitializedStep(TWebInitalizedStep Value) {
  TFrmWebBrowser::SetWebInitializedStep(Value);
  if (Value == WebInitializedStep()) return;
  StoreWebInitializedStep(Value);
  if (Value == wisOpenTemplate) {
    loadHtmlTemplate();
  } else if (Value == wisTempleteReady) {
    if (OnWebProfileloading) OnWebProfileloading();
  }
}

void TFrmIEWebBrowser::PreloadTemplateFile() {
  // Read once for each template folder (the program has one).
  const std::string folder = ChatPageTemplateDir();
  if (!gHtmlTemplateStr.empty() && folder == gTemplateFolder) return;
  // Cleared before the read, so after a change of folder a missing or failing file does not leave
  // the old folder's template in use. An empty string also fails the test above, so the next load
  // tries the file again.
  gHtmlTemplateStr.clear();
  const std::filesystem::path path = std::filesystem::path(folder) / kIETemplateFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  try {
    gTemplateFolder = folder;
    gHtmlTemplateStr = vorel::TTemplateEncrypter::getDecryptFile(
        vorel::TTemplateEncrypter::TemplateKeyText(), path.string());
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string(kIEClass) + ".PreloadTemplateFile / Exception : " + e.what());
    gHtmlTemplateStr.clear();
  }
}

VOREL_STRING_CONCAT_WARNINGS_OFF
void TFrmIEWebBrowser::loadHtmlTemplate() {
  PreloadTemplateFile();
  if (!gHtmlTemplateStr.empty()) {
    if (_wb != nullptr) _wb->LoadHTML(gHtmlTemplateStr);
    return;
  }
  vorel::AddLog(vorel::lolError, std::string(kIEClass) + ".loadHtmlTemplate / template not loaded");
  auto* box = new QMessageBox(QMessageBox::Warning, QString(),
                              QStringLiteral("템플릿파일 로드 실패!!!"), QMessageBox::Ok, this);
  // The box is shown without blocking, so it has to outlive this method and frees itself when
  // closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("templateLoadFailure"));
  box->show();
}
VOREL_STRING_CONCAT_WARNINGS_ON

void TFrmIEWebBrowser::_wbNavigateComplete(QObject*) {
  // A finished load moves the bring-up on by one step; at wisTempleteReady5 there is no further
  // step and it changes nothing.
  const int next = static_cast<int>(WebInitializedStep()) + 1;
  if (next <= wisTempleteReady5) SetWebInitializedStep(static_cast<TWebInitalizedStep>(next));
}

void TFrmIEWebBrowser::_wbBeforeNavigate(QObject*, const std::string& aURL, bool& aCancel) {
  aCancel = true;
  switch (ClassifyPageAddress(aURL)) {
    case TPageAddressKind::Command:
      ParseWebCall(aURL, true);
      return;
    case TPageAddressKind::Callback:
      ParseCallback(aURL);
      return;
    case TPageAddressKind::Link:
      break;
  }
  // Before the page is ready a plain address must pass, since loading the template is a navigation
  // too. Afterwards loading one would replace the conversation, so it stays cancelled and goes to
  // ParseWebCall with false, where commands pass true.
  if (WebInitializedStep() >= wisTempleteReady) {
    ParseWebCall(aURL, false);
    return;
  }
  aCancel = false;  // bring-up: the template loads
}

void TFrmIEWebBrowser::_wbLogging(QObject*, const std::string& aLogStr) {
  vorel::AddLog(vorel::lolDebug, "[IEWebLog] " + aLogStr);
}

// The repaint flag is ignored. Exceptions stop here, so a caller gets no sign that a script was
// not handed over.
void TFrmIEWebBrowser::ExecuteJavascript(const std::string& aJsStr, bool) {
  try {
    if (_wb != nullptr) _wb->ExecuteJavascript(aJsStr);
  } catch (...) {
  }
}

QWidget* TFrmIEWebBrowser::GetWB() {
  return _wb;
}
std::uintptr_t TFrmIEWebBrowser::GetBrowserHandle() {
  return _wb != nullptr ? _wb->GetBrowserHandle() : 0;
}

void TFrmIEWebBrowser::IncZoomLevel() {
  if (_wb != nullptr) _wb->IncZoomLevel();
}
void TFrmIEWebBrowser::DecZoomLevel() {
  if (_wb != nullptr) _wb->DecZoomLevel();
}
void TFrmIEWebBrowser::InitZoomLevel(int aLevel) {
  if (_wb != nullptr) _wb->InitZoomLevel(aLevel);
}

void TFrmIEWebBrowser::setUseBitmapFont() {
  ExecuteJavascript("UseBitmapFont()", false);
}

VOREL_STRING_CONCAT_WARNINGS_OFF
void TFrmIEWebBrowser::ActiveScrollEvent() {
  if (_wb != nullptr) _wb->ExecuteJavascript("ActiveScrollEvent()");
  vorel::AddLog(vorel::lolDebug, std::string(kIEClass) + ".ActiveScrollEvent");
}

void TFrmIEWebBrowser::ActiveIEKeyEventListener() {
  if (_wb != nullptr) _wb->ExecuteJavascript("ActiveIEKeyEventListener()");
  vorel::AddLog(vorel::lolDebug, std::string(kIEClass) + ".ActiveIEKeyEventListener");
}
VOREL_STRING_CONCAT_WARNINGS_ON

void TFrmIEWebBrowser::IECopyKeyPressed() {
  if (_wb != nullptr) _wb->KeyCopyPressed();
}

int TFrmIEWebBrowser::IESearchText2(const std::string& aText) {
  return _wb != nullptr ? _wb->SearchText(aText) : 0;
}

// The text is ignored: the frame steps through matches of the last IESearchText2. Without a frame,
// aCnt and aCurPos keep the caller's values.
bool TFrmIEWebBrowser::IESearchNext(const std::string&, int& aCnt, int& aCurPos) {
  return _wb != nullptr && _wb->SearchNext(aCnt, aCurPos);
}

bool TFrmIEWebBrowser::IESearchPrev(const std::string&, int& aCnt, int& aCurPos) {
  return _wb != nullptr && _wb->SearchPrev(aCnt, aCurPos);
}

void TFrmIEWebBrowser::IESearchStop() {
  if (_wb != nullptr) _wb->SearchStop();
}

// Pair each call with a doEndUpdate, or the view stays frozen.
void TFrmIEWebBrowser::doBeginUpdate() {
  if (_wb != nullptr) _wb->BeginUpdate();
}
void TFrmIEWebBrowser::doEndUpdate() {
  if (_wb != nullptr) _wb->EndUpdate();
}

}  // namespace talk
