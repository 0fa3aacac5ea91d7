// The account file reader: the input is the decrypted JSON text of
// "setting.json" (encrypted here under this machine's key, so that the
// reader's JSON handling is reached), loaded, written back and loaded again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "comm/account/client_setting.h"
#include "foundation/crypto/crypto_fmx.h"

namespace {

// One folder per process, reused by every input and removed when the
// process ends. It lives on tmpfs where there is one: each store of the
// account file ends with an fsync, which on a disk cost more than all the
// rest of a run.
class TAccountFuzzFolder {
 public:
  TAccountFuzzFolder() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
      base = std::filesystem::temp_directory_path();
    FPath = (base / ("account_file_fuzz_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(FPath + "/app", ec);
  }
  ~TAccountFuzzFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

const std::string& Folder() {
  static const TAccountFuzzFolder folder;
  return folder.Path();
}

// The file key depends only on the folder's device: made once.
const std::string& FileKey() {
  static const std::string key = [] {
    talk::TTalkClientSetting probe(Folder() + "/app/", Folder() + "/docs/");
    return probe.SettingFileKey();
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string app = Folder() + "/app/", docs = Folder() + "/docs/";
  const vorel::TBytes enc = vorel::TVorelCryptoFmx::AES128CBC_EncryptNonBase64(
      vorel::TBytes(aData, aData + aSize), FileKey());
  std::ofstream(app + "setting.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(enc.data()), static_cast<std::streamsize>(enc.size()));
  talk::TTalkClientSetting s(app, docs);
  std::string user;
  bool legacy = false;
  if (s.doCheckDeviceAuthed(user, legacy)) {
    s.setActiveTalkClient(user);
    (void)s.getFileUploadLimit();
  }
  s.store();
  talk::TTalkClientSetting again(app, docs);
  return 0;
}
