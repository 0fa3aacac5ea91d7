#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace vorel::test {

// Runs the event loop until `pred` holds; the limit only ends a hung test.
inline bool ProcessEventsUntil(const std::function<bool()>& pred, int limitMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > limitMs) {
      return pred();
    }
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  return true;
}

}  // namespace vorel::test
