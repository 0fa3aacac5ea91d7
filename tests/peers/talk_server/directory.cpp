// The users' directory (--directory): what a site's talk server knows of its
// own people without anybody seeding it.
//
// At start every user of the organisation chart (--org-chart: the entries
// with "nt" 1 and a talk id) and every --user gets a profile in the profile
// table "pa": {"ftalkid","ftype":0,"fstate","fprofile":{"pname","pnicname",
// "ppicurl","ptnail","ppicver","pver","userid","telno","poffice":{"tel",
// "ext"}}}, named as in the chart (a --user outside it by its user id), with
// a picture of its own at "/directory/picture?id=<talk id>" (a PNG drawn
// here: a silhouette on a colour taken from the talk id). Every user starts
// offline.
//
// Then the table follows what the users do, and every change goes to all
// open notification channels as {"notitype":"pa","synctype":n} (2 for a
// state, 1 for a profile), so the other users' clients fetch it:
//   - a user's first notification channel opening makes the device online,
//     its last one closing offline;
//   - a presence report ("/talkex/publishprofile" "sta") sets the presence;
//   - a profile update ("pru") replaces the profile; a picture address it
//     leaves empty keeps the directory's picture.
// A state is kept as the client reads it: the presence shifted left by one,
// bit 0 the device state.
// Printed lines: "DIRECTORY <count>", "DIRSTATE <talkid> <state>",
// "DIRPROFILE <talkid> <pver>".
#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "tests/peers/talk_server/endpoints.h"

namespace talkserver {

namespace {

namespace http = boost::beast::http;

struct TDirEntry {
  TJson profile;     // the "fprofile" object
  int presence = 0;  // TUserStateType: 0 on line
  int channels = 0;  // open notification channels
  int State() const { return presence * 2 + (channels > 0 ? 1 : 0); }
};

struct TDirectory {
  std::map<std::string, TDirEntry> users;  // by talk id
};

std::string DirText(const TJson& aJson, const char* aKey) {
  auto it = aJson.find(aKey);
  return it != aJson.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- A PNG picture drawn here (stored deflate blocks: no compressor needed)

uint32_t DirCrc(const std::string& aBytes, size_t aFrom) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = aFrom; i < aBytes.size(); ++i)
    c = table[(c ^ static_cast<unsigned char>(aBytes[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void DirPut32(std::string& aOut, uint32_t aValue) {
  for (int shift = 24; shift >= 0; shift -= 8) aOut += static_cast<char>((aValue >> shift) & 0xFF);
}

void DirChunk(std::string& aOut, const char* aType, const std::string& aData) {
  DirPut32(aOut, static_cast<uint32_t>(aData.size()));
  const size_t from = aOut.size();
  aOut += aType;
  aOut += aData;
  DirPut32(aOut, DirCrc(aOut, from));
}

// A 96-pixel square: a head and shoulders in a light tint on a colour made
// from the talk id, so that each user's picture differs.
std::string DirPicture(const std::string& aTalkId) {
  constexpr int kSide = 96;
  uint32_t h = 2166136261u;
  for (unsigned char c : aTalkId) h = (h ^ c) * 16777619u;
  const unsigned char bg[3] = {static_cast<unsigned char>(60 + h % 140),
                               static_cast<unsigned char>(60 + (h >> 8) % 140),
                               static_cast<unsigned char>(60 + (h >> 16) % 140)};
  std::string raw;
  for (int y = 0; y < kSide; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < kSide; ++x) {
      const int hx = x - 48, hy = y - 38, sx = x - 48, sy = y - 100;
      const bool figure = hx * hx + hy * hy <= 18 * 18 || sx * sx + sy * sy <= 40 * 40;
      for (unsigned char c : bg) raw += static_cast<char>(figure ? 235 : c);
    }
  }
  std::string z = "\x78\x01";
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t off = 0; off < raw.size(); off += 65535) {
    const size_t len = std::min<size_t>(65535, raw.size() - off);
    z += static_cast<char>(off + len >= raw.size() ? 1 : 0);
    z += static_cast<char>(len & 0xFF);
    z += static_cast<char>(len >> 8);
    z += static_cast<char>(~len & 0xFF);
    z += static_cast<char>((~len >> 8) & 0xFF);
    z += raw.substr(off, len);
  }
  DirPut32(z, (b << 16) | a);
  std::string ihdr;
  DirPut32(ihdr, kSide);
  DirPut32(ihdr, kSide);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  DirChunk(png, "IHDR", ihdr);
  DirChunk(png, "IDAT", z);
  DirChunk(png, "IEND", "");
  return png;
}

TJson DirLoadChart(const std::string& aFile) {
  if (aFile.empty()) return TJson::object();
  std::ifstream in(aFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  TJson chart = TJson::parse(text.str(), nullptr, false);
  if (!chart.is_object()) throw std::runtime_error("--org-chart: not a JSON object");
  return chart;
}

TJson DirProfileEntry(const std::string& aTalkId, const TDirEntry& aEntry) {
  return TJson{
      {"ftalkid", aTalkId}, {"ftype", 0}, {"fstate", aEntry.State()}, {"fprofile", aEntry.profile}};
}

}  // namespace

void RegisterDirectory(peers::THttpServer& aServer, TState& aState) {
  if (!aState.directory || !aState.putProfile || !aState.putState) return;
  static const auto dir = std::make_unique<TDirectory>();
  const std::string base = "http://" + aState.address + ":" + std::to_string(aState.port);
  const auto add = [&](const std::string& aTalkId, const std::string& aUserId,
                       const std::string& aName, const std::string& aTel,
                       const std::string& aOfficeTel, const std::string& aExt) {
    if (aTalkId.empty() || dir->users.count(aTalkId)) return;
    const std::string pic = base + "/directory/picture?id=" + aTalkId;
    TDirEntry& e = dir->users[aTalkId];
    e.profile = TJson{{"pname", aName.empty() ? aUserId : aName},
                      {"pnicname", ""},
                      {"ppicurl", pic},
                      {"ptnail", pic},
                      {"ppicver", 1},
                      {"pver", 1},
                      {"userid", aUserId},
                      {"telno", aTel},
                      {"poffice", {{"tel", aOfficeTel}, {"ext", aExt}}}};
  };
  const TJson chart = DirLoadChart(aState.orgChartFile);
  if (auto list = chart.find("oclist"); list != chart.end() && list->is_array())
    for (const TJson& n : *list)
      if (n.is_object() && n.value("nt", 0) == 1)
        add(DirText(n, "talkid"), DirText(n, "userid"), DirText(n, "nn"), DirText(n, "mob"),
            DirText(n, "tel"), DirText(n, "ext"));
  for (const TUser& u : aState.users) add(u.talkid, u.userid, "", "", "", "");
  for (const auto& [id, e] : dir->users) {
    aState.putProfile(DirProfileEntry(id, e));
    aState.putState(id, e.State());
  }
  peers::Print("DIRECTORY " + std::to_string(dir->users.size()));

  const auto stateChanged = [&aState](const std::string& aTalkId, const TDirEntry& aEntry) {
    aState.putState(aTalkId, aEntry.State());
    peers::Print("DIRSTATE " + aTalkId + " " + std::to_string(aEntry.State()));
    if (aState.notify) aState.notify("*", TJson{{"notitype", "pa"}, {"synctype", 2}});
  };
  aState.channelChanged = [stateChanged](const std::string& aTalkId, bool aOpened) {
    auto it = dir->users.find(aTalkId);
    if (it == dir->users.end()) return;
    TDirEntry& e = it->second;
    const int before = e.State();
    e.channels = std::max(0, e.channels + (aOpened ? 1 : -1));
    if (e.State() != before) stateChanged(aTalkId, e);
  };
  aState.presenceReported = [stateChanged](const std::string& aTalkId, int aPresence) {
    auto it = dir->users.find(aTalkId);
    if (it == dir->users.end() || aPresence < 0) return;
    TDirEntry& e = it->second;
    if (e.presence == aPresence) return;
    e.presence = aPresence;
    stateChanged(aTalkId, e);
  };
  aState.profileReported = [&aState](const std::string& aTalkId, const TJson& aProfile) {
    auto it = dir->users.find(aTalkId);
    if (it == dir->users.end()) return;
    TDirEntry& e = it->second;
    TJson updated = aProfile;
    for (const char* key : {"ppicurl", "ptnail"})
      if (DirText(updated, key).empty()) updated[key] = e.profile[key];
    e.profile = std::move(updated);
    aState.putProfile(DirProfileEntry(aTalkId, e));
    peers::Print("DIRPROFILE " + aTalkId + " " + e.profile.value("pver", TJson(0)).dump());
    if (aState.notify) aState.notify("*", TJson{{"notitype", "pa"}, {"synctype", 1}});
  };
  aServer.Route("/directory/picture",
                [](const peers::THttpRequest& aReq, peers::THttpResponse& aRes) {
                  const std::string target(aReq.target());
                  const size_t at = target.find("id=");
                  std::string id = at == std::string::npos ? "" : target.substr(at + 3);
                  id = id.substr(0, id.find('&'));
                  if (aReq.method() != http::verb::get || !dir->users.count(id)) {
                    aRes.result(http::status::not_found);
                    aRes.body() = "not found";
                    return;
                  }
                  aRes.set(http::field::content_type, "image/png");
                  aRes.body() = DirPicture(id);
                });
}

}  // namespace talkserver
