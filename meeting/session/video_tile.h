// A video tile of the meeting window, as the meeting engine sees it: the
// session controller hands the large tile the remote-control right, and the
// room manager's roster puts pictures and waiting times on every tile.
//
// Threads: STID, SetSTID and SetIsMouseOwner on the main thread; a tile's
// picture and waiting time come from the roster's picture threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talk::meet {

// One attendee tile of the meeting window (or its large screen tile).
class IVideoTile {
 public:
  virtual ~IVideoTile() = default;
  // Main thread. -1: the tile shows no one.
  virtual int STID() const = 0;
  virtual void SetSTID(int aSTID) = 0;
  // Any thread (the picture threads): the newest picture, one BMP file
  // image (54-byte header, 32-bit pixels, bottom row first).
  virtual void PutSrcBitmap(const uint8_t* aBmp, size_t aLen) = 0;
  // Any thread: seconds left until the next key frame ("waiting...").
  virtual void DrawWaitTime(uint8_t aSeconds) = 0;
  // Main thread: pointer events on the tile are reported while set (the
  // user holds the remote-control right).
  virtual void SetIsMouseOwner(bool aValue) = 0;
};

// Remembers what it was told and shows nothing.
class TNullVideoTile final : public IVideoTile {
 public:
  int STID() const override { return FSTID; }
  void SetSTID(int aSTID) override { FSTID = aSTID; }
  void PutSrcBitmap(const uint8_t*, size_t) override {}
  void DrawWaitTime(uint8_t) override {}
  void SetIsMouseOwner(bool aValue) override { FIsMouseOwner = aValue; }
  bool IsMouseOwner() const { return FIsMouseOwner; }

 private:
  int FSTID = -1;
  bool FIsMouseOwner = false;
};

}  // namespace talk::meet
