// TTemplateEncrypter: the cipher of the chat page template that ships beside
// the program as "talkv5.html.enc".
//
// The file is exactly the standard Base64 text ("=" padded, no line breaks,
// no byte-order mark) of the AES-128-CBC encryption (PKCS #7) of the page's
// UTF-8 bytes, under the file key and the template IV. The file key is the
// first 16 characters of SHA1_hashbase64 of the key text followed by the
// template salt. Key text, IV and salt come from the deployment settings
// ([template] key, iv, salt) with the values in foundation/system/constants.h as
// defaults. An empty page gives an empty file and back.
//
// Every page is written by our own tool, so reading one is strict: the whole
// PKCS #7 padding is checked and the page must be UTF-8 text. A wrong key
// therefore fails instead of giving garbage. Encrypting refuses a page that is
// not UTF-8 text (it would not come back byte for byte).
//
// Files: sources (and the encrypted file) must be regular files no larger
// than the limit (a FIFO or /dev/zero is refused, never read without end);
// a destination that exists and is not a regular file (a symlink, a device,
// a folder) is refused, never replaced. A destination is written to a new
// temporary file beside it and renamed over it, so a failure leaves the old
// file whole. The files stream in 48 KiB pieces, checked, encrypted or
// decrypted and written as they come: the tool's memory does not grow with
// the page (getDecryptFile holds the page it returns), and its speed stays
// near the cipher's.
//
// Errors throw std::runtime_error: files that cannot be read or written (the
// text names the path), "Invalid AES block size" for anything besides the
// Base64 text of whole blocks, "invalid padding" (mostly another key), and a
// page that is not UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vorel {

struct TTemplateLimits {
  // A real chat page template is a few hundred KB; 64 MiB is far above any
  // of them and keeps a runaway source from taking the machine's memory.
  std::uint64_t MaxPageBytes = std::uint64_t{64} << 20;
  // Told the temporary file's path when it is made, and "" once it is gone
  // (renamed over the destination or removed), so that a program can remove
  // it when a signal ends it half way.
  std::function<void(const std::string& aTempPath)> OnTempFile;
};

class TTemplateEncrypter {
 public:
  TTemplateEncrypter() = delete;

  // The key text the page hosts pass.
  static std::string TemplateKeyText();
  // The fixed IV text (16 ANSI bytes).
  static std::string TemplateIV();

  // The file key for aKey; for an empty aKey a key bound to this machine
  // (from the first network adapter's hardware address).
  static std::string getKey(const std::string& aKey);
  static std::string getDecryptFile(const std::string& aKey, const std::string& aFilePath,
                                    const TTemplateLimits& aLimits = {});
  // The destination is written to a temporary file beside it, named after it:
  // its name, ".tmp" and 12 hexadecimal digits; the writer holds a lock on it
  // (flock) for as long as it writes. Before writing, the temporary files of
  // the same destination that nobody holds (left by a run that was killed)
  // are removed; returns how many. Only regular files of this user go.
  static int RemoveStaleTempFiles(const std::string& aDstPath);
  // Writes the page as UTF-8 without a byte-order mark, replacing aDstPath.
  static void doDecryptFile(const std::string& aKey, const std::string& aSrcPath,
                            const std::string& aDstPath, const TTemplateLimits& aLimits = {});
  // Reads the UTF-8 page at aSrcPath and writes the encrypted file.
  static void doEncryptFile(const std::string& aKey, const std::string& aSrcPath,
                            const std::string& aDstPath, const TTemplateLimits& aLimits = {});
};

}  // namespace vorel
