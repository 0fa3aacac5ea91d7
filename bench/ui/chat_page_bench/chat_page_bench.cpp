// chat_page_bench: the chat page as a long conversation grows. The Chromium
// host loads the encrypted page; 10,000 messages (VOREL_CHAT_BENCH_MSGS) are
// appended in batches of 50, each batch followed by the scroll to the bottom
// and a layout of the page, as the chat view does; then earlier messages are
// paged in at the top, 50 at a time, keeping the reader's place.
//
// The baseline is the page's own first batches: the goal is that a batch
// costs the same on a long page as on a short one, so the program prints the
// mean of the last 10 batches divided by the mean of the first 10 (near 1 is
// good), and the page's memory (the renderer's resident size, the script
// heap and the number of elements).
#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "tests/ui/chatpage/page_eval.h"
#include "ui/chatpage/cef_web_browser.h"
#include "ui/chatpage/engine_env.h"

// Chromium's own allocations trip ASan's new/delete size check (off in this
// program only). What it leaves at exit is suppressed by tests/lsan.supp.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}

namespace {

constexpr int kBatch = 50;
constexpr int kEdgeBatches = 10;

bool WaitFor(const std::function<bool()>& aDone, int aMs) {
  QElapsedTimer t;
  t.start();
  while (!aDone()) {
    if (t.elapsed() > aMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

std::string Eval(talk::TFrmWebBrowser& aHost, const std::string& aScript) {
  auto state = std::make_shared<std::pair<bool, std::string>>(false, std::string());
  talk::test::RunInPage(aHost, aScript, [state](const std::string& aResult) {
    state->first = true;
    state->second = aResult;
  });
  WaitFor([&] { return state->first; }, 60000);
  return state->second;
}

long RssKiB(long long aPid) {
  std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

talk::TTalkMessageArgs Message(int aIndex, talk::EShowWay aWay) {
  talk::TTalkMessageArgs a;
  const bool mine = aIndex % 3 == 0;
  a.TalkID = mine ? "me" : "kim";
  a.TalkUserName = mine ? "나" : "김철수";
  a.MsgID = "M" + std::to_string(aIndex);
  a.MsgType = aIndex % 10 == 7 ? "BIN" : "TEXT";
  a.DLFlag = "Y";
  a.BodyText = "메시지 " + std::to_string(aIndex) +
               " 오늘 회의는 세 시에 시작합니다.\r\n자료는 https://example.com/docs/" +
               std::to_string(aIndex) + " 에 있습니다.";
  a.Wid = 120;
  a.Hei = 120;
  a.FileName = "자료" + std::to_string(aIndex) + ".pdf";
  a.FileKBSize = "12KB";
  a.Date = "2026-12-14 10:00:00.000";
  a.ReadCnt = aIndex % 4;
  a.ShowWay = aWay;
  a.MsgStatus = talk::msSendOK;
  a.SubCMD = "wr";
  return a;
}

double Mean(const std::vector<double>& aValues, std::size_t aFrom, std::size_t aCount) {
  aCount = std::min(aCount, aValues.size() - aFrom);
  return std::accumulate(aValues.begin() + static_cast<long>(aFrom),
                         aValues.begin() + static_cast<long>(aFrom + aCount), 0.0) /
         static_cast<double>(aCount);
}

}  // namespace

int main(int argc, char** argv) {
  int total = 10000;
  if (const char* n = std::getenv("VOREL_CHAT_BENCH_MSGS"))
    total = std::max(kBatch * 2, std::atoi(n));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  talk::RegisterChatPageSchemes();
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  (void)argc;

  int rc = 0;
  {
    QWidget window;
    window.resize(480, 640);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* host = new talk::TFrmCEFWebBrowser(&window);
    layout->addWidget(host);
    bool ready = false;
    host->OnWebProfileloading = [&] { ready = true; };
    window.show();
    host->Init();
    if (!WaitFor([&] { return ready; }, 60000)) {
      std::fprintf(stderr, "chat_page_bench: the page did not become ready\n");
      return 2;
    }
    host->InitScript("me");
    host->setUseUrlSummary(1);
    // The page's renderer, as its view reports it.
    const long long pid = host->findChild<QWebEngineView*>()->page()->renderProcessPid();
    const long rssStart = RssKiB(pid);

    // Appending at the bottom.
    std::vector<double> bottomMs;
    const int batches = total / kBatch;
    for (int b = 0; b < batches; ++b) {
      QElapsedTimer t;
      t.start();
      for (int i = 0; i < kBatch; ++i)
        host->AddTalkMessage(Message(b * kBatch + i, talk::swBottom));
      host->ScrollIntoViewBottom();
      // A layout of the whole page, as the reader sees it.
      Eval(*host, "document.scrollingElement.scrollHeight");
      bottomMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    // Paging earlier messages in at the top, keeping the reader's place.
    std::vector<double> topMs;
    const int pages = std::max(2, batches / 10);
    for (int p = 0; p < pages; ++p) {
      QElapsedTimer t;
      t.start();
      const int oldHeight =
          std::atoi(Eval(*host, "document.scrollingElement.scrollHeight").c_str());
      for (int i = 0; i < kBatch; ++i)
        host->AddTalkMessage(Message(-(p * kBatch + i) - 1, talk::swTop));
      host->ScrollIntoViewAt(oldHeight);
      Eval(*host, "document.scrollingElement.scrollHeight");
      topMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    const std::string shown = Eval(*host, "__vtMessageCount()");
    const std::string elements = Eval(*host, "document.getElementsByTagName('*').length");
    const std::string heap =
        Eval(*host, "performance.memory ? Math.round(performance.memory.usedJSHeapSize/1024) : -1");
    const long rssEnd = RssKiB(pid);

    const std::size_t edge = std::min<std::size_t>(kEdgeBatches, bottomMs.size() / 2);
    const double first = Mean(bottomMs, 0, edge);
    const double last = Mean(bottomMs, bottomMs.size() - edge, edge);
    const double topFirst = Mean(topMs, 0, std::min<std::size_t>(edge, topMs.size()));
    std::printf(
        "chat_page_bench: %d messages at the bottom in batches of %d, %d pages at the top\n",
        batches * kBatch, kBatch, pages);
    std::printf("  bottom batch, first %zu: %8.2f ms\n", edge, first);
    std::printf("  bottom batch, last %zu:  %8.2f ms\n", edge, last);
    std::printf("  top page (50) on the full page: %8.2f ms mean, first %8.2f ms\n",
                Mean(topMs, 0, topMs.size()), topFirst);
    std::printf("  messages in the page: %s, elements: %s\n", shown.c_str(), elements.c_str());
    std::printf("  memory: renderer RSS %ld KiB at ready, %ld KiB at the end; script heap %s KiB\n",
                rssStart, rssEnd, heap.c_str());
    std::printf("  ratio last/first bottom batches: %.2f (goal: about 1, no growth with length)\n",
                first > 0 ? last / first : 0.0);
    if (shown != std::to_string(batches * kBatch + pages * kBatch)) {
      std::fprintf(stderr, "chat_page_bench: the page holds %s messages\n", shown.c_str());
      rc = 1;
    }
  }
  talk::ShutdownChatPageEngine();
  return rc;
}
