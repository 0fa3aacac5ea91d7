#include "foundation/crypto/template_encrypter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "foundation/system/constants.h"
#include "foundation/crypto/crypto_fmx.h"
#include "foundation/system/deploy_settings.h"
#include "foundation/system/hw_info.h"
#include "foundation/text/utf16.h"

namespace vorel {
namespace {

std::string ReadAll(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + aPath + "\". " + std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read file \"" + aPath + "\"");
  return data;
}

// Written beside the destination, then renamed over it, so a failure never
// leaves half a file.
void WriteAll(const std::string& aPath, const std::string& aData) {
  const std::string tmp = aPath + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      throw std::runtime_error("Cannot create file \"" + aPath + "\". " + std::strerror(errno));
    out.write(aData.data(), static_cast<std::streamsize>(aData.size()));
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      throw std::runtime_error("Cannot write file \"" + aPath + "\"");
    }
  }
  if (std::rename(tmp.c_str(), aPath.c_str()) != 0) {
    const int e = errno;
    std::remove(tmp.c_str());
    throw std::runtime_error("Cannot create file \"" + aPath + "\". " + std::strerror(e));
  }
}

std::string AsUtf8Text(const std::string& aBytes) {
  return Utf16ToUtf8(Utf8ToUtf16(aBytes));
}

std::string TemplateSalt() {
  return DeploySetting("template", "salt", constants::kTemplateSalt);
}

}  // namespace

std::string TTemplateEncrypter::TemplateKeyText() {
  return DeploySetting("template", "key", constants::kTemplateKeyText);
}

std::string TTemplateEncrypter::TemplateIV() {
  return DeploySetting("template", "iv", constants::kTemplateIV);
}

std::string TTemplateEncrypter::getKey(const std::string& aKey) {
  if (aKey.empty()) return TVorelCryptoFmx::SHA256_hashbase64(GetFirstMacAddress()).substr(0, 16);
  return TVorelCryptoFmx::SHA1_hashbase64(aKey + TemplateSalt()).substr(0, 16);
}

std::string TTemplateEncrypter::getDecryptFile(const std::string& aKey,
                                               const std::string& aFilePath) {
  const std::string key = getKey(aKey);
  const std::string text = AsUtf8Text(ReadAll(aFilePath));
  return TVorelCryptoFmx::AES128CBC_DecryptUTF8(text, key, TemplateIV());
}

void TTemplateEncrypter::doDecryptFile(const std::string& aKey, const std::string& aSrcPath,
                                       const std::string& aDstPath) {
  WriteAll(aDstPath, getDecryptFile(aKey, aSrcPath));
}

void TTemplateEncrypter::doEncryptFile(const std::string& aKey, const std::string& aSrcPath,
                                       const std::string& aDstPath) {
  const std::string key = getKey(aKey);
  const std::string page = AsUtf8Text(ReadAll(aSrcPath));
  WriteAll(aDstPath, TVorelCryptoFmx::AES128CBC_EncryptUTF8(page, key, TemplateIV(), true));
}

}  // namespace vorel
