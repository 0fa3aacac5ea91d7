// The emoticon list and its pictures: "/res/icon?cmd=list" answers a JSON
// array with one entry ("dir", "name", "desc") per picture in the emoticon
// folder's subfolders; "/res/icon?cmd=item&dir=..&name=.." answers the
// picture's bytes. A dir or name that is not a plain file name is refused
// with 404. Printed lines: "EMOTICON LIST n", "EMOTICON ITEM dir/name 200"
// or "... 404".
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/peers/talk_server/endpoints.h"

namespace talkserver {

namespace {

namespace http = boost::beast::http;

// Gives the digit's value 0 to 15 for either letter case, or -1 for another character, which
// EmoDecode uses to tell a real escape from a stray '%'.
int EmoHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes percent-encoding in one pass: "%2F" becomes 2 * 16 + 15 = 47, the '/' character.
std::string EmoDecode(const std::string& aText) {
  std::string out;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    // Needs two hex digits after the '%'. A cut-off or malformed escape such as "%4" or "%zz"
    // falls to the else branch and stays in the text as it is.
    if (aText[i] == '%' && i + 2 < aText.size() && EmoHex(aText[i + 1]) >= 0 &&
        EmoHex(aText[i + 2]) >= 0) {
      out += static_cast<char>(EmoHex(aText[i + 1]) * 16 + EmoHex(aText[i + 2]));
      i += 2;
    } else {
      out += aText[i] == '+' ? ' ' : aText[i];
    }
  }
  return out;
}

// Splits at '&' and '=' before decoding, so an encoded "%26" or "%3D" stays part of its key or
// value. A key without '=' maps to an empty string, and when a key is repeated the last value
// wins.
std::map<std::string, std::string> EmoQuery(const peers::THttpRequest& aReq) {
  std::map<std::string, std::string> out;
  const std::string target(aReq.target());
  const std::size_t q = target.find('?');
  if (q == std::string::npos) return out;
  std::stringstream ss(target.substr(q + 1));
  std::string pair;
  while (std::getline(ss, pair, '&')) {
    const std::size_t eq = pair.find('=');
    out[EmoDecode(pair.substr(0, eq))] =
        eq == std::string::npos ? "" : EmoDecode(pair.substr(eq + 1));
  }
  return out;
}

// Must be given the decoded name, since an encoded "%2F" would pass as plain characters. With no
// separators and no "..", the joined path stays one level below its folder.
bool EmoPlainName(const std::string& aName) {
  if (aName.empty() || aName == "." || aName == "..") return false;
  return std::none_of(aName.begin(), aName.end(), [](char c) {
    // The cast keeps UTF-8 names usable: where char is signed, bytes from 0x80 up would be
    // negative and count as control characters.
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

void EmoList(const std::string& aFolder, peers::THttpResponse& aRes) {
  nlohmann::json list = nlohmann::json::array();
  // With an error code the iterator's constructor doesn't throw; a folder that can't be opened
  // yields no entries, so the answer is then an empty array.
  std::error_code ec;
  std::vector<std::filesystem::path> dirs;
  for (const auto& d : std::filesystem::directory_iterator(aFolder, ec))
    if (d.is_directory()) dirs.push_back(d.path());
  // Directory iteration has no specified order; sorting folders here and files below keeps the
  // list the same from one request to the next.
  std::sort(dirs.begin(), dirs.end());
  for (const auto& dir : dirs) {
    std::vector<std::filesystem::path> files;
    for (const auto& f : std::filesystem::directory_iterator(dir, ec))
      if (f.is_regular_file()) files.push_back(f.path());
    std::sort(files.begin(), files.end());
    // "desc" is the name without its extension: "smile.png" gives "smile".
    for (const auto& f : files)
      list.push_back({{"dir", dir.filename().string()},
                      {"name", f.filename().string()},
                      {"desc", f.stem().string()}});
  }
  aRes.set(http::field::content_type, "application/json");
  aRes.body() = list.dump();
  peers::Print("EMOTICON LIST " + std::to_string(list.size()));
}

void EmoItem(const std::string& aFolder, const std::string& aDir, const std::string& aName,
             peers::THttpResponse& aRes) {
  std::ifstream in;
  // A refused name leaves the stream closed, so it gets the same 404 as a picture that doesn't
  // exist.
  if (EmoPlainName(aDir) && EmoPlainName(aName))
    in.open(aFolder + "/" + aDir + "/" + aName, std::ios::binary);
  if (!in.is_open() || !in) {
    aRes.result(http::status::not_found);
    aRes.body() = "not found";
    peers::Print("EMOTICON ITEM " + aDir + "/" + aName + " 404");
    return;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  aRes.set(http::field::content_type, "image/png");
  aRes.body() = bytes.str();
  peers::Print("EMOTICON ITEM " + aDir + "/" + aName + " 200");
}

}  // namespace

// The handler holds its own copy of aFolder, so the caller's string need not outlive this call.
void RegisterEmoticons(peers::THttpServer& aServer, const std::string& aFolder) {
  aServer.Route("/res/icon",
                [aFolder](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  const auto query = EmoQuery(aReq);
                  const auto cmd = query.find("cmd");
                  // The missing "cmd" is caught here, before the later branches dereference the
                  // iterator.
                  if (aReq.method() != http::verb::get || cmd == query.end() || aFolder.empty()) {
                    aRes.result(http::status::not_found);
                    aRes.body() = "not found";
                  } else if (cmd->second == "list") {
                    EmoList(aFolder, aRes);
                  } else if (cmd->second == "item") {
                    auto dir = query.find("dir");
                    auto name = query.find("name");
                    // A missing "dir" or "name" is passed as an empty string, which EmoPlainName
                    // refuses, so the request ends in 404.
                    EmoItem(aFolder, dir == query.end() ? "" : dir->second,
                            name == query.end() ? "" : name->second, aRes);
                  } else {
                    aRes.result(http::status::bad_request);
                    aRes.body() = "bad cmd";
                  }
                });
}

}  // namespace talkserver
