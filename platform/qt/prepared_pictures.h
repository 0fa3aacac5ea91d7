// Pictures drawn on a worker thread while the main thread builds the first
// screen.
//
// A picture with text costs its face's first use: opening the face and
// setting up its hinting, which a thread does for itself. The logos' bold
// face is the first the program would open, on the main thread, while it
// builds its window; a worker draws them meanwhile. The worker's pictures are
// kept and handed out as often as asked.
#pragma once

#include <QImage>

#include <optional>
#include <string>
#include <vector>

namespace vorel {

using TPictureDraw = QImage (*)();

struct TPreparedPictureJob {
  std::string Id;
  TPictureDraw Draw = nullptr;
};

// The pixel ratio the pictures are drawn for (the densest screen's, 1 by
// default): set on the main thread before the worker starts, read by the
// drawing functions on any thread.
void SetPreparedPictureRatio(qreal aRatio);
qreal PreparedPictureRatio();

// Starts the worker, which draws the pictures in their order. Needs the
// application object, with the program's fonts set up; a second start while
// the pictures are kept does nothing.
void StartPreparedPictures(std::vector<TPreparedPictureJob> aJobs);

// The picture aId drawn by the worker, waiting for it while it is being
// drawn; a null image when none was asked for (the caller then draws its
// own). Safe on any thread.
QImage PreparedPicture(const std::string& aId);

// The same without waiting: nothing while the picture is being drawn.
std::optional<QImage> TryPreparedPicture(const std::string& aId);

// Waits for the worker to end and forgets its pictures; due before the
// application object goes.
void StopPreparedPictures();

}  // namespace vorel
