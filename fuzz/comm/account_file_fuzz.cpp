// The account file reader: the input is the decrypted JSON text of
// "setting.json" (encrypted here under this machine's key, so that the
// reader's JSON handling is reached), loaded, written back and loaded again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "comm/account/client_setting.h"
#include "foundation/crypto/crypto_fmx.h"

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    const auto p = std::filesystem::temp_directory_path() /
                   ("account_file_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p / "app");
    return p.string();
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string app = Folder() + "/app/", docs = Folder() + "/docs/";
  std::string key;
  {
    talk::TTalkClientSetting probe(app, docs);
    key = probe.SettingFileKey();
  }
  const vorel::TBytes enc =
      vorel::TVorelCryptoFmx::AES128CBC_EncryptNonBase64(vorel::TBytes(aData, aData + aSize), key);
  std::ofstream(app + "setting.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(enc.data()), static_cast<std::streamsize>(enc.size()));
  talk::TTalkClientSetting s(app, docs);
  std::string user;
  bool legacy = false;
  if (s.doCheckDeviceAuthed(user, legacy)) {
    s.setActiveTalkClient(user);
    (void)s.getFileUploadLimit();
    (void)s.GetDomain();
  }
  s.store();
  talk::TTalkClientSetting again(app, docs);
  return 0;
}
