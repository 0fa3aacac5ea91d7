// Shared by the chat page tests: a bridge that records its scripts instead
// of running them, and helpers that wait for the web engine.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <functional>
#include <string>
#include <vector>

#include "ui/chatpage/web_browser.h"

namespace talk::test {

class TRecordingBrowser final : public TFrmWebBrowser {
 public:
  std::vector<std::string> Scripts;
  std::vector<std::string> Searches;  // "text|forward|next" and "stop"
  int IECount = 0;                    // what IESearchText2 answers
  int IEPos = 0;

  void ExecuteJavascript(const std::string& aJsStr, bool) override { Scripts.push_back(aJsStr); }
  void setUseBitmapFont() override { Scripts.push_back("UseBitmapFont()"); }
  QWidget* GetWB() override { return nullptr; }
  void SearchText(const std::string& aText, bool aForward, bool aNext) override {
    Searches.push_back(aText + "|" + (aForward ? "fwd" : "back") + "|" + (aNext ? "next" : "new"));
  }
  void StopSearch() override { Searches.push_back("stop"); }
  int IESearchText2(const std::string& aText) override {
    Searches.push_back("ie:" + aText);
    IEPos = 0;
    return IECount;
  }
  bool IESearchNext(const std::string&, int& aCnt, int& aCurPos) override {
    const bool ok = IEPos < IECount;
    if (ok) ++IEPos;
    aCnt = IECount;
    aCurPos = IEPos;
    return ok;
  }
  bool IESearchPrev(const std::string&, int& aCnt, int& aCurPos) override {
    const bool ok = IEPos >= 2;
    if (ok) --IEPos;
    aCnt = IECount;
    aCurPos = IEPos;
    return ok;
  }
  void IESearchStop() override { Searches.push_back("iestop"); }
};

// Processes events until aDone or aMs milliseconds have passed.
inline bool WaitUntil(const std::function<bool()>& aDone, int aMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!aDone()) {
    if (t.elapsed() > aMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline void PumpFor(int aMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < aMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace talk::test
