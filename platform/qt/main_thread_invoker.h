// The main thread of a Qt application: posted functions run on the Qt event
// loop of the thread that made the invoker (the GUI thread).
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "foundation/runtime/main_thread.h"

namespace vorel {

class TQtMainThreadInvoker final : public IMainThreadInvoker {
 public:
  // Make it on the GUI thread after the QCoreApplication exists. Installs
  // itself as the process invoker for its lifetime unless told otherwise.
  explicit TQtMainThreadInvoker(bool aInstall = true);
  ~TQtMainThreadInvoker() override;
  TQtMainThreadInvoker(const TQtMainThreadInvoker&) = delete;
  TQtMainThreadInvoker& operator=(const TQtMainThreadInvoker&) = delete;

  // Safe from any thread. Functions still queued when the invoker is
  // destroyed are dropped unrun (Qt discards the events of a deleted
  // receiver), which releases any Call waiting for them.
  void Post(std::function<void()> fn) override;
  bool IsMainThread() const override;

 private:
  std::unique_ptr<QObject> context_;
  const bool installed_;
};

}  // namespace vorel
