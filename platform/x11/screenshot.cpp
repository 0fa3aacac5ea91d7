/*
 * Reads one monitor's pixels from the root window and wraps them as a BMP image in memory.
 * TakeScreenshot empties its buffer and calls WriteWindowsToStream, which opens a Display, looks
 * the index up in a freshly read monitor list, checks the pixel format, copies the picture strip
 * by strip and hands it to EncodeBmp32. Output is appended only after the last strip has arrived,
 * so a failed read leaves the stream as it was.
 */
#include "platform/x11/screenshot.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vorel {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = x & 0xFF;
  v[at + 1] = x >> 8;
}
// Least significant byte first, whatever the host's order: 54 becomes 36 00 00 00 in hex. The
// caller must have sized v to at least at + 4 bytes.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

struct Display {
  xcb_connection_t* c;
  xcb_screen_t* screen = nullptr;
  Display() {
    int n = 0;
    // xcb_connect returns an object even when it fails, so the error check decides, and the
    // destructor disconnects in both cases.
    c = xcb_connect(nullptr, &n);
    if (xcb_connection_has_error(c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < n && it.rem; ++i) xcb_screen_next(&it);
    // This points into the connection's setup data and is valid only while the Display lives.
    if (it.rem) screen = it.data;
  }
  ~Display() { xcb_disconnect(c); }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  std::vector<TMonitorRect> Monitors() {
    std::vector<TMonitorRect> out;
    if (!screen) return out;
    Reply<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr),
        &std::free);
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
           xcb_randr_monitor_info_next(&it))
        out.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
    }
    if (out.empty()) out.push_back({0, 0, screen->width_in_pixels, screen->height_in_pixels});
    return out;
  }
};

// Image byte order and 32-bit pixels are what every current server gives;
// other formats are refused rather than misread.
bool FormatIs32Bit(xcb_connection_t* c, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel == 32;
  return false;
}

}  // namespace

std::vector<uint8_t> EncodeBmp32(int aWidth, int aHeight, const std::vector<uint8_t>& aBgrxTopDown) {
  const size_t row = static_cast<size_t>(aWidth) * 4;
  const size_t pixels = row * static_cast<size_t>(aHeight);
  // Header fields not written below stay zero, among them the compression, where 0 means BI_RGB.
  // For 2x2 pixels, row is 8, pixels 16 and the file 70 bytes.
  std::vector<uint8_t> v(54 + pixels, 0);
  v[0] = 'B';
  v[1] = 'M';
  Put32(v, 2, static_cast<uint32_t>(v.size()));
  Put32(v, 10, 54);
  Put32(v, 14, 40);
  Put32(v, 18, static_cast<uint32_t>(aWidth));
  Put32(v, 22, static_cast<uint32_t>(aHeight));
  Put16(v, 26, 1);
  Put16(v, 28, 32);
  Put32(v, 34, static_cast<uint32_t>(pixels));
  Put32(v, 38, 3780);  // 96 dpi
  Put32(v, 42, 3780);
  // A positive height in the header means the bottom row is stored first, so rows are flipped: in
  // a 2x2 picture row 0 goes to offset 62 and row 1 to 54. Four-byte pixels need no row padding.
  for (int y = 0; y < aHeight; ++y)
    std::memcpy(&v[54 + static_cast<size_t>(aHeight - 1 - y) * row], &aBgrxTopDown[y * row], row);
  return v;
}

std::vector<TMonitorRect> ScreenMonitors() {
  Display d;
  return d.Monitors();
}

bool WriteWindowsToStream(std::vector<uint8_t>& AStream, int aScrIdx) {
  Display d;
  if (!d.screen) return false;
  const auto monitors = d.Monitors();
  if (aScrIdx < 0 || static_cast<size_t>(aScrIdx) >= monitors.size()) return false;
  const TMonitorRect m = monitors[static_cast<size_t>(aScrIdx)];
  // The size test also keeps the division for strip from having a zero divisor.
  if (m.Width <= 0 || m.Height <= 0 || !FormatIs32Bit(d.c, d.screen->root_depth)) return false;
  std::vector<uint8_t> pixels(static_cast<size_t>(m.Width) * m.Height * 4);
  // Strips of rows keep each reply within a few megabytes.
  const int strip = std::max(1, (4 << 20) / (m.Width * 4));
  // A 1920x1080 monitor has 7680 bytes a row, so strip is 546 and the loop reads 546 rows, then
  // 534. The minimum of 1 keeps y advancing however wide the monitor is.
  for (int y = 0; y < m.Height; y += strip) {
    const int h = std::min(strip, m.Height - y);
    Reply<xcb_get_image_reply_t> r(
        xcb_get_image_reply(d.c,
                            xcb_get_image(d.c, XCB_IMAGE_FORMAT_Z_PIXMAP, d.screen->root,
                                          static_cast<int16_t>(m.X),
                                          static_cast<int16_t>(m.Y + y),
                                          static_cast<uint16_t>(m.Width),
                                          static_cast<uint16_t>(h), ~0u),
                            nullptr),
        &std::free);
    const size_t want = static_cast<size_t>(m.Width) * h * 4;
    // The length is checked before the copy, so memcpy does not read past a short reply.
    if (!r || static_cast<size_t>(xcb_get_image_data_length(r.get())) < want) return false;
    std::memcpy(&pixels[static_cast<size_t>(y) * m.Width * 4], xcb_get_image_data(r.get()), want);
  }
  const auto bmp = EncodeBmp32(m.Width, m.Height, pixels);
  AStream.insert(AStream.end(), bmp.begin(), bmp.end());
  return true;
}

void TakeScreenshot(std::vector<uint8_t>& Dest, int aScrIdx) {
  // WriteWindowsToStream appends, so old content would otherwise stay in front of the image.
  Dest.clear();
  if (!WriteWindowsToStream(Dest, aScrIdx)) Dest.clear();
}

}  // namespace vorel
