// An output that a conversion left waiting under its in-progress name
// (OutputPassState::deferPublish): the run loop publishes it once the row
// of its input is committed, or drops it.
#pragma once

#include "engine/output/convert.h"
#include "engine/output/output_state.h"

namespace morv {

// Moves the waiting output into place and makes its copies; outputPath then
// names it.  Without `syncFolder` the caller syncs the target's folder
// before anything may delete the input.  False when the move failed: the
// output then waits under its in-progress name.
bool publishPending(const ConversionContext& conv, PendingPublish* pending, bool syncFolder);
// Drops the waiting output (its in-progress file is removed).
void cancelPending(PendingPublish* pending);

}  // namespace morv
