// Exported pages in a real browser engine (Qt WebEngine's Chromium, on the
// offscreen platform): a page holding a hostile message, sender, title and
// file name shows them as text, and no injected element or script runs,
// while our own find script (from the export folder) does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/export/export_data.h"
#include "tests/foundation/test_support.h"

// Chromium's own allocations trip ASan's new/delete size check (off in this
// executable only). What it leaves at exit is suppressed by tests/lsan.supp.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}

namespace talk {
namespace {

QApplication& ExportBrowserApp() {
  // The renderer runs without Chromium's sandbox, which containers (and
  // root) cannot give it; the page is our own file.
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "export_browser_tests";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);  // lives until the process ends
  return *app;
}

class RecordingPage final : public QWebEnginePage {
 public:
  explicit RecordingPage(QWebEngineProfile* aProfile) : QWebEnginePage(aProfile) {}
  std::vector<std::string> console;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& aMessage, int,
                                const QString&) override {
    console.push_back(aMessage.toStdString());
  }
};

// Loads a file and evaluates aScript (which returns a JSON text) after the
// load and a short settling time for late handlers (onerror of a picture).
QJsonObject LoadAndProbe(const std::string& aFile, const QString& aScript,
                         std::vector<std::string>* aConsole = nullptr) {
  ExportBrowserApp();
  QWebEngineProfile profile;  // off the record: nothing kept
  RecordingPage page(&profile);
  QEventLoop loop;
  bool loaded = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) {
    loaded = ok;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
  });
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  page.load(QUrl::fromLocalFile(QString::fromStdString(aFile)));
  loop.exec();
  EXPECT_TRUE(loaded) << aFile;
  QJsonObject result;
  QEventLoop waitJs;
  page.runJavaScript(aScript, [&](const QVariant& v) {
    result = QJsonDocument::fromJson(v.toString().toUtf8()).object();
    waitJs.quit();
  });
  QTimer::singleShot(10000, &waitJs, &QEventLoop::quit);
  waitJs.exec();
  if (aConsole) *aConsole = page.console;
  return result;
}

const std::string kExportBrowserEvil =
    "</pre><script>window.__pwned = 1;</script><img src=\"x\" onerror=\"window.__pwned = 2\">"
    "<iframe src=\"javascript:parent.__pwned=5\"></iframe><pre>";
const std::string kExportBrowserEvilName = "x\" onerror=\"window.__pwned=3\" y=\"<b id=inj>";

// The probe itself: a page written without escaping does run what was
// injected, so a zero below means the escaping held.
TEST(ExportBrowser, TheProbeSeesAnInjectedScriptRun) {
  vorel::test::TestDir dir("export_browser_probe");
  const std::string path = dir.path().string() + "/raw.html";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string raw = "<html><body><pre>" + kExportBrowserEvil + "</pre></body></html>";
    std::fwrite(raw.data(), 1, raw.size(), f);
    std::fclose(f);
  }
  const QJsonObject r = LoadAndProbe(path, "JSON.stringify({pwned: window.__pwned || 0})");
  EXPECT_NE(r["pwned"].toInt(), 0);
}

TEST(ExportBrowser, AHostileRoomPageShowsTextAndRunsOnlyOurScript) {
  vorel::test::TestDir dir("export_browser");
  const std::string folder = dir.path().string();
  std::string path;
  {
    TExportMsgData page(folder, "AB12#kim", "RM$evil", kExportBrowserEvil, false);
    page.AddOtherMsgRecord(true, true, kExportBrowserEvilName, kExportBrowserEvil,
                           "2024-05-01 10:00:00");
    // A picture that fails to load: an injected onerror would run.
    page.AddIMGMsgRecord(true, false, kExportBrowserEvilName, "http://127.0.0.1:9/none.png",
                         kExportBrowserEvilName, "2024-05-01 10:01:00");
    page.AddIMGMsgRecord(false, true, "", "javascript:window.__pwned=4", kExportBrowserEvilName,
                         "2024-05-01 10:02:00");
    ASSERT_TRUE(page.Save());
    path = page.PagePath();
  }
  std::vector<std::string> console;
  const QJsonObject r = LoadAndProbe(
      path,
      "JSON.stringify({pwned: window.__pwned || 0, scripts: document.scripts.length,"
      " frames: document.getElementsByTagName('iframe').length,"
      " injected: document.getElementById('inj') ? 1 : 0,"
      " imgs: document.images.length, find: document.getElementById('vorel-find') ? 1 : 0,"
      " pre: document.getElementsByTagName('pre')[0].textContent,"
      " name: document.querySelector('div.m_name').textContent,"
      " title: document.querySelector('div.m_title').firstChild.textContent})",
      &console);
  ASSERT_FALSE(r.isEmpty());
  EXPECT_EQ(r["pwned"].toInt(), 0);
  EXPECT_EQ(r["scripts"].toInt(), 1) << "only our find script";
  EXPECT_EQ(r["frames"].toInt(), 0);
  EXPECT_EQ(r["injected"].toInt(), 0);
  EXPECT_EQ(r["imgs"].toInt(), 2) << "only the two picture messages";
  EXPECT_EQ(r["find"].toInt(), 1) << "our own script from the export folder ran";
  EXPECT_EQ(r["pre"].toString().toStdString(), kExportBrowserEvil);
  EXPECT_EQ(r["name"].toString().toStdString(), "[ " + kExportBrowserEvilName + " ]");
  EXPECT_EQ(r["title"].toString().toStdString(), kExportBrowserEvil);
  for (const std::string& line : console) ADD_FAILURE() << "console: " << line;
}

TEST(ExportBrowser, AHostileIndexPageListsRoomsAsText) {
  vorel::test::TestDir dir("export_browser_index");
  const std::string folder = dir.path().string();
  {
    TExportRoomList index(folder, kExportBrowserEvilName);
    index.AddRoomInfo(kExportBrowserEvil, kExportBrowserEvilName, "2024-05-01", kExportBrowserEvil,
                      "RM$evil\" onclick=\"x");
    ASSERT_TRUE(index.Save());
  }
  const QJsonObject r = LoadAndProbe(
      folder + "/index.html",
      "JSON.stringify({pwned: window.__pwned || 0, scripts: document.scripts.length,"
      " frames: document.getElementsByTagName('iframe').length,"
      " links: document.links.length, onclick: document.links[0].getAttribute('onclick') ? 1 : 0,"
      " injected: document.getElementById('inj') ? 1 : 0,"
      " msg: document.querySelector('div.mmsg').textContent})");
  ASSERT_FALSE(r.isEmpty());
  EXPECT_EQ(r["pwned"].toInt(), 0);
  EXPECT_EQ(r["scripts"].toInt(), 0);
  EXPECT_EQ(r["frames"].toInt(), 1) << "only the room frame";
  EXPECT_EQ(r["links"].toInt(), 1);
  EXPECT_EQ(r["onclick"].toInt(), 0);
  EXPECT_EQ(r["injected"].toInt(), 0);
  EXPECT_EQ(r["msg"].toString().toStdString(), kExportBrowserEvil);
}

}  // namespace
}  // namespace talk
