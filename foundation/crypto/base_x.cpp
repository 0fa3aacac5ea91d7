/*
 * Converts bytes to text and back for any alphabet of 2 to the power BITS characters, with 1 to 8
 * bits per character. The memory, string and stream encoders all drive one Encoder, which takes
 * input through Feed in pieces of any size and must be ended with Finish to flush the last bits
 * and the padding. They differ only in where the sink puts each character and how the input
 * arrives. Decoding is a single loop over memory, and the Base64 functions at the end fix the
 * alphabet, 6 bits and, when encoding, groups of 4. The one piece of mutable shared state is the
 * atomic buffer size, which the stream form reads once per call.
 */
#include "foundation/crypto/base_x.h"

#include <array>
#include <atomic>
#include <istream>
#include <ostream>
#include <vector>

namespace vorel {
namespace {

std::atomic<std::int64_t> gBufferSize{kBaseXMinBufferSize};

// Extra codes past the first 2^BITS are allowed and unused. The range test must come first, as it
// keeps the shift count valid.
bool ValidAlphabet(const TBytes& Codes, int BITS) {
  return BITS >= 1 && BITS <= 8 && Codes.size() >= (std::size_t{1} << BITS);
}

// Bit accumulator shared by the memory, string and stream forms. A line
// break is written before the character that starts a new line, never after
// the last one, so the output size is exactly EncodedBaseXSize.
template <typename Sink>
class Encoder {
 public:
  // The alphabet and the sink are held by reference, so both must outlive the encoder.
  Encoder(const TBytes& Codes, int BITS, int MIMELine, Sink& aSink)
      : codes_(Codes), bits_(BITS), line_(MIMELine), sink_(aSink) {}

  void Feed(const std::uint8_t* p, std::size_t n) {
    const std::uint32_t mask = (1u << bits_) - 1;
    for (std::size_t i = 0; i < n; ++i) {
      // At most bits_ - 1 (7) bits are left over from earlier bytes, so with 8 new ones 15 are in
      // use and the 16-bit mask drops only bits already written. The leftover survives between
      // calls, which lets a character span two Feed calls.
      acc_ = ((acc_ << 8) | p[i]) & 0xFFFF;
      held_ += 8;
      while (held_ >= bits_) {
        held_ -= bits_;
        Char(codes_[(acc_ >> held_) & mask]);
      }
    }
  }

  // Flushes the remaining bits and pads; returns the bytes written in all.
  std::size_t Finish(int FullQuantum) {
    // Left-aligns the leftover bits and fills with zeros. With 6 bits and the single byte 0x41,
    // Feed writes value 16 and holds 2 bits; here 0x41 << 4, masked, gives 16 again, so the text
    // is "QQ" before padding.
    if (held_ > 0) {
      Char(codes_[(acc_ << (bits_ - held_)) & ((1u << bits_) - 1)]);
      held_ = 0;
    }
    // Padding goes through Put, not Char, so it never starts a new line. EncodedBaseXSize relies
    // on this when it counts breaks from the data characters alone.
    if (FullQuantum > 0)
      while (chars_ % static_cast<std::size_t>(FullQuantum) != 0) Put('='), ++chars_;
    return written_;
  }

 private:
  void Char(std::uint8_t c) {
    if (line_ > 0 && inLine_ == line_) {
      Put('\r');
      Put('\n');
      inLine_ = 0;
    }
    Put(c);
    ++inLine_;
    ++chars_;
  }
  void Put(std::uint8_t c) {
    sink_(c);
    ++written_;
  }

  const TBytes& codes_;
  int bits_;
  int line_;
  Sink& sink_;
  std::uint32_t acc_ = 0;
  int held_ = 0;
  int inLine_ = 0;
  // Counts data and padding but not line breaks, which would upset the group arithmetic in Finish;
  // written_ counts them all.
  std::size_t chars_ = 0;
  std::size_t written_ = 0;
};

template <typename Sink>
Encoder(const TBytes&, int, int, Sink&) -> Encoder<Sink>;

const TBytes& StdCodes() {
  static const TBytes c = [] {
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return TBytes(a, a + 64);
  }();
  return c;
}

const TBytes& UrlCodes() {
  static const TBytes c = [] {
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    return TBytes(a, a + 64);
  }();
  return c;
}

}  // namespace

// Ten bytes at 6 bits need 14 characters, or 16 in groups of 4. With lines of 5, (14 - 1) / 5 = 2
// breaks add 4 bytes, 20 in all. The - 1 avoids a break after an exactly full last line.
std::size_t EncodedBaseXSize(std::size_t Size, int BITS, int FullQuantum, int MIMELine) {
  if (BITS < 1 || BITS > 8) return 0;
  const std::size_t data =
      (8 * Size + static_cast<std::size_t>(BITS) - 1) / static_cast<std::size_t>(BITS);
  std::size_t chars = data;
  if (FullQuantum > 0) {
    const auto q = static_cast<std::size_t>(FullQuantum);
    chars = (chars + q - 1) / q * q;
  }
  const std::size_t breaks =
      MIMELine > 0 && data > 0 ? 2 * ((data - 1) / static_cast<std::size_t>(MIMELine)) : 0;
  return chars + breaks;
}

// The output must have room for EncodedBaseXSize bytes, since no capacity is passed in to check
// against.
std::size_t EncodeBaseXMemory(const void* aInput, void* aOutput, std::size_t Size,
                              const TBytes& Codes, int BITS, int FullQuantum, int MIMELine) {
  if (!ValidAlphabet(Codes, BITS) || Size == 0 || aInput == nullptr || aOutput == nullptr) return 0;
  auto* out = static_cast<std::uint8_t*>(aOutput);
  auto sink = [&out](std::uint8_t c) { *out++ = c; };
  Encoder enc(Codes, BITS, MIMELine, sink);
  enc.Feed(static_cast<const std::uint8_t*>(aInput), Size);
  return enc.Finish(FullQuantum);
}

TBytes EncodeBaseXString(const TBytes& aInput, const TBytes& Codes, int BITS, int FullQuantum,
                         int MIMELine) {
  if (!ValidAlphabet(Codes, BITS) || aInput.empty()) return {};
  TBytes out(EncodedBaseXSize(aInput.size(), BITS, FullQuantum, MIMELine));
  out.resize(EncodeBaseXMemory(aInput.data(), out.data(), aInput.size(), Codes, BITS, FullQuantum,
                               MIMELine));
  return out;
}

std::size_t EncodeBaseXStream(std::istream& aInput, std::ostream& aOutput, std::int64_t Size,
                              const TBytes& Codes, int BITS, int FullQuantum, int MIMELine) {
  if (!ValidAlphabet(Codes, BITS) || Size == 0) return 0;
  std::vector<char> in(static_cast<std::size_t>(CodeBaseXBufferSize()));
  std::vector<char> pending;
  // Only a starting size: fewer than 4 bits per character or short lines can need more, and the
  // vector then grows.
  pending.reserve(2 * in.size() + 16);
  auto sink = [&pending](std::uint8_t c) { pending.push_back(static_cast<char>(c)); };
  // One encoder serves all chunks, so the text does not depend on where the buffer boundaries
  // fall.
  Encoder enc(Codes, BITS, MIMELine, sink);
  std::int64_t left = Size;  // negative: no bound
  while (left != 0 && aInput) {
    auto want = static_cast<std::streamsize>(in.size());
    if (left > 0 && left < want) want = static_cast<std::streamsize>(left);
    aInput.read(in.data(), want);
    const std::streamsize got = aInput.gcount();
    if (got <= 0) break;
    enc.Feed(reinterpret_cast<const std::uint8_t*>(in.data()), static_cast<std::size_t>(got));
    aOutput.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    pending.clear();
    // A negative bound is left untouched, so it never reaches 0 and reading goes on until the
    // input ends.
    if (left > 0) left -= got;
    if (got < want) break;
  }
  // Finish puts its characters into pending as well, so the write after it is needed even when the
  // loop has emptied the buffer.
  const std::size_t written = enc.Finish(FullQuantum);
  aOutput.write(pending.data(), static_cast<std::streamsize>(pending.size()));
  return written;
}

std::size_t DecodeBaseXMemory(const void* aInput, void* aOutput, std::size_t Size,
                              const TBytes& Codes, int BITS) {
  if (!ValidAlphabet(Codes, BITS) || aInput == nullptr || aOutput == nullptr) return 0;
  std::array<std::uint8_t, 256> table{};  // value + 1, 0 outside the alphabet
  // Runs downwards so that, if a character occurs twice in the alphabet, its lowest value wins.
  for (int v = (1 << BITS) - 1; v >= 0; --v)
    table[Codes[static_cast<std::size_t>(v)]] = static_cast<std::uint8_t>(v + 1);
  const auto* p = static_cast<const std::uint8_t*>(aInput);
  auto* out = static_cast<std::uint8_t*>(aOutput);
  std::size_t written = 0;
  std::uint32_t acc = 0;
  int held = 0;
  for (std::size_t i = 0; i < Size; ++i) {
    const std::uint8_t t = table[p[i]];
    if (t == 0) {
      // Line breaks are skipped only when the alphabet does not contain them; other unknown
      // characters, "=" included, end the decoding.
      if (p[i] == '\r' || p[i] == '\n') continue;
      break;
    }
    acc = ((acc << BITS) | (t - 1u)) & 0xFFFF;
    held += BITS;
    if (held >= 8) {
      held -= 8;
      out[written++] = static_cast<std::uint8_t>(acc >> held);
    }
  }
  // Fewer than 8 bits left over are dropped: "QQ==" holds 12 bits, which give the byte 0x41 and
  // leave 4.
  return written;
}

TBytes DecodeBaseXString(const TBytes& aText, const TBytes& Codes, int BITS) {
  if (!ValidAlphabet(Codes, BITS) || aText.empty()) return {};
  // An upper bound, as padding and line breaks are counted too: "QQ==" reserves 3 bytes and is
  // then cut to 1.
  TBytes out(static_cast<std::size_t>(BITS) * aText.size() / 8);
  out.resize(DecodeBaseXMemory(aText.data(), out.data(), aText.size(), Codes, BITS));
  return out;
}

std::size_t FullEncodeBase64(const void* aInput, void* aOutput, std::size_t Size, int MIMELine) {
  return EncodeBaseXMemory(aInput, aOutput, Size, StdCodes(), 6, 4, MIMELine);
}

std::size_t FullEncodeBase64(std::istream& aInput, std::ostream& aOutput, std::int64_t Size,
                             int MIMELine) {
  return EncodeBaseXStream(aInput, aOutput, Size, StdCodes(), 6, 4, MIMELine);
}

TBytes FullEncodeBase64URL(const TBytes& aInput, int MIMELine) {
  return EncodeBaseXString(aInput, UrlCodes(), 6, 4, MIMELine);
}

// Padding is optional here, because decoding works bit by bit and does not check for whole groups.
TBytes DecodeBase64URL(const TBytes& aText) {
  return DecodeBaseXString(aText, UrlCodes(), 6);
}

// Zero, negative and small sizes all become the minimum. A stream call already running keeps the
// buffer it allocated.
void CodeBaseXSetBufferSize(std::int64_t Size) {
  gBufferSize.store(Size > kBaseXMinBufferSize ? Size : kBaseXMinBufferSize);
}

void CodeBaseXSetOrigBufferSize() {
  gBufferSize.store(kBaseXMinBufferSize);
}

std::int64_t CodeBaseXBufferSize() {
  return gBufferSize.load();
}

}  // namespace vorel
