// Camera frames as the meeting's pictures: whatever a capture device gives
// (packed and planar YUV with 8- or 16-bit samples, 32-bit RGB in any byte
// order, grey, JPEG) turned into a 32-bit BGRA picture, rows top-down, of
// the quality level's size. Frames in memory are read here, never through
// the library's converter, which makes an OpenGL context.
#pragma once

#include <string>

class QVideoFrame;

namespace talk::meet {
struct TVideoPicture;
}

namespace talk {

// Converts aFrame into a picture of aWidth x aHeight (the frame's own size
// when either is 0 or less): the middle of the frame cut to that shape, then
// scaled, so that a 16:9 camera gives an undistorted 4:3 picture. False,
// with the reason in aWhy, for a format it cannot read or a frame whose
// planes are shorter than its size says; aOut is then unchanged.
bool VideoFrameToPicture(const QVideoFrame& aFrame, int aWidth, int aHeight,
                         meet::TVideoPicture& aOut, std::string& aWhy);

}  // namespace talk
