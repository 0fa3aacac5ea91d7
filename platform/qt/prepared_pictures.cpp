#include "platform/qt/prepared_pictures.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/runtime/logger.h"

namespace vorel {

namespace {

struct TPrepared {
  std::mutex Lock;
  std::condition_variable Done;
  std::set<std::string> Pending;
  std::map<std::string, QImage> Pictures;
  std::thread Worker;
  bool Stopping = false;
  bool ExitHookSet = false;
};

// Made once and never destroyed. The program may end without
// StopPreparedPictures: exit() from a library (Qt's X11 plugin calls exit(1)
// when the X server goes) runs the destructors of statics, and a joinable
// std::thread among them would call std::terminate and leave a crash trace
// of its own. EndWorkerAtExit ends the worker instead.
TPrepared& Prepared() {
  static TPrepared* const prepared = new TPrepared();
  return *prepared;
}

// Registered when the worker first starts, after the application object and
// the program's fonts: exit() runs it before it destroys the statics made
// before it, which the worker draws with. The worker skips the pictures it
// has not begun (at most the one it draws is finished, a few milliseconds)
// and is joined.
void EndWorkerAtExit() {
  TPrepared& p = Prepared();
  std::thread worker;
  {
    std::lock_guard lock(p.Lock);
    p.Stopping = true;
    worker = std::move(p.Worker);
    if (worker.get_id() == std::this_thread::get_id()) {
      // exit() from a picture's drawing: the thread cannot join itself; it
      // stays with the state, which is never destroyed.
      p.Worker = std::move(worker);
      return;
    }
  }
  if (worker.joinable()) worker.join();
}

void RunWorker(const std::vector<TPreparedPictureJob>& aJobs) {
  TPrepared& p = Prepared();
  for (const auto& job : aJobs) {
    {
      std::lock_guard lock(p.Lock);
      if (p.Stopping) {
        p.Pending.clear();
        p.Done.notify_all();
        return;
      }
    }
    QImage picture;
    try {
      picture = job.Draw();
    } catch (...) {
      // Drawing allocates; without memory the caller draws its own.
    }
    {
      std::lock_guard lock(p.Lock);
      p.Pending.erase(job.Id);
      p.Pictures[job.Id] = std::move(picture);
    }
    p.Done.notify_all();
  }
}

}  // namespace

namespace {
std::atomic<double> gPreparedRatio{1.0};
}  // namespace

void SetPreparedPictureRatio(qreal aRatio) {
  gPreparedRatio.store(aRatio >= 1 ? aRatio : 1.0);
}

qreal PreparedPictureRatio() {
  return gPreparedRatio.load();
}

void StartPreparedPictures(std::vector<TPreparedPictureJob> aJobs) {
  TPrepared& p = Prepared();
  std::lock_guard lock(p.Lock);
  if (p.Worker.joinable() || p.Stopping) return;
  if (!p.ExitHookSet) p.ExitHookSet = std::atexit(EndWorkerAtExit) == 0;
  for (const auto& job : aJobs)
    if (job.Draw) p.Pending.insert(job.Id);
  std::erase_if(aJobs, [](const TPreparedPictureJob& aJob) { return !aJob.Draw; });
  try {
    p.Worker = std::thread(RunWorker, std::move(aJobs));
  } catch (const std::system_error& e) {
    p.Pending.clear();
    AddLog(lolWarn, std::string("Pictures are drawn on the main thread: ") + e.what());
  }
}

QImage PreparedPicture(const std::string& aId) {
  TPrepared& p = Prepared();
  std::unique_lock lock(p.Lock);
  p.Done.wait(lock, [&] { return !p.Pending.contains(aId); });
  const auto it = p.Pictures.find(aId);
  return it == p.Pictures.end() ? QImage() : it->second;
}

std::optional<QImage> TryPreparedPicture(const std::string& aId) {
  TPrepared& p = Prepared();
  std::lock_guard lock(p.Lock);
  if (p.Pending.contains(aId)) return std::nullopt;
  const auto it = p.Pictures.find(aId);
  return it == p.Pictures.end() ? QImage() : it->second;
}

void StopPreparedPictures() {
  TPrepared& p = Prepared();
  std::thread worker;
  {
    std::lock_guard lock(p.Lock);
    worker = std::move(p.Worker);
  }
  if (worker.joinable()) worker.join();
  std::lock_guard lock(p.Lock);
  p.Pending.clear();
  p.Pictures.clear();
}

}  // namespace vorel
