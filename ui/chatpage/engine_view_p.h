// Internal to the two page hosts: the web engine page and view they share,
// and the process's off-the-record profile with the chat page's schemes.
// Include from .cpp files of this folder only (it pulls in Qt WebEngine).
#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <functional>
#include <string>

class QWebEngineProfile;

namespace talk {

// The process's profile for chat pages: off the record (nothing on disk),
// the chat page's scheme handlers installed. Made at first use.
QWebEngineProfile* ChatPageProfile();

// The address that serves the template; SetServedTemplate gives its bytes.
QUrl ChatPageTemplateUrl();
void SetServedTemplate(const QByteArray& aPage);
bool HasServedTemplate();

// Logs once per process that the sandbox is off for root.
void LogChatPageSandboxOnce();

// Called at each burst of a page's work (its template loaded, a script run
// in it): once the pages have been quiet a while, the program's heap gives
// the memory that work freed back to the system.
void TrimHeapWhenPagesQuiet();

// A page that asks its host about every navigation and sub-resource,
// reports console lines, rejects certificate errors and denies every
// permission request.
class TChatEnginePage final : public QWebEnginePage {
 public:
  explicit TChatEnginePage(QObject* aParent);
  ~TChatEnginePage() override;

  // Return true to let it load. aIsNavigation: a frame navigation (else a
  // sub-resource of the page).
  std::function<bool(const QUrl& aUrl, bool aIsNavigation)> OnRequest;
  std::function<void(const QString& aMessage)> OnConsole;

 protected:
  bool acceptNavigationRequest(const QUrl& aUrl, NavigationType aType, bool aIsMainFrame) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel aLevel, const QString& aMessage,
                                int aLineNumber, const QString& aSourceID) override;
  QWebEnginePage* createWindow(WebWindowType aType) override;

 private:
  class TInterceptor;
  TInterceptor* FInterceptor;
};

// The view: drops on the page go to the host.
class TChatEngineView final : public QWebEngineView {
 public:
  explicit TChatEngineView(QWidget* aParent);
  TChatEnginePage* ChatPage() const { return FPage; }

  std::function<Qt::DropAction(const QMimeData*, QPointF)> OnDragOver;
  std::function<void(const QMimeData*, QObject*, QPointF)> OnDrop;

 protected:
  void dragEnterEvent(QDragEnterEvent* aEvent) override;
  void dragMoveEvent(QDragMoveEvent* aEvent) override;
  void dropEvent(QDropEvent* aEvent) override;

 private:
  TChatEnginePage* FPage;
};

}  // namespace talk
