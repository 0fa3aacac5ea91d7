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
//
// Exit status 0 on success, 1 on a bad command line, 2 when the work fails.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "foundation/system/deploy_settings.h"
#include "foundation/crypto/template_encrypter.h"

namespace {

int Usage() {
  std::fputs(
      "usage: template_cipher encrypt|decrypt <source> <destination>"
      " [--settings <deploy.ini>] [--key-text <text>]\n",
      stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> positional;
  std::string settings, keyText;
  bool haveKeyText = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--settings" && i + 1 < args.size()) {
      settings = args[++i];
    } else if (args[i] == "--key-text" && i + 1 < args.size()) {
      keyText = args[++i];
      haveKeyText = true;
    } else if (args[i].rfind("--", 0) == 0) {
      return Usage();
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 3 || (positional[0] != "encrypt" && positional[0] != "decrypt"))
    return Usage();
  try {
    if (!settings.empty()) vorel::ReloadDeploySettings(settings);
    if (!haveKeyText) keyText = vorel::TTemplateEncrypter::TemplateKeyText();
    if (positional[0] == "encrypt")
      vorel::TTemplateEncrypter::doEncryptFile(keyText, positional[1], positional[2]);
    else
      vorel::TTemplateEncrypter::doDecryptFile(keyText, positional[1], positional[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "template_cipher: %s\n", e.what());
    return 2;
  }
  return 0;
}
