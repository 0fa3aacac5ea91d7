// The find bar above the chat page (TSearchObj) and the focus hand-over of
// the talk view (TFocusManObj).
//
// TSearchObj starts, steps and stops a search in the page through the page
// bridge, in the way the engine in use needs (the Chromium host reports
// counts asynchronously through OnWebSearch; the Internet Explorer host
// answers its search family at once), and shows "current / count".
// TFocusManObj tracks which of the find box, the message box and the page has
// the focus, and passes a focus going straight from the message box into the
// page through a hidden edit first. Main thread only.
#pragma once

#include <QObject>
#include <QWidget>

#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QTimer;

namespace talk {

class TFrmWebBrowser;

// The find bar's controls: made by TSearchBar, driven by TSearchObj.
struct TSearchBarControls {
  QWidget* lySearch = nullptr;
  QLineEdit* edtSearch = nullptr;
  QLabel* lbFindResult = nullptr;
  QAbstractButton* btnSearchClear = nullptr;
  QAbstractButton* imgPrev = nullptr;
  QAbstractButton* imgNext = nullptr;
  QLabel* copSearch = nullptr;
};

// The bar itself: the find box with its count label and clear button, the
// two arrows, and the "no result" callout below them.
class TSearchBar final : public QWidget {
 public:
  explicit TSearchBar(QWidget* aParent = nullptr);
  TSearchBarControls Controls() const { return FControls; }

 private:
  TSearchBarControls FControls;
};

class TSearchObj final : public QObject {
 public:
  // aIsChromium: the engine in use (the advance mode).
  TSearchObj(const TSearchBarControls& aControls, TFrmWebBrowser* aBrowser, bool aIsChromium);
  ~TSearchObj() override;

  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // A result of the page.
  void fwbSearchResult(int aCount, int aActiveMatchOrdinal);

  void SearchHandler();
  void NextSearchHandler();
  void PrevSearchHandler();
  void ClearSearchHandler();
  void SearchTextChangeTracking();

  int FindResult() const { return FFindResult; }
  int MatchOrdinal() const { return FMatchOrdinal; }
  bool SearchStarted() const { return FSearchStarted; }

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void SetFindResult(int Value);
  void SetSearchStarted(bool Value);
  void ShowResultLabel(int aActiveMatchOrdinal);

  TSearchBarControls FC;
  TFrmWebBrowser* FBrowser;
  const bool FIsChromium;
  bool FVisible = false;
  int FMatchOrdinal = 0;
  int FFindResult = 0;
  bool FSearchStarted = false;
  QTimer* FCallOutTimer;
  QTimer* FTmFocusGet;
};

enum TFocusObjType { fcuUnknown = 0, fcuSearchBox = 1, fcuMsgBox = 2, fcuBrowser = 3 };

class TFocusManObj final : public QObject {
 public:
  // aBrowserObj may be null (no page control yet); aViewClassName names the
  // view in the log.
  TFocusManObj(QWidget* aSearchObj, QWidget* aMsgBoxObj, QWidget* aBrowserObj, QWidget* aDummyObj,
               bool aIsChromium, std::string aViewClassName);
  ~TFocusManObj() override;

  TFocusObjType FocusObjType() const { return FFocusObjType; }
  void SetFocusObjType(TFocusObjType Value);

 private:
  // The application's focus moved to aNow: which of the three it entered.
  void OnFocusObjEnter(QWidget* aNow);
  void StepTimerTick();

  QWidget* FSearchObj;
  QWidget* FMsgBoxObj;
  QWidget* FBrowserObj;
  QWidget* FDummyObj;
  const bool FIsChromium;
  const std::string FViewClassName;
  TFocusObjType FFocusObjType = fcuMsgBox;
  QTimer* FStepTimer;
  int FStepTag = 0;
};

}  // namespace talk
