// What another local process may send to the main window: a frame's fixed
// part, then the data of the WM_COPYDATA codes (add-on answers as UTF-16
// lines, a second start's external call).
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/app/start_up.h"
#include "foundation/ipc/my_handle_obj.h"
#include "foundation/ipc/window_endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() >= vorel::kWndFrameHeaderSize) {
    vorel::TWndFrame f;
    uint32_t n = 0;
    if (vorel::DecodeWndFrameHeader(bytes.data(), f, n) && n > vorel::kMaxWndFrameData)
      __builtin_trap();
  }
  (void)vorel::Utf16BytesToLines(bytes);
  std::string text;
  if (vorel::DecodeExternalCallParam(vorel::Utf16BytesToText(bytes), text))
    (void)vorel::IsExecExternalCall(text);
  (void)vorel::IsExecExternalCall(bytes);
  return 0;
}
