/*
 * Turns the chat view's requests into script text for the page, and what comes back from the page
 * into the view's events. The scripts are run by ExecuteJavascript, which an engine class
 * supplies. Plain calls are built with TPageCall, messages by AddTalkMessageScripts. Two pieces of
 * state steer the messages: FPictures, which holds the picture messages the page may ask for, and
 * FIsScrollHolding, which goes into their scripts. Drops take the other direction, from the Qt
 * drag events through the two _wb slots to the view's handlers.
 */
#include "ui/chatpage/web_browser.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "foundation/app/proj_def.h"
#include "foundation/runtime/logger.h"
#include "platform/qt/img_lib.h"
#include "ui/chatpage/web_call.h"

namespace talk {

const char* WebInitializedStepName(TWebInitalizedStep aStep) {
  switch (aStep) {
    case wisOpenBlankPage:
      return "wisOpenBlankPage";
    case wisOpenTemplate:
      return "wisOpenTemplate";
    case wisTempleteReady:
      return "wisTempleteReady";
    case wisTempleteReady1:
      return "wisTempleteReady1";
    case wisTempleteReady2:
      return "wisTempleteReady2";
    case wisTempleteReady3:
      return "wisTempleteReady3";
    case wisTempleteReady4:
      return "wisTempleteReady4";
    case wisTempleteReady5:
      return "wisTempleteReady5";
  }
  // Reached only for a value outside the enumeration, since each enumerator returns above.
  return "?";
}

// OnPictureBody is looked up at each request and not copied here, so the view can bind it after
// construction. While it is unbound, a request gets an empty body.
TFrmWebBrowser::TFrmWebBrowser(QWidget* AOwner)
    : QWidget(AOwner), FPictures([this](const std::string& aMsgID) {
        return OnPictureBody ? OnPictureBody(aMsgID) : std::string();
      }) {
  auto* frameLayout = new QVBoxLayout(this);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  Layout1 = new QWidget(this);
  Layout1->setObjectName(QStringLiteral("Layout1"));
  auto* inner = new QVBoxLayout(Layout1);
  inner->setContentsMargins(0, 0, 0, 0);
  frameLayout->addWidget(Layout1);
  setAcceptDrops(true);
}

TFrmWebBrowser::~TFrmWebBrowser() = default;

// The base keeps no step. FWebInitializedStep is private, so an override that wants
// WebInitializedStep() to follow has to call StoreWebInitializedStep.
void TFrmWebBrowser::SetWebInitializedStep(TWebInitalizedStep) {}

void TFrmWebBrowser::Init() {
  SetWebInitializedStep(wisOpenBlankPage);
}

Qt::DropAction TFrmWebBrowser::_wbDragOver(const QMimeData*, QPointF) {
  return Qt::LinkAction;
}

void TFrmWebBrowser::_wbDragDrop(const QMimeData* aData, QObject* aSource, QPointF aPoint) {
  // A drop counts only where the page is.
  if (!rect().contains(aPoint.toPoint())) return;
  // An object dragged inside the program is offered first; once its handler returns true, the
  // files of the same drop are not looked at.
  if (OnObjectInputComplete && aSource != nullptr && OnObjectInputComplete(aSource)) return;
  if (!OnFileInputComplete) return;
  std::vector<std::string> paths;
  if (aData != nullptr) {
    for (const QUrl& url : aData->urls())
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  // Each path is reported on its own and the end event follows once, so the view can act after the
  // last file. Three local files give three calls and one end; a drop holding only web addresses
  // gives neither.
  for (const std::string& path : paths) OnFileInputComplete(path, true, std::string());
  if (!paths.empty() && OnFileInputCompleteEnd) OnFileInputCompleteEnd(this);
}

void TFrmWebBrowser::dragEnterEvent(QDragEnterEvent* aEvent) {
  // accept() keeps the action set here, where acceptProposedAction() would put the drag source's
  // own proposal back.
  aEvent->setDropAction(_wbDragOver(aEvent->mimeData(), aEvent->position()));
  aEvent->accept();
}

void TFrmWebBrowser::dragMoveEvent(QDragMoveEvent* aEvent) {
  aEvent->setDropAction(_wbDragOver(aEvent->mimeData(), aEvent->position()));
  aEvent->accept();
}

void TFrmWebBrowser::dropEvent(QDropEvent* aEvent) {
  _wbDragDrop(aEvent->mimeData(), aEvent->source(), aEvent->position());
  aEvent->acceptProposedAction();
}

void TFrmWebBrowser::ShowEmoticonPreview(const QImage& aImgBmp) {
  // A picture without size has nothing to show (and its width would be
  // divided by a height of 0).
  if (aImgBmp.isNull() || aImgBmp.width() <= 0 || aImgBmp.height() <= 0) {
    vorel::AddLog(vorel::lolWarn, "TFrmWebBrowser.ShowEmoticonPreview / empty picture ignored");
    return;
  }
  std::string base64;
  // Encoding may throw; the preview is then given up and logged, and the exception does not reach
  // the caller.
  try {
    base64 = vorel::TFmxImgLib::BitmapToPngBase64(aImgBmp);
  } catch (const std::exception& e) {
    vorel::AddLog(vorel::lolError,
                  std::string("TFrmWebBrowser.ShowEmoticonPreview Exception : ") + e.what());
    return;
  }
  ExecuteJavascript(ShowEmoticonPreviewScript(base64, aImgBmp.width(), aImgBmp.height()), false);
}

void TFrmWebBrowser::HideEmoticonPreview() {
  ExecuteJavascript(TPageCall("hideEmoticonPreview").Text(), false);
}

void TFrmWebBrowser::InitScript(const std::string& aMyTalkID) {
  ExecuteJavascript(TPageCall("InitMyTalkID").Str(aMyTalkID).Text(), false);
}

void TFrmWebBrowser::AddTalkMessage(const TTalkMessageArgs& aArgs) {
  TPagePicture picture;
  // The body is decoded only for the type IMG. A picture that cannot be decoded takes the ordinary
  // path with its body text unchanged.
  if (aArgs.MsgType != "IMG" || !DecodePagePicture(aArgs.BodyText, picture)) {
    // A message added again without its picture drops the one it had.
    FPictures.Remove(aArgs.MsgID);
    for (const std::string& script : AddTalkMessageScripts(aArgs, FIsScrollHolding))
      ExecuteJavascript(script, false);
    return;
  }
  // The page gets the picture's address and the size its header gives, and
  // its script text stays short; the picture is read again when the page
  // asks for it.
  TTalkMessageArgs served = aArgs;
  // Cleared before the scripts are built, or the whole picture text would travel in them next to
  // the address.
  served.BodyText.clear();
  served.PictureWidth = picture.Width;
  served.PictureHeight = picture.Height;
  served.PictureUrl = FPictures.Add(aArgs.MsgID);
  for (const std::string& script : AddTalkMessageScripts(served, FIsScrollHolding))
    ExecuteJavascript(script, false);
}

void TFrmWebBrowser::DelTalkMessage(const std::string& aMsgID) {
  FPictures.Remove(aMsgID);
  ExecuteJavascript(TPageCall("DelTalkMessage").Str(aMsgID).Text(), false);
}

void TFrmWebBrowser::DecBulkReadCount(const std::string& aFrom, const std::string& aTo) {
  ExecuteJavascript(TPageCall("DecBulkReadCount").Str(aFrom).Str(aTo).Text(), false);
}

void TFrmWebBrowser::insertUserProfileCSS(const std::string& aTalkID, const std::string& aCSSCode) {
  ExecuteJavascript(TPageCall("insertUserProfileCSS").Str(aTalkID).Str(aCSSCode).Text(), false);
}

void TFrmWebBrowser::deleteUserProfileCSS(const std::string& aTalkID) {
  ExecuteJavascript(TPageCall("deleteUserProfileCSS").Str(aTalkID).Text(), false);
}

void TFrmWebBrowser::setUseUrlSummary(int aIsUse) {
  ExecuteJavascript(TPageCall("SetUseUrlSummary").Num(aIsUse).Text(), false);
}

void TFrmWebBrowser::ScrollIntoViewTop() {
  ExecuteJavascript(TPageCall("ScrollIntoViewTop").Text(), false);
}

void TFrmWebBrowser::ScrollIntoViewBottom() {
  ExecuteJavascript(TPageCall("ScrollIntoViewBottom").Text(), false);
}

void TFrmWebBrowser::ScrollIntoViewAt(int aPosition) {
  // The position is passed as a quoted string here, unlike the counts and flags that go through
  // Num.
  ExecuteJavascript(TPageCall("ScrollIntoViewAt").Str(std::to_string(aPosition)).Text(), false);
}

void TFrmWebBrowser::UpdateFileDLFlag(const std::string& aMsgId, const std::string& aDLFlag) {
  ExecuteJavascript(TPageCall("UpdateFileDLFlag").Str(aMsgId).Str(aDLFlag).Text(), false);
}

void TFrmWebBrowser::UpdateFileProgressBar(const std::string& aMsgID, int aValue) {
  ExecuteJavascript(TPageCall("UpdateFileProgressBar").Str(aMsgID).Num(aValue).Text(), false);
  // A full bar also sets the download flag: 99 only moves the bar, while 100 or more sends "Y" as
  // well.
  if (aValue >= 100) UpdateFileDLFlag(aMsgID, "Y");
}

void TFrmWebBrowser::UpdateMsgDate(const std::string& aMsgID, const std::string& aNewDate) {
  ExecuteJavascript(TPageCall("UpdateMsgDate").Str(aMsgID).Str(aNewDate).Text(), false);
}

void TFrmWebBrowser::UpdateSentFlag(const std::string& aMsgID, int aMsgStatus) {
  ExecuteJavascript(TPageCall("UpdateSentFlag").Str(aMsgID).Num(aMsgStatus).Text(), false);
}

void TFrmWebBrowser::HideScrollHoldMsg() {
  ExecuteJavascript(TPageCall("hideScrollHoldMsg").Text(), false);
}

void TFrmWebBrowser::setIsMoreMsg(bool Value) {
  // Only a change reaches the page, so a caller may repeat the same value after each load without
  // sending a script.
  if (FIsMoreMsg == Value) return;
  FIsMoreMsg = Value;
  ExecuteJavascript(TPageCall(Value ? "ShowPrevLoadButton" : "HidePrevLoadButton").Text(), false);
}

void TFrmWebBrowser::SetIsScrollHolding(bool Value) {
  if (FIsScrollHolding == Value) return;
  FIsScrollHolding = Value;
  // Starting to hold sends nothing by itself; the flag takes effect in the scripts of the messages
  // added later. Ending it takes the page's notice away.
  if (!Value) HideScrollHoldMsg();
}

void TFrmWebBrowser::ParseWebCall(const std::string& aUrl, bool aIsCmd) {
  if (OnWebCmdCall) OnWebCmdCall(aUrl, aIsCmd);
}

void TFrmWebBrowser::ParseCallback(const std::string& aUrl) {
  int count = 0;
  // The callback carries a count but no position, so the first match is reported as the active
  // one: callback:findtext,abc,12 becomes OnWebSearch(12, 1).
  if (ParseFindTextCallback(aUrl, count) && OnWebSearch) OnWebSearch(count, 1);
}

}  // namespace talk
