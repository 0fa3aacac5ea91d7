// What the meeting and the screen-capture program Tesmond share: the start
// record, the layout of the shared frame block, its names, the data codes of
// the commands and the error codes.
//
// The start record is 60 bytes, little-endian:
//   0  i32 _captype      0 a display, 1 a window (Tesmond reads the first
//                        byte only)
//   4  i32 _capinterval  ms from capture start to capture start
//   8  i32 _ScrMonNo     the display's index
//   12 i32 _hwndcnt      valid entries of _hwndlist
//   16 11 x u32 _hwndlist  window ids (X11 ids fit in 32 bits)
//
// The shared block starts with a 20-byte head, then one BMP file image:
//   0  u32 _Complete  all bits set: a frame not yet taken; 0: taken
//   4  u16 _type      0 display, 1 window
//   6  u16 _interval  the capture interval, ms
//   8  u16 _SeqNo     1 for the first frame after a start, then +1 (mod 65536)
//   10 u16 _rgbwidth, 12 u16 _rgbheight, 14 u16 _rgbbits, 16 u32 _reserved:
//                     not written
//   20 ...  _data     the BMP image; its size field (offset 2) gives its length
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tesmond {

enum class ECaptureType : int32_t { captScreen = 0, captWindow = 1 };

inline constexpr size_t kCaptureParamSize = 60;
inline constexpr int kCaptureHwndListSize = 11;

struct TCaptureParam {
  int32_t _captype = 0;
  int32_t _capinterval = 0;
  int32_t _ScrMonNo = 0;
  int32_t _hwndcnt = 0;
  std::array<uint32_t, kCaptureHwndListSize> _hwndlist{};

  // The 60 bytes of the record.
  std::string Encode() const;
  // Reads a record; false (aParam unchanged) unless aBytes is exactly 60 bytes.
  [[nodiscard]] static bool Decode(const std::string& aBytes, TCaptureParam& aParam);
  // The kind as Tesmond reads it: the first byte of _captype.
  ECaptureType Kind() const;
};

// The shared block.
inline constexpr const char* CST_CAP_SHARED_MEM_FILENAME = "VMVideoCaptureSharedMemory";
inline constexpr int32_t CST_CAP_SHARED_MEM_SIZE = 8902877;
inline constexpr size_t kSharedMemHeadSize = 20;
// The largest BMP image the block holds.
inline constexpr size_t kSharedMemMaxImage = CST_CAP_SHARED_MEM_SIZE - kSharedMemHeadSize;
inline constexpr size_t kOffComplete = 0;
inline constexpr size_t kOffType = 4;
inline constexpr size_t kOffInterval = 6;
inline constexpr size_t kOffSeqNo = 8;
inline constexpr size_t kOffData = kSharedMemHeadSize;
inline constexpr uint32_t kCompleteSet = 0xFFFFFFFFu;

// The head of the block at aMem (at least kSharedMemHeadSize bytes).
struct TCaptureSharedMemHead {
  uint32_t _Complete = 0;
  uint16_t _type = 0;
  uint16_t _interval = 0;
  uint16_t _SeqNo = 0;
};
TCaptureSharedMemHead ReadSharedMemHead(const void* aMem);
// The BMP image's length as its size field says (GetDIBBitmapStreamLen).
uint32_t GetDIBBitmapStreamLen(const void* aMem);
inline const uint8_t* GetDIBBitmapStreamPtr(const void* aMem) {
  return static_cast<const uint8_t*>(aMem) + kOffData;
}

// Endpoints (window classes) and the program's file.
inline constexpr const char* CST_VM_SCREEN_CAPTURE_CLASSNAME = "VorelMeetingScreenCaptureClass";
inline constexpr const char* kMessengerMainClassName = "FMTfrmVorelTalk";
inline constexpr const char* CST_SCR_CAPTURE_FILE_NAME = "tesmond";

// Data codes of the copy-data frames.
inline constexpr uint32_t WCMD_SCREEN_CAPTURE_START_QRY = 1;
inline constexpr uint32_t WCMD_SCREEN_CAPTURE_STOP_QRY = 2;
inline constexpr uint32_t WCMD_SCREEN_CAPTURE_ERROR = 3;
// The plain message that ends the program.
inline constexpr uint32_t WM_QUIT = 0x0012;

inline constexpr int CST_CAP_EXCLUDE_HWND_LIST_MAX = 10;
inline constexpr int32_t CST_CAP_INTERVAL_DEFAULT = 250;
inline constexpr int32_t CST_CAP_WIDTH_MAX = 1936;
inline constexpr int32_t CST_CAP_HEIGHT_MAX = 1104;

// The picture that a captured area of aWidth x aHeight screen pixels becomes:
// the area itself when it fits CST_CAP_WIDTH_MAX x CST_CAP_HEIGHT_MAX (the
// screen encoder's largest picture, and well inside the shared block);
// otherwise the whole area scaled down to fit, its shape kept, each side cut
// to a multiple of 4 (at least 4). Both programs use it: the capture program
// to size the frames, the presenter's remote control to map a position in
// the picture back onto the screen.
struct TCapturePictureSize {
  int32_t Width = 0, Height = 0;
  bool operator==(const TCapturePictureSize&) const = default;
};
TCapturePictureSize CapturePictureSize(int32_t aWidth, int32_t aHeight);
// The screen offset (from the area's left or top edge) of the middle of
// picture pixel aPicturePos, for an area side of aAreaSide pixels shown as a
// picture side of aPictureSide pixels; clamped to the area.
int32_t PictureToAreaOffset(int32_t aPicturePos, int32_t aPictureSide, int32_t aAreaSide);

inline constexpr int CST_CAP_ERR_NO_ERROR = 0;
inline constexpr int CST_CAP_ERR_START_FAIL = 1;
inline constexpr int CST_CAP_ERR_WINCAP_GETDC_EXCEPTION = 2;
inline constexpr int CST_CAP_ERR_WINCAP_UNKNOWN_EXCEPTION = 3;
inline constexpr int CST_CAP_ERR_SCRCAP_INVALID_MONNO = 10;
inline constexpr int CST_CAP_ERR_SCRCAP_FAIL = 11;

}  // namespace tesmond
