// Deployment settings: keys, salts and addresses that an installation may set
// but that must not be built in. They live in an INI file separate from the
// user's "option.ini":
//   $VOREL_DEPLOY_SETTINGS when set, else "deploy.ini" beside the executable,
//   else the installed one (/etc/voreltalk/deploy.ini for a package; see
//   foundation/system/install_paths.h).
// A missing file or key gives the caller's default (the compiled value from
// foundation/system/constants.h), so a plain installation behaves as compiled.
#pragma once

#include <string>
#include <string_view>

namespace vorel {

std::string DeploySetting(std::string_view section, std::string_view key, std::string_view def);

// Reads the settings again from `path` ("" for the default place): the
// template tool reads the settings file named on its command line so.
void ReloadDeploySettings(const std::string& path = "");

}  // namespace vorel
