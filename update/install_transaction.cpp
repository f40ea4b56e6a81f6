#include "update/install_transaction.h"

#include "platform/atomic_file.h"
#include "platform/temp_folder.h"
#include "platform/user_dirs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::update {
namespace {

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
        } else if (key == "place") {
            journal.plan.place.push_back(value);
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

InstallTransaction::Plan InstallTransaction::makePlan(std::vector<std::string> place,
                                                      std::vector<std::string> remove) const
{
    Plan plan;
    std::set<std::string> seen;
    for (std::string& name : place)
        if (seen.insert(name).second)
            plan.place.push_back(std::move(name));
    for (std::string& name : remove)
        if (seen.insert(name).second)
            plan.remove.push_back(std::move(name));
    std::set<std::string> folders;
    for (const std::string& name : plan.place) {
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            std::string folder = name.substr(0, slash);
            if (!lexists(m_installation.path(folder)) && folders.insert(folder).second)
                plan.folders.push_back(folder);
        }
    }
    return plan;
}

bool InstallTransaction::writeJournal(State state, const Plan& plan, std::string& error)
{
    std::string text = std::string("state=") + stateName(state) + "\nfrom=" + plan.fromVersion
        + "\nto=" + plan.toVersion + "\n";
    for (const std::string& f : plan.folders)
        text += "folder=" + f + "\n";
    for (const std::string& p : plan.place)
        text += "place=" + p + "\n";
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
    if (!writeJournal(State::Swapping, plan, error))
        return false;
    auto step = [&] {
        if (afterEachRename)
            afterEachRename();
    };
    for (const std::string& folder : plan.folders) {
        std::string path = m_installation.path(folder);
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    for (const std::string& name : plan.place) {
        std::string target = m_installation.path(name);
        std::string staged = stagingFolder() + "/" + name;
        std::string previous = previousFolder() + "/" + name;
        if (!lexists(staged))
            continue; // placed by an earlier, interrupted run
        if (lexists(target) && !lexists(previous)) {
            if (!moveAside(target, previous, error))
                return false;
            step();
        }
        if (::rename(staged.c_str(), target.c_str()) != 0) {
            error = "cannot replace " + target + ": " + std::strerror(errno);
            return false;
        }
        step();
    }
    for (const std::string& name : plan.remove) {
        std::string target = m_installation.path(name);
        std::string previous = previousFolder() + "/" + name;
        if (lexists(target) && !lexists(previous)) {
            if (!moveAside(target, previous, error))
                return false;
            step();
        }
    }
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
    bool ok = true;
    auto restore = [&](const std::string& name) {
        std::string target = m_installation.path(name);
        std::string previous = previousFolder() + "/" + name;
        if (lexists(previous) && !lexists(target)) {
            if (::rename(previous.c_str(), target.c_str()) != 0) {
                error = "cannot restore " + target + ": " + std::strerror(errno);
                ok = false;
            }
            step();
        }
    };
    for (auto it = plan.remove.rbegin(); it != plan.remove.rend(); ++it)
        restore(*it);
    for (auto it = plan.place.rbegin(); it != plan.place.rend(); ++it) {
        std::string target = m_installation.path(*it);
        std::string staged = stagingFolder() + "/" + *it;
        // The new file goes back to the staging, which tells a later run it is undone.
        if (!lexists(staged) && lexists(target)) {
            if (!moveAside(target, staged, error))
                ok = false;
            step();
        }
        restore(*it);
    }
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

bool InstallTransaction::discard(std::string& error)
{
    if (::unlink(journalPath().c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + journalPath() + ": " + std::strerror(errno);
        return false;
    }
    platform::removeTree(stagingFolder());
    return true;
}

bool InstallTransaction::clearWorkFolders(std::string& error)
{
    for (const std::string& folder : {stagingFolder(), previousFolder(), m_installation.workFolder() + "/download"}) {
        if (lexists(folder) && !platform::removeTree(folder)) {
            error = "cannot empty " + folder;
            return false;
        }
    }
    return true;
}

} // namespace quillon::update
