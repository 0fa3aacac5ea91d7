/*
 * Answers settings lookups from one in-memory INI image shared by the whole process, loaded on the
 * first lookup unless a reload came earlier. Lookups read it, and a reload swaps it, under the
 * same mutex.
 */
#include "foundation/system/deploy_settings.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "foundation/system/install_paths.h"
#include "foundation/text/ini_file.h"

namespace vorel {
namespace {

struct Store {
  std::mutex lock;
  std::unique_ptr<TMemIniFile> values;  // read only; UTF-8, as we write it
};

Store& TheStore() {
  static Store s;
  return s;
}

std::string DefaultPath() {
  // A variable set to empty text counts as unset.
  if (const char* env = std::getenv("VOREL_DEPLOY_SETTINGS"); env && *env) return env;
  return ProgramFilePath(TProgramFileKind::pfkSettings, "deploy.ini");
}

std::unique_ptr<TMemIniFile> Load(const std::string& path) {
  return std::make_unique<TMemIniFile>(path, 0644, TIniEncoding::ieUtf8);
}

}  // namespace

std::string DeploySetting(std::string_view section, std::string_view key, std::string_view def) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.values) s.values = Load(DefaultPath());
  return s.values->ReadString(section, key, def);
}

void ReloadDeploySettings(const std::string& path) {
  Store& s = TheStore();
  // Loaded before the lock is taken, so lookups on other threads wait only for the pointer swap.
  auto values = Load(path.empty() ? DefaultPath() : path);
  std::lock_guard<std::mutex> g(s.lock);
  s.values = std::move(values);
}

}  // namespace vorel
