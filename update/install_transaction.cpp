/*
 * Swaps staged files into an installation and can undo it, with its progress kept on disk and not
 * in the object. makePlan sorts names into replace, add and remove, begin writes them to the
 * journal, swap carries them out, and finish or rollBack ends the transaction. swap and rollBack
 * read the plan back from the journal, so a new process can take up where a killed one stopped. A
 * file's presence in staging or previous tells them which steps are done. Previous must be emptied
 * before a new update, since a leftover there passes for this run's copy.
 */
#include "update/install_transaction.h"

#include "platform/atomic_file.h"
#include "platform/temp_folder.h"
#include "platform/user_dirs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::update {
namespace {

// Uses lstat so that a symbolic link counts as present even when its target is gone; stat would
// report such a path as free.
bool lexists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string parentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// These words are the journal's on-disk format: writeJournal stores them and readJournal compares
// against them. A new state needs a word here and an entry in readJournal's list, or it reads back
// as Swapping.
const char* stateName(InstallTransaction::State state)
{
    switch (state) {
    case InstallTransaction::State::Staged:
        return "staged";
    case InstallTransaction::State::Swapping:
        return "swapping";
    case InstallTransaction::State::Installed:
        return "installed";
    case InstallTransaction::State::Rolling:
        return "rolling";
    case InstallTransaction::State::None:
        break;
    }
    return "none";
}

struct Journal {
    InstallTransaction::State state = InstallTransaction::State::None;
    InstallTransaction::Plan plan;
};

std::optional<Journal> readJournal(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    Journal journal;
    std::string line;
    bool sawState = false;
    while (std::getline(in, line)) {
        // The split is at the first "=", so a path holding one survives: "add=a=b" gives the key
        // "add" and the value "a=b".
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "state") {
            sawState = true;
            for (auto s : {InstallTransaction::State::Staged, InstallTransaction::State::Swapping,
                           InstallTransaction::State::Installed, InstallTransaction::State::Rolling})
                if (value == stateName(s))
                    journal.state = s;
        } else if (key == "from") {
            journal.plan.fromVersion = value;
        } else if (key == "to") {
            journal.plan.toVersion = value;
        } else if (key == "folder") {
            journal.plan.folders.push_back(value);
        } else if (key == "replace") {
            journal.plan.replace.push_back(value);
        } else if (key == "add") {
            journal.plan.add.push_back(value);
        } else if (key == "remove") {
            journal.plan.remove.push_back(value);
        }
    }
    // A journal we cannot read is treated as a swap in progress: rolling back is safe.
    if (!sawState || journal.state == InstallTransaction::State::None)
        journal.state = InstallTransaction::State::Swapping;
    return journal;
}

bool moveAside(const std::string& from, const std::string& to, std::string& error)
{
    if (!platform::makeDirectories(parentOf(to), 0755) || ::rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot move " + from + " to " + to + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Keeps the file at `from` as `to` without moving it: a hard link, or a copy where the
// file system has none. `to` appears only whole.
bool keepCopy(const std::string& from, const std::string& to, std::string& error)
{
    if (!platform::makeDirectories(parentOf(to), 0755)) {
        error = "cannot make the folder of " + to + ": " + std::strerror(errno);
        return false;
    }
    // The link gives the old content a second name, so it survives when swap renames the new file
    // over `from`. Any failure of link, not just a missing feature, leads to the copy below.
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    std::ifstream in(from, std::ios::binary);
    // The mode is read here because the copy is a new file and must be given the old one's
    // permissions at the end.
    struct stat st {};
    if (!in || ::lstat(from.c_str(), &st) != 0) {
        error = "cannot keep " + from + ": " + std::strerror(errno);
        return false;
    }
    platform::AtomicFile copy(to);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (!copy.open() || !copy.write(bytes) || !copy.commit()) {
        error = copy.errorText();
        return false;
    }
    ::chmod(to.c_str(), st.st_mode & 07777);
    return true;
}

} // namespace

InstallTransaction::InstallTransaction(Installation installation)
    : m_installation(std::move(installation))
{
}

std::string InstallTransaction::stagingFolder() const
{
    return m_installation.workFolder() + "/staging";
}

std::string InstallTransaction::previousFolder() const
{
    return m_installation.workFolder() + "/previous";
}

std::string InstallTransaction::journalPath() const
{
    return m_installation.workFolder() + "/transaction";
}

// Reads the journal afresh on each call. No journal gives None; one with an unknown state gives
// Swapping.
InstallTransaction::State InstallTransaction::state() const
{
    auto journal = readJournal(journalPath());
    return journal ? journal->state : State::None;
}

std::optional<InstallTransaction::Plan> InstallTransaction::plan() const
{
    auto journal = readJournal(journalPath());
    if (!journal)
        return std::nullopt;
    return journal->plan;
}

// Sorts by what is on disk now, so the installation must not change between this call and swap. A
// name listed twice counts once, and a name in both lists is placed, not removed.
InstallTransaction::Plan InstallTransaction::makePlan(std::vector<std::string> place,
                                                      std::vector<std::string> remove) const
{
    Plan plan;
    std::set<std::string> seen;
    std::set<std::string> folders;
    for (std::string& name : place) {
        if (!seen.insert(name).second)
            continue;
        // Walks the name's parent folders from the top: "a/b/c.txt" tests "a", then "a/b". This
        // yields the parents-first order that swap's mkdir calls need.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            std::string folder = name.substr(0, slash);
            if (!lexists(m_installation.path(folder)) && folders.insert(folder).second)
                plan.folders.push_back(folder);
        }
        (lexists(m_installation.path(name)) ? plan.replace : plan.add).push_back(std::move(name));
    }
    for (std::string& name : remove)
        if (seen.insert(name).second)
            plan.remove.push_back(std::move(name));
    return plan;
}

// Writes one entry per line for readJournal to split, so neither a path nor a version may contain
// a line feed.
bool InstallTransaction::writeJournal(State state, const Plan& plan, std::string& error)
{
    std::string text = std::string("state=") + stateName(state) + "\nfrom=" + plan.fromVersion
        + "\nto=" + plan.toVersion + "\n";
    for (const std::string& f : plan.folders)
        text += "folder=" + f + "\n";
    for (const std::string& p : plan.replace)
        text += "replace=" + p + "\n";
    for (const std::string& a : plan.add)
        text += "add=" + a + "\n";
    for (const std::string& r : plan.remove)
        text += "remove=" + r + "\n";
    platform::AtomicFile file(journalPath());
    if (file.open() && file.write(text) && file.commit())
        return true;
    error = file.errorText();
    return false;
}

bool InstallTransaction::begin(const Plan& plan, std::string& error)
{
    return writeJournal(State::Staged, plan, error);
}

bool InstallTransaction::swap(std::string& error, const std::function<void()>& afterEachRename)
{
    auto journal = readJournal(journalPath());
    if (!journal) {
        error = "no update is staged";
        return false;
    }
    const Plan& plan = journal->plan;
    // This must be written before the first mkdir or rename. Were the journal still at staged when
    // a kill came, recovery would drop the staging and leave a half-changed installation.
    if (!writeJournal(State::Swapping, plan, error))
        return false;
    auto step = [&] {
        if (afterEachRename)
            afterEachRename();
    };
    for (const std::string& folder : plan.folders) {
        std::string path = m_installation.path(folder);
        // EEXIST is accepted because an interrupted run may have made the folder already.
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    for (const std::string& name : plan.replace) {
        std::string target = m_installation.path(name);
        std::string staged = stagingFolder() + "/" + name;
        std::string previous = previousFolder() + "/" + name;
        if (!lexists(staged))
            continue; // placed by an earlier, interrupted run
        // After a kill between keepCopy and the rename, previous already holds the old file and
        // target is unchanged, so only the rename is left to do.
        if (!lexists(previous)) {
            if (!keepCopy(target, previous, error))
                return false;
            step();
        }
        if (::rename(staged.c_str(), target.c_str()) != 0) {
            error = "cannot replace " + target + ": " + std::strerror(errno);
            return false;
        }
        step();
    }
    for (const std::string& name : plan.add) {
        std::string target = m_installation.path(name);
        std::string staged = stagingFolder() + "/" + name;
        if (!lexists(staged))
            continue;
        if (::rename(staged.c_str(), target.c_str()) != 0) {
            error = "cannot add " + target + ": " + std::strerror(errno);
            return false;
        }
        step();
    }
    for (const std::string& name : plan.remove) {
        std::string target = m_installation.path(name);
        std::string previous = previousFolder() + "/" + name;
        // Moving instead of deleting lets rollBack bring the file back. Once previous has it, the
        // step counts as done.
        if (lexists(target) && !lexists(previous)) {
            if (!moveAside(target, previous, error))
                return false;
            step();
        }
    }
    // Written last: until this succeeds the journal says swapping, and recovery undoes even a
    // complete set of renames.
    return writeJournal(State::Installed, plan, error);
}

bool InstallTransaction::rollBack(std::string& error, const std::function<void()>& afterEachRename)
{
    auto journal = readJournal(journalPath());
    if (!journal)
        return true;
    const Plan& plan = journal->plan;
    writeJournal(State::Rolling, plan, error);
    auto step = [&] {
        if (afterEachRename)
            afterEachRename();
    };
    // A failed step is noted here while the rest still run; the journal is then left in place
    // instead of being discarded.
    bool ok = true;
    // What previous holds is always the old file, so putting it back is one rename
    // (over the new file, or into an empty place), whatever step was reached.
    auto restore = [&](const std::string& name) {
        std::string target = m_installation.path(name);
        std::string previous = previousFolder() + "/" + name;
        // No kept file means swap never got to this name or an earlier rollback already restored
        // it.
        if (!lexists(previous))
            return;
        if (::rename(previous.c_str(), target.c_str()) != 0) {
            error = "cannot restore " + target + ": " + std::strerror(errno);
            ok = false;
        }
        // Renaming a link onto the same file leaves both names.
        ::unlink(previous.c_str());
        step();
    };
    for (auto it = plan.remove.rbegin(); it != plan.remove.rend(); ++it)
        restore(*it);
    // If the staged file is still there, swap never placed it, so whatever sits at target is left
    // alone.
    for (auto it = plan.add.rbegin(); it != plan.add.rend(); ++it) {
        std::string target = m_installation.path(*it);
        std::string staged = stagingFolder() + "/" + *it;
        // An added file goes back to the staging, which tells a later run it is undone.
        if (!lexists(staged) && lexists(target)) {
            if (!moveAside(target, staged, error))
                ok = false;
            step();
        }
    }
    for (auto it = plan.replace.rbegin(); it != plan.replace.rend(); ++it)
        restore(*it);
    // Reverse order takes children before parents, as rmdir removes only empty folders. Its result
    // is ignored, so a folder that has gained other files stays.
    for (auto it = plan.folders.rbegin(); it != plan.folders.rend(); ++it)
        ::rmdir(m_installation.path(*it).c_str());
    if (!ok)
        return false;
    return discard(error);
}

bool InstallTransaction::finish(std::string& error)
{
    return discard(error);
}

// The journal goes first. If the staging went first and a kill followed, a journal saying staged
// would outlive its files, and swap would take each missing staged file as already placed. A
// journal that is already gone is no error.
bool InstallTransaction::discard(std::string& error)
{
    if (::unlink(journalPath().c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + journalPath() + ": " + std::strerror(errno);
        return false;
    }
    platform::removeTree(stagingFolder());
    return true;
}

bool InstallTransaction::clearPrevious(std::string& error)
{
    if (lexists(previousFolder()) && !platform::removeTree(previousFolder())) {
        error = "cannot empty " + previousFolder();
        return false;
    }
    return true;
}

bool InstallTransaction::clearWorkFolders(std::string& error)
{
    for (const std::string& folder : {stagingFolder(), m_installation.workFolder() + "/download"}) {
        if (lexists(folder) && !platform::removeTree(folder)) {
            error = "cannot empty " + folder;
            return false;
        }
    }
    return true;
}

} // namespace quillon::update
