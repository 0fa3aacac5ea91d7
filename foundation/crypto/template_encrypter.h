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
// Errors throw: a file that cannot be read or written (std::runtime_error
// naming the path), and the crypto facade's texts ("Invalid AES block size"
// for anything besides the Base64 text, "invalid padding" mostly for another
// key).
#pragma once

#include <string>

namespace vorel {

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
  static std::string getDecryptFile(const std::string& aKey, const std::string& aFilePath);
  // Writes the page as UTF-8 without a byte-order mark, replacing aDstPath.
  static void doDecryptFile(const std::string& aKey, const std::string& aSrcPath,
                            const std::string& aDstPath);
  // Reads the UTF-8 page at aSrcPath and writes the encrypted file.
  static void doEncryptFile(const std::string& aKey, const std::string& aSrcPath,
                            const std::string& aDstPath);
};

}  // namespace vorel
