#pragma once

#include <QString>

#include "Result.h"

// Where the front end keeps its store: in the user's data folder, so that every start
// finds the same session whatever folder it was started from, and log-out leaves no
// other copy behind. On Linux that is $XDG_DATA_HOME/zornet (else
// ~/.local/share/zornet); elsewhere the platform's per-user data folder.
namespace store_location {

// The front end's data folder (not made by this call).
QString dataFolder();

// Makes the data folder, the user's alone (0700, tightened when it exists), and moves
// a store left in workingFolder by an older version into it when the data folder holds
// none yet. A store already in the data folder wins: the one in workingFolder is left
// where it is, untouched. Gives the full path of the store file, also when a step
// failed (the failure is logged; opening the store then reports it).
QString prepare(const QString& workingFolder);

}  // namespace store_location
