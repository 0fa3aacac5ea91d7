#include "ui/chatpage/engine_env.h"

#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "foundation/app/proj_def.h"
#include "foundation/runtime/logger.h"
#include "foundation/system/sys_paths.h"
#include "ui/chatpage/cef_web_browser.h"
#include "ui/chatpage/engine_link.h"
#include "ui/chatpage/engine_view_p.h"
#include "ui/chatpage/ie_web_browser.h"
#include "ui/chatpage/page_pictures.h"

namespace talk {

namespace {

constexpr char kPageScheme[] = "vtalkpage";
constexpr char kWebCallSchemeName[] = "webcall";
constexpr char kCallbackSchemeName[] = "callback";

std::atomic<bool> gSandboxLogged{false};

QByteArray& ServedTemplate() {
  static QByteArray page;
  return page;
}

QWebEngineProfile* gProfile = nullptr;

// Serves the template from memory at vtalkpage://template/talkv5.html.
class TTemplateSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* aJob) override {
    if (aJob->requestUrl() != ChatPageTemplateUrl() || ServedTemplate().isEmpty()) {
      aJob->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new QBuffer(aJob);
    buffer->setData(ServedTemplate());
    buffer->open(QIODevice::ReadOnly);
    aJob->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
  }
};

// Serves each page's pictures at vorelpic://p<page>/<key> (page_pictures.h):
// only GET, only keys of a live page that page was given, read from the
// message's body, with the type of the picture's bytes.
class TPictureSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* aJob) override {
    if (aJob->requestMethod() != QByteArrayLiteral("GET")) {
      aJob->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    TPagePicture picture;
    if (!TPagePictures::Load(aJob->requestUrl(), picture)) {
      aJob->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new QBuffer(aJob);
    buffer->setData(picture.Bytes);
    buffer->open(QIODevice::ReadOnly);
    aJob->reply(picture.MimeType, buffer);
    TrimHeapWhenPagesQuiet();
  }
};

// Command addresses are caught and cancelled before they load; one that
// gets this far is refused.
class TRefusingSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* aJob) override {
    aJob->fail(QWebEngineUrlRequestJob::RequestDenied);
  }
};

void RegisterEngineSchemes() {
  QWebEngineUrlScheme page(kPageScheme);
  page.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  page.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(page);
  QWebEngineUrlScheme pictures(kPagePictureScheme);
  pictures.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  pictures.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(pictures);
  for (const char* name : {kWebCallSchemeName, kCallbackSchemeName}) {
    QWebEngineUrlScheme command(name);
    command.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(command);
  }
}

std::unique_ptr<TFrmWebBrowser> CreateEngineBrowser(QWidget* aOwner) {
  if (vorel::TProjDef::IsAdvanceMode) return std::make_unique<TFrmCEFWebBrowser>(aOwner);
  return std::make_unique<TFrmIEWebBrowser>(aOwner);
}

void ShutdownEngine() {
  TFrmCEFWebBrowser::DeinitClassVar();
  TFrmCEFWebBrowser::RemoveTemplateWinFile();
  delete gProfile;
  gProfile = nullptr;
}

const TChatPageEngine kEngine{&RegisterEngineSchemes, &CreateEngineBrowser, &ShutdownEngine};

}  // namespace

void RegisterChatPageSchemes() {
  DecideChatPageSandbox();
  OpenChatPageToScreenReaders();
  ShareChatPageRenderer();
  RegisterEngineSchemes();
  InstallChatPageEngine(&kEngine);
}

QWebEngineProfile* ChatPageProfile() {
  if (gProfile != nullptr) return gProfile;
  gProfile = new QWebEngineProfile();  // off the record: nothing on disk
  // The page loads nothing over HTTP (the template and its pictures come
  // from memory): no HTTP cache to hold.
  gProfile->setHttpCacheType(QWebEngineProfile::NoCache);
  gProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  gProfile->installUrlSchemeHandler(kPageScheme, new TTemplateSchemeHandler(gProfile));
  gProfile->installUrlSchemeHandler(kPagePictureScheme, new TPictureSchemeHandler(gProfile));
  gProfile->installUrlSchemeHandler(kWebCallSchemeName, new TRefusingSchemeHandler(gProfile));
  gProfile->installUrlSchemeHandler(kCallbackSchemeName, new TRefusingSchemeHandler(gProfile));
  // Downloads the page might start are never accepted.
  QObject::connect(gProfile, &QWebEngineProfile::downloadRequested,
                   [](QWebEngineDownloadRequest*) {});
  return gProfile;
}

QUrl ChatPageTemplateUrl() {
  return QUrl(QStringLiteral("vtalkpage://template/talkv5.html"));
}

void SetServedTemplate(const QByteArray& aPage) {
  ServedTemplate() = aPage;
}

bool HasServedTemplate() {
  return !ServedTemplate().isEmpty();
}

void LogChatPageSandboxOnce() {
  if (ChatPageSandboxDisabledForRoot() && !gSandboxLogged.exchange(true))
    vorel::AddLog(vorel::lolWarn,
                  "Chat page: the web engine's sandbox is off because the program runs as root");
}

void TrimHeapWhenPagesQuiet() {
  // A page's template, each batch of its messages and the pictures it asks
  // for pass through the program's heap as scripts, stored messages and
  // engine messages, and the C library keeps what they freed: some 3 MiB
  // with three windows of 100 messages. One trim once the
  // pages are quiet (it took 15-20 ms on a busy machine), not one per script.
  static QPointer<QTimer> timer;
  if (timer.isNull()) {
    if (QCoreApplication::instance() == nullptr) return;
    timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, [] {
      ::malloc_trim(0);
      vorel::AddLog(vorel::lolDebug, "Chat page: the heap was given back after the pages' work");
    });
  }
  timer->start(static_cast<int>(ChatPageTimes().HeapTrimQuiet.count()));
}

// Every sub-resource goes past the host; frame navigations were already
// decided in acceptNavigationRequest.
class TChatEnginePage::TInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  explicit TInterceptor(TChatEnginePage* aPage)
      : QWebEngineUrlRequestInterceptor(aPage), FPage(aPage) {}
  void interceptRequest(QWebEngineUrlRequestInfo& aInfo) override {
    const auto type = aInfo.resourceType();
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
        type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
      return;
    if (FPage->OnRequest && !FPage->OnRequest(aInfo.requestUrl(), false)) aInfo.block(true);
  }

 private:
  TChatEnginePage* FPage;
};

TChatEnginePage::TChatEnginePage(QObject* aParent)
    : QWebEnginePage(ChatPageProfile(), aParent), FInterceptor(new TInterceptor(this)) {
  setUrlRequestInterceptor(FInterceptor);
  QWebEngineSettings* s = settings();
  s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  // Certificate errors of anything the page requests are rejected.
  connect(this, &QWebEnginePage::certificateError, this,
          [](QWebEngineCertificateError aError) { aError.rejectCertificate(); });
  // Camera, microphone, screen capture, location, notifications: the page
  // asks for none of them, and gets none.
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& aOrigin, QWebEnginePage::Feature aFeature) {
            setFeaturePermission(aOrigin, aFeature, QWebEnginePage::PermissionDeniedByUser);
          });
}

TChatEnginePage::~TChatEnginePage() {
  setUrlRequestInterceptor(nullptr);
}

bool TChatEnginePage::acceptNavigationRequest(const QUrl& aUrl, NavigationType, bool) {
  return OnRequest ? OnRequest(aUrl, true) : false;
}

void TChatEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel,
                                               const QString& aMessage, int, const QString&) {
  if (OnConsole) OnConsole(aMessage);
}

QWebEnginePage* TChatEnginePage::createWindow(WebWindowType) {
  return nullptr;
}

TChatEngineView::TChatEngineView(QWidget* aParent)
    : QWebEngineView(aParent), FPage(new TChatEnginePage(this)) {
  setPage(FPage);
  setAcceptDrops(true);
  setContextMenuPolicy(Qt::NoContextMenu);
  // The engine makes a page's drawing widget (one that draws through OpenGL)
  // only when the page starts, which it otherwise does when the window is
  // already on screen; Qt then destroys that window and makes it again with
  // an OpenGL surface: it vanished and came back as another X window, its
  // focus and place lost. Asking the page for something starts it now, so
  // the drawing widget is here before the chat window is first shown and
  // the window is made with the right surface once.
  FPage->runJavaScript(QString());
}

void TChatEngineView::dragEnterEvent(QDragEnterEvent* aEvent) {
  aEvent->setDropAction(OnDragOver ? OnDragOver(aEvent->mimeData(), aEvent->position())
                                   : Qt::IgnoreAction);
  aEvent->accept();
}

void TChatEngineView::dragMoveEvent(QDragMoveEvent* aEvent) {
  aEvent->setDropAction(OnDragOver ? OnDragOver(aEvent->mimeData(), aEvent->position())
                                   : Qt::IgnoreAction);
  aEvent->accept();
}

void TChatEngineView::dropEvent(QDropEvent* aEvent) {
  if (OnDrop) OnDrop(aEvent->mimeData(), aEvent->source(), aEvent->position());
  aEvent->acceptProposedAction();
}

}  // namespace talk

// The module's entry: the program finds the engine by this name.
extern "C" __attribute__((visibility("default"))) const talk::TChatPageEngine*
vorel_chat_page_engine() {
  return &talk::kEngine;
}
