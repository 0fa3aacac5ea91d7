// Command lines as launchers and users pass them: both parsers, the start
// mode and the engine option, and the e-mail syntax check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/app/cmd_param_parser.h"
#include "foundation/app/proj_def.h"
#include "foundation/app/start_up.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vorel::TCmdParamParser plain(text);
  vorel::TWebCmdParamParser web(text);
  for (const auto* p : {static_cast<const vorel::TCmdParamParser*>(&plain),
                        static_cast<const vorel::TCmdParamParser*>(&web)}) {
    for (const auto& param : p->Params()) {
      const std::string name = param.substr(0, param.find(':'));
      (void)p->OptionValues(name);
      (void)p->OptionExists(name);
    }
  }
  (void)vorel::whatAppStartMode(text);
  (void)vorel::ValidEmail(text);
  return 0;
}
