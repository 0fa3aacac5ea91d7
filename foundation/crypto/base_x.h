// The generic BaseX codec: alphabets of 2^BITS characters (BITS = 6 for
// Base64), with optional CR LF line breaks every MIMELine characters and "="
// padding up to a multiple of FullQuantum characters.
//
// It encodes the message ids of profile pictures and the built-in pictures
// (FullEncodeBase64), and makes and reads the Base64url text of RSA
// signatures and of the external call's JSON parameter (FullEncodeBase64URL,
// DecodeBase64URL). The decoder skips CR and LF and stops at the first other
// byte outside the alphabet, so padded and unpadded text decode alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "foundation/text/bytes.h"

namespace vorel {

// Process-wide buffer size of the stream encoder, never below 65536.
constexpr std::int64_t kBaseXMinBufferSize = 65536;

// Returns the number of bytes written to aOutput. The caller sizes aOutput
// (EncodedBaseXSize gives the exact size).
std::size_t EncodeBaseXMemory(const void* aInput, void* aOutput, std::size_t Size,
                              const TBytes& Codes, int BITS, int FullQuantum, int MIMELine);
TBytes EncodeBaseXString(const TBytes& aInput, const TBytes& Codes, int BITS, int FullQuantum,
                         int MIMELine);
// Encodes Size bytes from the stream's position (a negative Size: the rest of
// the stream) and returns the number of bytes written to aOutput.
std::size_t EncodeBaseXStream(std::istream& aInput, std::ostream& aOutput, std::int64_t Size,
                              const TBytes& Codes, int BITS, int FullQuantum, int MIMELine);
// The exact number of bytes the encoders write for Size input bytes.
std::size_t EncodedBaseXSize(std::size_t Size, int BITS, int FullQuantum, int MIMELine);

// aOutput must hold BITS x Size / 8 bytes. Returns the number written.
std::size_t DecodeBaseXMemory(const void* aInput, void* aOutput, std::size_t Size,
                              const TBytes& Codes, int BITS);
TBytes DecodeBaseXString(const TBytes& aText, const TBytes& Codes, int BITS);

// Standard Base64, "=" padded to a multiple of 4.
std::size_t FullEncodeBase64(const void* aInput, void* aOutput, std::size_t Size, int MIMELine);
std::size_t FullEncodeBase64(std::istream& aInput, std::ostream& aOutput, std::int64_t Size,
                             int MIMELine);
// URL-safe Base64, "=" padded to a multiple of 4.
TBytes FullEncodeBase64URL(const TBytes& aInput, int MIMELine);
TBytes DecodeBase64URL(const TBytes& aText);

void CodeBaseXSetBufferSize(std::int64_t Size);
void CodeBaseXSetOrigBufferSize();
std::int64_t CodeBaseXBufferSize();

}  // namespace vorel
