#pragma once

#include <string>

// Moves a completed download's result from its work folder into the folder
// above, as a shell move of folders does: a folder of the result that exists
// there already (a real folder, not a link) is merged into, its other files
// stay; a file or link of the same name is replaced. A name that is a folder
// in one and not in the other is left as it is and the move fails, so the
// user's folder is never removed.
//
// Running it again after an interruption finishes what is left: entries
// moved already are no longer in the work folder.
namespace ResultMover {

// Deepest folder level merged.
constexpr int kMaxDepth = 512;

// Moves every entry of work into its parent folder, then removes work (an
// empty work folder, or one that no longer exists, counts as moved).
// False when some entry could not be moved; what could be moved is moved.
bool moveUp(const std::string& work);

}  // namespace ResultMover
