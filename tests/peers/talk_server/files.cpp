// The file-access requests and the file server they name.
//
// "/talkex/requpauth", "/talkex/reqdnauth" and "/talkex/requpproftnail" take
// the talk API's envelope with the body {"stid","ver":2} and grant one
// transfer: an access id, an access key and an access session key (16
// characters), with the upload address ("upurl") and, for thumbnails, a CDN
// API key. The file server on the same address:
//   POST /fileserver/upload      headers Filetype, FileID and Filename (each
//                                encrypted under the access session key),
//                                AuthID, AuthKey; the body is stored exactly
//                                as received; the reply, encrypted under the
//                                access session key, is {"result":0,"fileurl"}
//   GET  /fileserver/download?id=T[&cut=1][&noname=1]
//                                headers FileID, AuthID, AuthKey of a download
//                                grant; the stored body, with "Filename" (the
//                                uploaded name, encrypted under this grant's
//                                session key, percent-encoded). cut=1 sends
//                                half the body and closes; noname=1 leaves
//                                "Filename" out.
//   POST /fileserver/thumbnail?ctype=3   header ApiKey; plain picture bytes;
//                                reply {"result":0,"url"} in plain JSON
//   PUT  /fileserver/thumb?id=T  header ApiKey: replaces that thumbnail
//   GET  /fileserver/thumb?id=T  the thumbnail bytes
// With --data the files and the index of them are kept: the bodies in
// "<data>/files", the index in the site's state file (site_state.h); else
// they go with the server's temporary folder when it ends.
// Printed lines: FILEAUTH <path> <talkid>, FILE STORED <msgid> <size>
// <filetype> <stored file>, FILE SERVED <msgid>, FILE REFUSED <why>, THUMB STORED <id>
// <size>, THUMB REPLACED <id> <size>.
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "tests/peers/common/ossl.h"
#include "tests/peers/talk_server/endpoints.h"
#include "tests/peers/talk_server/envelope.h"

namespace talkserver {

namespace {

namespace http = boost::beast::http;

struct TFileGrant {
  std::string kind;  // "up", "dn" or "thumb"
  std::string talkid, sesskey, authkey, apikey;
};

struct TStoredFile {
  std::string path, msgid, name;  // name: percent-encoded, as uploaded
  long long size = 0;
  int filetype = 0;
};

// The file server's state; it lives until the server ends, and its
// temporary folder with it (a kept folder, aKeptDir, stays).
struct TFileServer {
  explicit TFileServer(const std::string& aKeptDir) {
    std::error_code ec;
    if (!aKeptDir.empty()) {
      std::filesystem::create_directories(aKeptDir, ec);
      if (!ec && std::filesystem::is_directory(aKeptDir, ec)) {
        ::chmod(aKeptDir.c_str(), 0700);
        dir = aKeptDir;
        kept = true;
        return;
      }
      peers::Print("FILES NOT KEPT cannot make " + aKeptDir);
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorel-files-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
  }
  ~TFileServer() {
    std::error_code ec;
    if (!kept) std::filesystem::remove_all(dir, ec);
  }
  bool kept = false;
  std::string dir;
  std::string base;                           // "http://address:port"
  std::map<std::string, TFileGrant> grants;   // by access id
  std::map<std::string, TStoredFile> files;   // by token
  std::map<std::string, std::string> thumbs;  // token -> path
  std::map<std::string, int> thumbVersions;
  unsigned long long next = 0;
};

std::string FsQuery(const std::string& aTarget, const std::string& aKey) {
  const size_t q = aTarget.find('?');
  if (q == std::string::npos) return {};
  std::string rest = aTarget.substr(q + 1);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t amp = rest.find('&', pos);
    if (amp == std::string::npos) amp = rest.size();
    const std::string pair = rest.substr(pos, amp - pos);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == aKey) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    pos = amp + 1;
  }
  return {};
}

std::string FsPctEncode(const std::string& aText) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : aText) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string FsHeader(const peers::THttpRequest& aReq, const char* aName) {
  auto it = aReq.find(aName);
  return it == aReq.end() ? std::string() : std::string(it->value());
}

// The grant named by AuthID, when it is of aKind and AuthKey matches; it is
// used up.
std::optional<TFileGrant> FsTakeGrant(TFileServer& aFs, const peers::THttpRequest& aReq,
                                      const std::string& aKind) {
  auto it = aFs.grants.find(FsHeader(aReq, "AuthID"));
  if (it == aFs.grants.end() || it->second.kind != aKind ||
      it->second.authkey != FsHeader(aReq, "AuthKey"))
    return std::nullopt;
  TFileGrant g = it->second;
  aFs.grants.erase(it);
  return g;
}

std::optional<TFileGrant> FsTakeThumbGrant(TFileServer& aFs, const peers::THttpRequest& aReq) {
  const std::string key = FsHeader(aReq, "ApiKey");
  for (auto it = aFs.grants.begin(); it != aFs.grants.end(); ++it) {
    if (it->second.kind == "thumb" && !key.empty() && it->second.apikey == key) {
      TFileGrant g = it->second;
      aFs.grants.erase(it);
      return g;
    }
  }
  return std::nullopt;
}

void FsRefuse(peers::TFileReply& aReply, http::status aStatus, const std::string& aWhy) {
  aReply.Res.result(aStatus);
  peers::Print("FILE REFUSED " + aWhy);
}

void FsKeepBody(const std::string& aSpool, const std::string& aPath) {
  std::filesystem::rename(aSpool, aPath);
}

// The index in the state file's form: {"next", "files": [{"token", "msgid",
// "name", "size", "filetype"}], "thumbs": [{"token", "version"}]}; the
// bodies are the folder's files named by their tokens.
TJson FsSave(const TFileServer& aFs) {
  TJson files = TJson::array(), thumbs = TJson::array();
  for (const auto& [token, file] : aFs.files)
    files.push_back({{"token", token},
                     {"msgid", file.msgid},
                     {"name", file.name},
                     {"size", file.size},
                     {"filetype", file.filetype}});
  for (const auto& [token, path] : aFs.thumbs) {
    const auto v = aFs.thumbVersions.find(token);
    thumbs.push_back({{"token", token}, {"version", v == aFs.thumbVersions.end() ? 1 : v->second}});
  }
  return {{"next", aFs.next}, {"files", std::move(files)}, {"thumbs", std::move(thumbs)}};
}

// Checks the index (a token is letters and digits only: it names a file in
// the folder) and, with aApply, takes it; throws on another form. A body
// that is no longer in the folder leaves its entry out.
void FsLoad(TFileServer& aFs, const TJson& aIndex, bool aApply) {
  const auto token = [](const TJson& aEntry) {
    const std::string t = aEntry.at("token").get<std::string>();
    if (t.empty() || t.size() > 64) throw std::runtime_error("file token");
    for (unsigned char c : t)
      if (!std::isalnum(c)) throw std::runtime_error("file token");
    return t;
  };
  const auto next = aIndex.at("next").get<unsigned long long>();
  std::map<std::string, TStoredFile> files;
  std::map<std::string, std::string> thumbs;
  std::map<std::string, int> versions;
  for (const TJson& e : aIndex.at("files")) {
    TStoredFile file;
    const std::string t = token(e);
    file.path = aFs.dir + "/" + t;
    file.msgid = e.at("msgid").get<std::string>();
    file.name = e.at("name").get<std::string>();
    file.size = e.at("size").get<long long>();
    file.filetype = e.at("filetype").get<int>();
    if (std::filesystem::is_regular_file(file.path)) files[t] = std::move(file);
  }
  for (const TJson& e : aIndex.at("thumbs")) {
    const std::string t = token(e);
    const int version = e.at("version").get<int>();
    if (!std::filesystem::is_regular_file(aFs.dir + "/" + t)) continue;
    thumbs[t] = aFs.dir + "/" + t;
    versions[t] = version;
  }
  if (!aApply) return;
  aFs.next = next;
  aFs.files = std::move(files);
  aFs.thumbs = std::move(thumbs);
  aFs.thumbVersions = std::move(versions);
}

}  // namespace

void RegisterFiles(peers::THttpServer& aServer, TState& aState) {
  static const auto fs = std::make_unique<TFileServer>(
      aState.dataDir.empty() ? std::string() : aState.dataDir + "/files");
  aServer.SetSpoolDir(fs->dir);
  TFileServer& f = *fs;
  aState.saveFiles = [&f] { return FsSave(f); };
  aState.loadFiles = [&f](const TJson& aIndex, bool aApply) { FsLoad(f, aIndex, aApply); };

  aState.storeFile = [&aState, &f](const std::string& aMsgId, const std::string& aName,
                                   const std::string& aBody) {
    if (f.base.empty()) f.base = "http://" + aState.address + ":" + std::to_string(aState.port);
    const std::string token = "F" + std::to_string(++f.next) + RandomText(8);
    TStoredFile file;
    file.path = f.dir + "/" + token;
    file.msgid = aMsgId;
    file.name = aName;
    std::ofstream(file.path, std::ios::binary) << aBody;
    file.size = static_cast<long long>(aBody.size());
    f.files[token] = file;
    aState.Changed();
    return f.base + "/fileserver/download?id=" + token;
  };

  const auto access = [&aServer, &aState, &f](const std::string& aPath, const std::string& aKind) {
    aServer.Route(aPath, [&aState, &f, aPath, aKind](const peers::THttpRequest& aReq,
                                                     peers::THttpResponse& aRes) {
      auto env = OpenEnvelope(aState, aReq, aRes);
      if (!env) return;
      const TSession& sess = *env->session;
      const TJson& b = env->body;
      if (!b.is_object() || b.value("stid", "") != sess.stid || b.value("ver", 0) != 2) {
        peers::Print("REJECT " + aPath + " " + b.dump());
        return SealReply(sess, TJson{{"result", 5}}, aRes);
      }
      if (f.base.empty()) f.base = "http://" + aState.address + ":" + std::to_string(aState.port);
      TFileGrant g;
      g.kind = aKind;
      g.talkid = sess.talkid;
      g.sesskey = RandomText(16);
      g.authkey = RandomText(24);
      const std::string authid = "A" + RandomText(12);
      TJson reply = {
          {"result", 0},
          {"upurl", f.base + (aKind == "thumb" ? "/fileserver/thumbnail" : "/fileserver/upload")},
          {"authid", authid},
          {"authsesskey", g.sesskey},
          {"authkey", g.authkey}};
      if (aKind == "thumb") {
        g.apikey = "cdn-" + RandomText(16);
        reply["cdnapikey"] = g.apikey;
      }
      f.grants[authid] = g;
      peers::Print("FILEAUTH " + aPath + " " + sess.talkid);
      SealReply(sess, reply, aRes);
    });
  };
  access("/talkex/requpauth", "up");
  access("/talkex/reqdnauth", "dn");
  access("/talkex/requpproftnail", "thumb");

  aServer.RouteFile("/fileserver/upload", [&aState, &f](const peers::THttpRequest& aReq,
                                                        const std::string& aBody,
                                                        peers::TFileReply& aRep) {
    if (aReq.method() != http::verb::post)
      return FsRefuse(aRep, http::status::bad_request, "method");
    auto g = FsTakeGrant(f, aReq, "up");
    if (!g) return FsRefuse(aRep, http::status::forbidden, "upload grant");
    TStoredFile file;
    try {
      file.msgid = peers::ossl::DecryptUrl(g->sesskey, FsHeader(aReq, "FileID"));
      file.name = peers::ossl::DecryptUrl(g->sesskey, FsHeader(aReq, "Filename"));
      file.filetype = std::stoi(FsHeader(aReq, "Filetype"));
    } catch (const std::exception&) {
      return FsRefuse(aRep, http::status::bad_request, "upload headers");
    }
    const std::string token = "F" + std::to_string(++f.next) + RandomText(8);
    file.path = f.dir + "/" + token;
    FsKeepBody(aBody, file.path);
    file.size = static_cast<long long>(std::filesystem::file_size(file.path));
    peers::Print("FILE STORED " + file.msgid + " " + std::to_string(file.size) + " " +
                 std::to_string(file.filetype) + " " + file.path);
    f.files[token] = file;
    aState.Changed();
    const TJson reply = {{"result", 0}, {"fileurl", f.base + "/fileserver/download?id=" + token}};
    aRep.Res.body() = peers::ossl::EncryptIvFront(g->sesskey, reply.dump());
  });

  aServer.RouteFile("/fileserver/download", [&f](const peers::THttpRequest& aReq,
                                                 const std::string&, peers::TFileReply& aRep) {
    const std::string target(aReq.target());
    auto file = f.files.find(FsQuery(target, "id"));
    auto g = FsTakeGrant(f, aReq, "dn");
    if (!g) return FsRefuse(aRep, http::status::forbidden, "download grant");
    if (file == f.files.end()) return FsRefuse(aRep, http::status::not_found, "no such file");
    std::string msgid;
    try {
      msgid = peers::ossl::DecryptUrl(g->sesskey, FsHeader(aReq, "FileID"));
    } catch (const std::exception&) {
    }
    if (msgid != file->second.msgid) return FsRefuse(aRep, http::status::forbidden, "file id");
    if (FsQuery(target, "noname") != "1")
      aRep.Res.set("Filename", FsPctEncode(peers::ossl::EncryptUrl(g->sesskey, file->second.name)));
    aRep.Res.set(http::field::content_type, "application/octet-stream");
    aRep.File = file->second.path;
    if (FsQuery(target, "cut") == "1") aRep.CutAfter = file->second.size / 2;
    peers::Print("FILE SERVED " + msgid);
  });

  aServer.RouteFile("/fileserver/thumbnail", [&aState, &f](const peers::THttpRequest& aReq,
                                                           const std::string& aBody,
                                                           peers::TFileReply& aRep) {
    if (aReq.method() != http::verb::post || FsQuery(std::string(aReq.target()), "ctype") != "3")
      return FsRefuse(aRep, http::status::bad_request, "thumbnail request");
    if (!FsTakeThumbGrant(f, aReq)) return FsRefuse(aRep, http::status::forbidden, "api key");
    const std::string token = "P" + std::to_string(++f.next) + RandomText(8);
    const std::string path = f.dir + "/" + token;
    FsKeepBody(aBody, path);
    f.thumbs[token] = path;
    f.thumbVersions[token] = 1;
    aState.Changed();
    peers::Print("THUMB STORED " + token + " " + std::to_string(std::filesystem::file_size(path)));
    aRep.Res.set(http::field::content_type, "application/json");
    aRep.Res.body() =
        TJson{{"result", 0}, {"url", f.base + "/fileserver/thumb?id=" + token}}.dump();
  });

  aServer.RouteFile("/fileserver/thumb", [&aState, &f](const peers::THttpRequest& aReq,
                                                       const std::string& aBody,
                                                       peers::TFileReply& aRep) {
    const std::string token = FsQuery(std::string(aReq.target()), "id");
    auto it = f.thumbs.find(token);
    if (it == f.thumbs.end()) return FsRefuse(aRep, http::status::not_found, "no such thumbnail");
    if (aReq.method() == http::verb::get) {
      aRep.File = it->second;
      aRep.Res.set(http::field::content_type, "image/png");
      return;
    }
    if (aReq.method() != http::verb::put)
      return FsRefuse(aRep, http::status::bad_request, "method");
    if (!FsTakeThumbGrant(f, aReq)) return FsRefuse(aRep, http::status::forbidden, "api key");
    FsKeepBody(aBody, it->second);
    const int version = ++f.thumbVersions[token];
    aState.Changed();
    peers::Print("THUMB REPLACED " + token + " " +
                 std::to_string(std::filesystem::file_size(it->second)));
    aRep.Res.set(http::field::content_type, "application/json");
    aRep.Res.body() =
        TJson{{"result", 0},
              {"url", f.base + "/fileserver/thumb?id=" + token + "&v=" + std::to_string(version)}}
            .dump();
  });
}

}  // namespace talkserver
