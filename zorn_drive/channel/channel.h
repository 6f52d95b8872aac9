// The front-end channel's reading side, over a service and a context given to it.
#pragma once

#include "base/context.h"
#include "base/status.h"

namespace zorn {

class zornFs;

// How the reading of commands ended.
struct ChannelEnd {
  enum class Kind {
    kLoggedOut,  // the remove-all command was applied
    kBroken,     // no further line can be read: the input ended, failed or sent a line too long
    kStopped,    // the context ended
  };
  Kind kind;
  Status cause;  // kBroken: why ("EOF" at the end of the input, "token too long")
};

// Reads command lines from `fd` and applies each to `fs` until one of the ends above.
// Ends nothing and tells the front end nothing: that is the caller's
// (zornFs::MessagesReader).
ChannelEnd ReadCommands(zornFs& fs, int fd, const Context& ctx);

}  // namespace zorn
