// The settings request, over a service and a context given to it.
#pragma once

#include "base/context.h"

namespace zorn {

class zornFs;

// What the settings request came to.
enum class SettingsAnswer {
  kStored,      // new settings were stored
  kFailed,      // no answer, or one that could not be read: the stored settings stay
  kMustUpdate,  // the service refuses this version of the program
  kExpired,     // the token is no longer valid
};

// Asks the service for the user's settings and stores them; another user's answer also
// forgets the previous user's playlists and listening. Logs what failed; tells the front
// end nothing and ends nothing: that is the caller's (zornFs::LoadSettings).
SettingsAnswer FetchSettings(zornFs& fs, const Context& ctx);

}  // namespace zorn
