// The listening-report task, over a service and a context given to it.
#pragma once

#include "base/context.h"

namespace zorn {

class zornFs;

// Takes in `fs`'s play events and, every report period, reports each entry that was read
// far and long enough, with up to four senders; the state file is saved a little after
// each cycle. Returns when `ctx` ends; the cycles' requests and the save still waiting
// end with it.
void RunReports(zornFs& fs, const Context& ctx);

}  // namespace zorn
