#pragma once
// Moves a finished file into its final place so that the target appears only whole and
// an existing target is never replaced (or, on request, replaced in one step). Works across file systems (copy to a temporary
// file beside the target, then move that) and on file systems without hard links.

#include <string>

namespace quillon::platform {

enum class MoveOutcome {
    Moved,        // `to` now holds the file; `from` is gone
    TargetExists, // `to` was already there and is untouched; `from` stays
    Failed,       // nothing changed at `to`; see the error text
};

// `error` (optional) receives "cannot create TO: reason" on failure.
MoveOutcome moveFileNoReplace(const std::string& from, const std::string& to,
                              std::string* error = nullptr);

// The same, except that an existing `to` is replaced, in one step: a reader of `to`
// sees the earlier file or the new one, whole, never a mix (TargetExists never comes).
MoveOutcome moveFileReplacing(const std::string& from, const std::string& to,
                              std::string* error = nullptr);

} // namespace quillon::platform
