#include "core/rooms/emoticon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "comm/transport/http.h"
#include "comm/transport/json.h"
#include "comm/transport/rest.h"
#include "core/rooms/room_env.h"
#include "foundation/runtime/logger.h"
#include "foundation/runtime/vorel_error.h"
#include "foundation/system/sys_paths.h"
#include "platform/qt/img_lib.h"

namespace talk {

namespace {

// RFC 3986 unreserved characters stay; every other byte is %XX.
std::string EmoticonQueryEncode(const std::string& aText) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : aText) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Writes aPath through a temporary name, so that a cut write never leaves a
// file that later syncs would take as complete.
template <typename TWrite>
void EmoticonWriteAtomic(const std::string& aPath, TWrite&& aWrite) {
  const std::string tmp = aPath + ".part";
  try {
    {
      // The user's alone (0600), as the other files of the account; made
      // here so that the stream opens it with that mode (also a ".part" an
      // earlier version left open to others).
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        if (fd >= 0) ::close(fd);
        throw vorel::EVorelError("cannot write " + tmp);
      }
      ::close(fd);
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) throw vorel::EVorelError("cannot write " + tmp);
      aWrite(out);
      out.flush();
      if (!out) throw vorel::EVorelError("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, aPath);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    throw;
  }
}

bool EmoticonEntryText(const TJson& aEntry, const char* aKey, std::string& aValue) {
  if (!aEntry.contains(aKey) || !aEntry[aKey].is_string()) return false;
  aValue = aEntry[aKey].get<std::string>();
  return true;
}

}  // namespace

bool IsPlainEmoticonName(const std::string& aName) {
  if (aName.empty() || aName == "." || aName == "..") return false;
  return std::none_of(aName.begin(), aName.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

TEmoticonList::TEmoticonList(std::string aTalkHost, std::string aEmoticonDir,
                             TEmoticonConsts aConsts)
    : FTalkHost(std::move(aTalkHost)), FEmoticonDir(std::move(aEmoticonDir)), FConsts(aConsts) {
  if (!FEmoticonDir.empty() && FEmoticonDir.back() != '/') FEmoticonDir += '/';
}

std::string TEmoticonList::BaseUrl() const {
  return "http://" + FTalkHost + ":" + std::to_string(FConsts.Port);
}

void TEmoticonList::doEmoticonSync() {
  std::string answer;
  {
    TIdHttpClient http;
    http.MaxReplyBytes = TRestClient::cSmallReplyBytes;
    http.Get(BaseUrl() + "/res/icon?cmd=list", answer);
  }
  if (answer.empty()) return;
  const TJson list = ParseJsonTextOrThrow(answer);  // throws for text that is no JSON
  // The folders the user's alone (0700), as the account's.
  if (!vorel::MakePrivateFolders(FEmoticonDir, FEmoticonDir))
    throw vorel::EVorelError("cannot make " + FEmoticonDir);
  EmoticonWriteAtomic(FEmoticonDir + "EmoticonList.json",
                      [&](std::ofstream& out) { out << answer; });
  if (!list.is_array()) {
    vorel::AddLog(vorel::lolWarn, "TEmoticonList.doEmoticonSync / the list is not an array");
    return;
  }
  TIdHttpClient http;
  // A picture of the panel; a larger reply is refused, not written.
  http.MaxReplyBytes = TRestClient::cDefaultReplyBytes;
  for (const TJson& entry : list) {
    std::string dir, name, desc;
    if (!entry.is_object() || !EmoticonEntryText(entry, "dir", dir) ||
        !EmoticonEntryText(entry, "name", name) || !EmoticonEntryText(entry, "desc", desc))
      continue;
    if (!IsPlainEmoticonName(dir) || !IsPlainEmoticonName(name)) {
      vorel::AddLog(vorel::lolWarn,
                    "TEmoticonList.doEmoticonSync / refused entry : " + entry.dump());
      continue;
    }
    try {
      auto emo = std::make_unique<TEmoticon>();
      emo->LocalFilePath = FEmoticonDir + dir + "/" + name;
      emo->WebUrl = BaseUrl() + "/res/icon?cmd=item&dir=" + EmoticonQueryEncode(dir) +
                    "&name=" + EmoticonQueryEncode(name);
      if (!vorel::MakePrivateFolders(FEmoticonDir + dir, FEmoticonDir))
        throw vorel::EVorelError("cannot make " + FEmoticonDir + dir);
      std::error_code ec;
      const auto kept = std::filesystem::symlink_status(emo->LocalFilePath, ec);
      if (std::filesystem::is_regular_file(kept)) {
        // Fetched by an earlier version, perhaps open to others.
        if ((kept.permissions() & std::filesystem::perms::mask) != std::filesystem::perms(0600))
          std::filesystem::permissions(emo->LocalFilePath, std::filesystem::perms(0600), ec);
      } else {
        EmoticonWriteAtomic(emo->LocalFilePath,
                            [&](std::ofstream& out) { http.Get(emo->WebUrl, out); });
      }
      emo->Name = name;
      emo->Desc = desc;
      emo->JsonString = entry.dump();
      emo->Base64Inline =
          vorel::TFmxImgLib::ImgThumbnailFromImageFile(emo->LocalFilePath, FConsts.ThumbnailSize);
      FList[dir + name] = std::move(emo);
    } catch (const std::exception& e) {
      // The entries made so far stay; the next sync fetches the rest.
      vorel::AddLog(vorel::lolError, "TEmoticonList.doEmoticonSync / Exception : " + dir + "/" +
                                         name + ", " + e.what());
      break;
    }
  }
}

std::string TEmoticonList::getEmoticonBase64(const std::string& aKey) const {
  auto it = FList.find(aKey);
  return it == FList.end() ? std::string() : it->second->Base64Inline;
}

void BindEmoticonSync(TChatRoomEnv& aEnv, TEmoticonList& aList) {
  aEnv.EmoticonSync = [&aList] { aList.doEmoticonSync(); };
  aEnv.Emoticons = &aList;
}

}  // namespace talk
