// The Base64 decoders over arbitrary text: no crash, no read or write past
// the buffers, output sizes within their bounds, and encode-then-decode
// returning the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/base_x.h"
#include "foundation/crypto/cx_base64.h"

using vorel::TBytes;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes in(data, data + size);
  const std::string text(reinterpret_cast<const char*>(data), size);

  const TBytes a = vorel::syn_Base64Decode(in);
  Check(a.size() <= size / 4 * 3);
  const std::string b = vorel::syn_Base64URLDecode(text);
  Check(b.size() <= size / 4 * 3);
  Check(vorel::syn_Base64URLDecode(text.data(), text.size()) == b);
  const TBytes c = vorel::syn_Base64URLDecode(in);
  Check(c.size() <= size / 4 * 3);
  const TBytes d = vorel::DecodeBase64URL(in);
  Check(d.size() <= 6 * size / 8);

  // Any alphabet the input starts with, at every width.
  if (size > 1) {
    const int bits = 1 + data[0] % 8;
    const std::size_t n = std::size_t{1} << bits;
    if (size > n) {
      const TBytes codes(data + 1, data + 1 + n);
      const TBytes rest(data + 1 + n, data + size);
      Check(vorel::DecodeBaseXString(rest, codes, bits).size() <= bits * rest.size() / 8);
      const TBytes enc = vorel::EncodeBaseXString(rest, codes, bits, data[0] % 5, data[0] % 7);
      Check(enc.size() ==
            (rest.empty() ? 0
                          : vorel::EncodedBaseXSize(rest.size(), bits, data[0] % 5, data[0] % 7)));
    }
  }

  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  Check(vorel::cxBase64::Base64Decode(wide).size() <= wide.size() / 4 * 3 + 3);
  Check(vorel::cxBase64::Base64Decode(vorel::cxBase64::Base64Encode(wide)).size() == wide.size());

  // Round trips of the input taken as bytes.
  Check(vorel::syn_Base64Decode(vorel::syn_Base64Encode(in, true)) == in);
  Check(vorel::syn_Base64URLDecode(vorel::syn_Base64URLEncode(text, true)) == text);
  Check(vorel::DecodeBase64URL(vorel::syn_Base64URLEncode(in, false)) == in);
  return 0;
}
