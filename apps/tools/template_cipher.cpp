// template_cipher: turns a plain chat page template into the encrypted file
// that ships beside the program ("talkv5.html.enc"), and back.
//
//   template_cipher encrypt <page.html> <talkv5.html.enc> [options]
//   template_cipher decrypt <talkv5.html.enc> <page.html> [options]
//
// Options:
//   --settings <deploy.ini>  deployment settings to read the template key
//                            text, IV and salt from ([template] key, iv, salt)
//   --key-text <text>        key text instead of the deployment's
//   --max-page-mib <n>       accept pages up to n MiB (default 64)
//
// The key text is never empty: an empty --key-text or an empty [template] key
// is an error (an empty key would silently mean the machine-bound key). A
// settings file named on the command line must exist and be a regular file.
//
// Exit status 0 on success, 1 on a bad command line, 2 when the work fails.
//
// The destination is written to a temporary file beside it. INT, TERM and HUP
// remove that file before they end the tool; after a kill -9 the next run for
// the same destination removes it (see TTemplateEncrypter).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/crypto/template_encrypter.h"
#include "foundation/system/deploy_settings.h"

namespace {

// A deployment settings file holds a handful of lines.
constexpr off_t kMaxSettingsBytes = 1 << 20;

int Usage() {
  std::fputs(
      "usage: template_cipher encrypt|decrypt <source> <destination>"
      " [--settings <deploy.ini>] [--key-text <text>] [--max-page-mib <n>]\n",
      stderr);
  return 1;
}

// Loads the settings named on the command line. The file is opened once,
// without blocking, and checked; the settings are then read through that
// same open file, so what was checked is what is read.
void LoadSettingsFile(const std::string& aPath) {
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    throw std::runtime_error("Cannot open settings file \"" + aPath + "\". " +
                             std::strerror(errno));
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0)
    problem = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    problem = "It is not a regular file.";
  else if (st.st_size > kMaxSettingsBytes)
    problem = "It is larger than " + std::to_string(kMaxSettingsBytes) + " bytes.";
  if (problem.empty()) vorel::ReloadDeploySettings("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (!problem.empty())
    throw std::runtime_error("Cannot read settings file \"" + aPath + "\". " + problem);
}

// The temporary file in progress, for the signal handler: set with the
// signals blocked, so the handler never sees half a path.
char gTempPath[PATH_MAX + 1];
volatile sig_atomic_t gHaveTemp = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTempAndEnd(int aSig) {
  if (gHaveTemp) ::unlink(gTempPath);
  // Then the signal ends the tool as it would have (it is delivered once
  // this handler returns).
  ::signal(aSig, SIG_DFL);
  ::raise(aSig);
}

void SetTempPath(const std::string& aPath) {
  sigset_t block, old;
  sigemptyset(&block);
  for (const int sig : kEndingSignals) sigaddset(&block, sig);
  ::sigprocmask(SIG_BLOCK, &block, &old);
  gHaveTemp = 0;
  if (!aPath.empty() && aPath.size() < sizeof gTempPath) {
    std::memcpy(gTempPath, aPath.c_str(), aPath.size() + 1);
    gHaveTemp = 1;
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void InstallSignalHandlers() {
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // as under nohup: stays ignored
    struct sigaction sa {};
    sa.sa_handler = RemoveTempAndEnd;
    sigemptyset(&sa.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&sa.sa_mask, other);
    ::sigaction(sig, &sa, nullptr);
  }
}

bool ParseMiB(const std::string& aText, std::uint64_t& aBytes) {
  if (aText.empty() || aText.size() > 6 ||
      aText.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const std::uint64_t mib = std::stoull(aText);
  if (mib == 0) return false;
  aBytes = mib << 20;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> positional;
  std::string settings, keyText;
  bool haveSettings = false, haveKeyText = false;
  vorel::TTemplateLimits limits;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--settings" && i + 1 < args.size()) {
      settings = args[++i];
      haveSettings = true;
    } else if (args[i] == "--key-text" && i + 1 < args.size()) {
      keyText = args[++i];
      haveKeyText = true;
    } else if (args[i] == "--max-page-mib" && i + 1 < args.size()) {
      if (!ParseMiB(args[++i], limits.MaxPageBytes)) return Usage();
    } else if (args[i].rfind("--", 0) == 0) {
      return Usage();
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 3 || (positional[0] != "encrypt" && positional[0] != "decrypt"))
    return Usage();
  InstallSignalHandlers();
  limits.OnTempFile = SetTempPath;
  try {
    if (haveSettings) {
      if (settings.empty()) throw std::runtime_error("The settings file name is empty.");
      LoadSettingsFile(settings);
    }
    if (haveKeyText) {
      if (keyText.empty()) throw std::runtime_error("The key text given with --key-text is empty.");
    } else {
      keyText = vorel::TTemplateEncrypter::TemplateKeyText();
      if (keyText.empty())
        throw std::runtime_error("The deployment settings give an empty template key text.");
    }
    if (positional[0] == "encrypt")
      vorel::TTemplateEncrypter::doEncryptFile(keyText, positional[1], positional[2], limits);
    else
      vorel::TTemplateEncrypter::doDecryptFile(keyText, positional[1], positional[2], limits);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "template_cipher: %s\n", e.what());
    return 2;
  }
  return 0;
}
