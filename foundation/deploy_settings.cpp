/*
 * Looks up text settings by section and key in an INI file, falling back to the caller's default.
 * The file is parsed into one process-wide map at the first lookup and kept until a reload
 * replaces the whole map. One mutex guards that map, and lookups return copies.
 */
#include "foundation/deploy_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

namespace vorel {
namespace {

struct Store {
  std::mutex lock;
  std::optional<std::map<std::string, std::string, std::less<>>> values;  // "section\nkey"
};

Store& TheStore() {
  static Store s;
  return s;
}

std::string DefaultPath() {
  if (const char* env = std::getenv("VOREL_DEPLOY_SETTINGS"); env && *env) return env;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "deploy.ini";
  std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1) + "deploy.ini";
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::map<std::string, std::string, std::less<>> Load(const std::string& path) {
  std::map<std::string, std::string, std::less<>> out;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // getline strips newlines, so the separator cannot occur in either part and two different
    // pairs cannot collide. Only the first '=' splits: "a = b=c" stores "b=c".
    out[section + "\n" + Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return out;
}

}  // namespace

std::string DeploySetting(std::string_view section, std::string_view key, std::string_view def) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  // A file that cannot be opened loads as an empty map, which still counts as loaded, so it is not
  // tried again before a reload.
  if (!s.values) s.values = Load(DefaultPath());
  std::string k(section);
  k += '\n';
  k += key;
  const auto it = s.values->find(k);
  return it == s.values->end() ? std::string(def) : it->second;
}

void ReloadDeploySettings(const std::string& path) {
  Store& s = TheStore();
  // Parsing happens before the lock is taken, so lookups do not wait for this read.
  auto values = Load(path.empty() ? DefaultPath() : path);
  std::lock_guard<std::mutex> g(s.lock);
  s.values = std::move(values);
}

}  // namespace vorel
