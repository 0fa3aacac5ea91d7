// Values of our own choosing that every client (and the loopback peers) must
// share. The original leaves them to the implementer; changing one breaks
// compatibility with every installation that uses the old value, so each entry
// says what must match it.
//
// Keys and salts that an installation may need to replace are also readable
// through the deployment settings (foundation/deploy_settings.h), with the
// value here as the default.
#pragma once

namespace vorel::constants {

// (Entries are added by the units that need them.)

}  // namespace vorel::constants
