#pragma once
// Replacing an installation's files so that a crash or a kill at any moment leaves the old
// version or the new one, whole, once the next run has recovered.
//
// The new files are staged in WORK/staging (same file system as the installation). A
// journal, WORK/transaction, lists every file to replace, add or remove and the state
// reached; it is written whole (temporary file + rename) before each change of state. The
// swap keeps each replaced file in WORK/previous (a hard link) and renames the staged one
// over it, so a path that exists never goes missing, not even the running updater's own;
// every step can be repeated or undone from what is on disk, so recovery only needs the
// journal:
//   staged      nothing in the installation touched yet  -> recovery discards the staging
//   swapping    renames under way                        -> recovery rolls back
//   installed   the new version is whole in place        -> the caller decides (finish or roll back)
//   rolling     undoing                                  -> recovery rolls back
// WORK/previous keeps the replaced files after a finished update.

#include "update/installation.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillon::update {

class InstallTransaction {
public:
    enum class State { None, Staged, Swapping, Installed, Rolling };

    struct Plan {
        std::string fromVersion;
        std::string toVersion;
        std::vector<std::string> replace; // relative paths of existing files, staged in stagingFolder()
        std::vector<std::string> add;     // relative paths of new files, staged in stagingFolder()
        std::vector<std::string> remove;  // relative paths
        std::vector<std::string> folders; // folders the swap makes, parents first
    };

    explicit InstallTransaction(Installation installation);

    std::string stagingFolder() const;
    std::string previousFolder() const;
    std::string journalPath() const;

    // The journal on disk, if any; nullopt with State::None when there is none.
    State state() const;
    std::optional<Plan> plan() const;

    // Builds the plan for placing (replacing or adding) and removing these names; folders
    // missing in the installation are noted so that a rollback removes them again.
    Plan makePlan(std::vector<std::string> place, std::vector<std::string> remove) const;

    // Records the plan as staged. False when the journal cannot be written.
    bool begin(const Plan& plan, std::string& error);
    // Performs the renames. `afterEachRename` (tests) is called after every rename.
    // False on the first failure; the journal then says swapping, so rollBack() undoes it.
    bool swap(std::string& error, const std::function<void()>& afterEachRename = {});
    // Undoes every step the journal lists, in reverse, then forgets the transaction.
    bool rollBack(std::string& error, const std::function<void()>& afterEachRename = {});
    // Keeps the new version: drops the staging and the journal, keeps previous.
    bool finish(std::string& error);
    // Forgets a transaction that never touched the installation.
    bool discard(std::string& error);

    // Removes the staging and download folders left from earlier runs (none must be in
    // progress).
    bool clearWorkFolders(std::string& error);
    // Removes the files the last finished update replaced.
    bool clearPrevious(std::string& error);

private:
    bool writeJournal(State state, const Plan& plan, std::string& error);

    Installation m_installation;
};

} // namespace quillon::update
