#include "platform/qt/prepared_pictures.h"

#include <condition_variable>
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
};

TPrepared& Prepared() {
  static TPrepared prepared;
  return prepared;
}

void RunWorker(std::vector<TPreparedPictureJob> aJobs) {
  TPrepared& p = Prepared();
  for (const auto& job : aJobs) {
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

void StartPreparedPictures(std::vector<TPreparedPictureJob> aJobs) {
  TPrepared& p = Prepared();
  std::lock_guard lock(p.Lock);
  if (p.Worker.joinable()) return;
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
