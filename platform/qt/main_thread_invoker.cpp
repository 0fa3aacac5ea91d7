#include "platform/qt/main_thread_invoker.h"

#include <QMetaObject>
#include <QThread>

#include "foundation/runtime/logger.h"

namespace vorel {

TQtMainThreadInvoker::TQtMainThreadInvoker(bool aInstall)
    : context_(std::make_unique<QObject>()), installed_(aInstall) {
  if (installed_) {
    SetMainThreadInvoker(this);
  }
}

TQtMainThreadInvoker::~TQtMainThreadInvoker() {
  if (installed_ && HasMainThread() && &MainThread() == this) {
    SetMainThreadInvoker(nullptr);
  }
  // Deleting the context here discards the functions still queued for it.
}

void TQtMainThreadInvoker::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      context_.get(),
      [f = std::move(fn)]() {
        // An exception must not unwind through Qt's event loop.
        try {
          f();
        } catch (const std::exception& e) {
          AddLog(lolError, std::string("TQtMainThreadInvoker.Post / Exception : ") + e.what());
        } catch (...) {
          AddLog(lolError, "TQtMainThreadInvoker.Post / unknown exception");
        }
      },
      Qt::QueuedConnection);
}

bool TQtMainThreadInvoker::IsMainThread() const {
  return QThread::currentThread() == context_->thread();
}

}  // namespace vorel
