// The emoticon list: downloaded from the talk host once when the room
// registry is made, kept as a dictionary of emoticons with their local files
// (the emoticon folder is a cache across sessions: a picture is fetched only
// when its file is missing) and 60-pixel inline thumbnails that the chat
// page shows. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace talk {

struct TChatRoomEnv;

class TEmoticon {
 public:
  std::string LocalFilePath;
  std::string WebUrl;
  std::string Desc;
  std::string Name;
  std::string JsonString;    // the list entry as JSON text
  std::string Base64Inline;  // a 60-pixel thumbnail, Base64 PNG
};

struct TEmoticonConsts {
  int Port = 7088;         // the talk host's resource port
  int ThumbnailSize = 60;  // pixels of the inline thumbnail
};

// A dir or name of the list: a plain file name (not empty, not "." or "..",
// no separator, no control character).
bool IsPlainEmoticonName(const std::string& aName);

class TEmoticonList {
 public:
  // aEmoticonDir: the emoticon folder, ending with "/".
  TEmoticonList(std::string aTalkHost, std::string aEmoticonDir, TEmoticonConsts aConsts = {});

  // GETs the list, saves it as "EmoticonList.json", fetches the missing
  // pictures and fills the dictionary. An empty answer leaves the dictionary
  // and the list file as they are; an entry without "dir", "name" and
  // "desc", or with a dir or name that is not a plain file name, is skipped;
  // a failed picture download ends the walk with a log line and keeps the
  // entries made so far. Throws for a failed list request.
  void doEmoticonSync();
  // The inline thumbnail under "dir" + "name", or empty.
  std::string getEmoticonBase64(const std::string& aKey) const;
  const std::map<std::string, std::unique_ptr<TEmoticon>>& FEmoticonList() const { return FList; }

 private:
  std::string BaseUrl() const;
  std::string FTalkHost;
  std::string FEmoticonDir;
  TEmoticonConsts FConsts;
  std::map<std::string, std::unique_ptr<TEmoticon>> FList;
};

// Fills the registry's emoticon sync hook with aList's sync and its list
// with aList (aList must outlive the registry).
void BindEmoticonSync(TChatRoomEnv& aEnv, TEmoticonList& aList);

}  // namespace talk
