// The program's side of the page engine: the waits and folders the hosts
// read, the sandbox decision, and the engine itself, linked in or loaded
// from the module beside the program when the first page is made.
#include <dlfcn.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QOpenGLContext>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/runtime/logger.h"
#include "foundation/system/install_paths.h"
#include "foundation/system/own_environment.h"
#include "ui/chatpage/engine_env.h"
#include "ui/chatpage/engine_link.h"
#include "ui/chatpage/web_browser.h"

// Qt's process-wide context that every OpenGL context shares with; the web
// engine renders its pages through it. Qt makes it at start only when asked
// to before the application object, which loads the OpenGL driver with the
// program; here it is made when the engine loads.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* aContext);

namespace talk {

namespace {

std::atomic<bool> gSandboxOffForRoot{false};
TChatPageTimes gTimes;
std::string gTemplateDir;

const TChatPageEngine* gEngine = nullptr;
bool gModuleTried = false;

// The page's place when the engine is missing: an empty page that takes
// every call and answers none.
class TBlankWebBrowser final : public TFrmWebBrowser {
 public:
  using TFrmWebBrowser::TFrmWebBrowser;
  void ExecuteJavascript(const std::string&, bool) override {}
  QWidget* GetWB() override { return Layout1; }
};

void MakeShareContext() {
  if (qGuiApp == nullptr || qt_gl_global_share_context() != nullptr) return;
  // The engine reads this context's format when it starts (Qt WebEngine
  // 6.4 logs it), with no check that there is one: without it the program
  // crashes at the first page. Pages drawn in software need no OpenGL, so
  // the context is not made: no OpenGL driver loads (under the software
  // driver some 24 MB of the program: LLVM 20, swrast 4). One that cannot
  // be made stays too, for the same read; the engine then draws without
  // OpenGL.
  auto* context = new QOpenGLContext(qGuiApp);
  if (!ChatPageDrawsInSoftware()) context->create();
  qt_gl_set_global_share_context(context);
}

const TChatPageEngine* LoadEngineModule() {
  const std::string path =
      vorel::ProgramFilePath(vorel::TProgramFileKind::pfkModule, kChatPageEngineModule);
  MakeShareContext();
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    vorel::AddLog(vorel::lolError, "Chat page: the page engine cannot be loaded from " + path +
                                       ": " + (why ? why : "unknown error"));
    return nullptr;
  }
  const auto entry = reinterpret_cast<TChatPageEngineEntry>(::dlsym(module, kChatPageEngineEntry));
  const TChatPageEngine* engine = entry ? entry() : nullptr;
  if (engine == nullptr) {
    vorel::AddLog(vorel::lolError, "Chat page: " + path + " is not the page engine");
    return nullptr;
  }
  engine->RegisterSchemes();
  return engine;
}

}  // namespace

void DecideChatPageSandbox() {
  // Chromium's renderer sandbox cannot start for root; everyone else keeps
  // it.
  if (::geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr) {
    vorel::SetOwnEnvironment("QTWEBENGINE_DISABLE_SANDBOX", "1", true);
    gSandboxOffForRoot = true;
  }
}

void OpenChatPageToScreenReaders() {
  // Qt WebEngine on Linux gives the page's content to assistive technology
  // only when asked by this variable; without it a screen reader finds an
  // empty document where the conversation is. Chromium still builds the
  // page's accessible tree only while assistive technology is active.
  vorel::SetOwnEnvironment("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1", false);
}

bool ChatPageDrawsInSoftware() {
  const char* backend = std::getenv("QT_QUICK_BACKEND");
  return backend != nullptr && std::string_view(backend) == "software";
}

std::string ChatPageEngineFlags(const std::string& aGiven, bool aSoftware) {
  // Every chat page is the same page from one site (the template's): one
  // renderer process serves all the chat windows instead of one each, and
  // pooled browsers on their blank page join it. The engine runs its GPU
  // and network sides inside the program, so its second, unsandboxed
  // zygote would stay idle at some 17 MB: it is not started (the renderer's
  // sandboxed zygote and the sandbox stay as they are). Pages drawn in
  // software leave the engine's GPU side off (no OpenGL drawing). A switch
  // the user gave (as such or with another value) is left as given.
  std::string flags = aGiven;
  std::vector<const char*> ours{"--process-per-site", "--renderer-process-limit=1",
                                "--no-unsandboxed-zygote"};
  if (aSoftware) ours.push_back("--disable-gpu");
  for (const char* sw : ours) {
    const std::string name = std::string(sw).substr(0, std::string(sw).find('='));
    if (flags.find(name) != std::string::npos) continue;
    if (!flags.empty()) flags += ' ';
    flags += sw;
  }
  return flags;
}

void ShareChatPageRenderer() {
  // The page's drawing widget composes the engine's frames in software and
  // the engine's GPU side stays off, unless the user chose another Qt Quick
  // backend: a chat page needs no OpenGL drawing, whose buffers and driver
  // work cost the program some 55 MB with three chat windows (under the
  // software driver, as on a desktop without a graphics card or a virtual
  // display). Nothing else of the program draws with OpenGL: the window
  // system's OpenGL side is then left out too (the engine would otherwise
  // load the OpenGL driver to ask it for its configuration), unless the
  // user chose one. Read by Qt Quick, the window system and the engine when
  // the application object and the first page are made.
  // The programs the messenger starts (a file's program, the add-ons) get
  // these variables as they were (vorel::ChildEnvironment).
  vorel::SetOwnEnvironment("QT_QUICK_BACKEND", "software", false);
  if (ChatPageDrawsInSoftware()) vorel::SetOwnEnvironment("QT_XCB_GL_INTEGRATION", "none", false);
  const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  vorel::SetOwnEnvironment("QTWEBENGINE_CHROMIUM_FLAGS",
                           ChatPageEngineFlags(given ? given : "", ChatPageDrawsInSoftware()),
                           true);
}

void PrepareChatPageEngine() {
  DecideChatPageSandbox();
  OpenChatPageToScreenReaders();
  ShareChatPageRenderer();
}

bool ChatPageSandboxDisabledForRoot() {
  return gSandboxOffForRoot.load();
}

TChatPageTimes& ChatPageTimes() {
  return gTimes;
}

std::string ChatPageTemplateDir() {
  if (!gTemplateDir.empty()) return gTemplateDir;
  // Beside the program in the build tree, in the data folder when installed.
  const std::filesystem::path file =
      vorel::ProgramFilePath(vorel::TProgramFileKind::pfkData, "talkv5.html.enc");
  return file.parent_path().string() + "/";
}

void SetChatPageTemplateDir(const std::string& aDir) {
  gTemplateDir = aDir;
}

void InstallChatPageEngine(const TChatPageEngine* aEngine) {
  gEngine = aEngine;
}

const TChatPageEngine* ChatPageEngine() {
  if (gEngine == nullptr && !gModuleTried) {
    gModuleTried = true;
    gEngine = LoadEngineModule();
  }
  return gEngine;
}

std::unique_ptr<TFrmWebBrowser> CreateFrmWebBrowser(QWidget* aOwner) {
  if (const TChatPageEngine* engine = ChatPageEngine()) return engine->CreateBrowser(aOwner);
  return std::make_unique<TBlankWebBrowser>(aOwner);
}

void ShutdownChatPageEngine() {
  if (gEngine != nullptr) gEngine->Shutdown();
  // The module stays loaded, and the shared context lives as long as the
  // application object: the engine's own teardown runs when that goes.
}

}  // namespace talk
