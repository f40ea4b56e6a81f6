/*
 * Keeps uploaded recordings on disk, one file for each user and MD5 fingerprint, so that an
 * interrupted upload can go on where it stopped. open() either finds the finished file or hands
 * out a partial one with the offset to resume from. The caller appends and syncs, then complete()
 * checks the digest and renames the file into the recordings folder. prepare() must have created
 * both folders before. The remaining methods measure disk use and free space.
 */
#include "server/recording_store.h"

#include "server/digest.h"
#include "server/request.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace quillon::server {

namespace {

// Reads errno, so it has to run before another call can change it.
std::string systemError(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Syncing a file does not make its directory entry durable, so a created or renamed file needs its
// folder synced as well.
bool syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// User 7 gets u7- followed by the fingerprint. An empty result means refusal, which completePath()
// and partialPath() pass on as an empty path.
std::string fileStem(std::int64_t userId, const std::string& fingerprint)
{
    // Callers pass digests that went through normalizeDigest; refuse anything else outright.
    if (!normalizeDigest(fingerprint) || *normalizeDigest(fingerprint) != fingerprint || userId <= 0)
        return {};
    return "u" + std::to_string(userId) + "-" + fingerprint;
}

} // namespace

// Takes over fd and closes it in the destructor. The initial size counts as synced because open()
// syncs the file just before.
PartialRecording::PartialRecording(int fd, std::filesystem::path path, std::int64_t size)
    : m_fd(fd), m_path(std::move(path)), m_size(size), m_syncedSize(size)
{
}

PartialRecording::~PartialRecording()
{
    if (m_fd >= 0) {
        if (m_syncedSize != m_size)
            ::fdatasync(m_fd);
        ::close(m_fd);
    }
}

// Writes at m_size, which moves with each piece written and so stays true after a failure: if 60
// of 100 bytes land at size 500 and the disk is then full, the result is false and m_size is 560.
bool PartialRecording::append(std::span<const char> bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::pwrite(m_fd, data, left, m_size);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            return false;
        }
        data += wrote;
        left -= std::size_t(wrote);
        m_size += wrote;
    }
    return true;
}

bool PartialRecording::sync()
{
    return m_syncedSize == m_size || syncTo(m_size);
}

bool PartialRecording::syncTo(std::int64_t size)
{
    if (::fdatasync(m_fd) != 0) {
        m_lastError = errno;
        return false;
    }
    m_syncedSize = std::max<std::int64_t>(m_syncedSize, size);
    return true;
}

RecordingStore::RecordingStore(std::filesystem::path dataDir)
    : m_recordings(dataDir / "recordings"), m_partials(dataDir / "partial")
{
}

bool RecordingStore::prepare(std::string* error)
{
    std::error_code ec;
    for (const auto& folder : {m_recordings, m_partials}) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            if (error)
                *error = folder.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

std::filesystem::path RecordingStore::completePath(std::int64_t userId, const std::string& fingerprint) const
{
    const std::string stem = fileStem(userId, fingerprint);
    return stem.empty() ? std::filesystem::path() : m_recordings / (stem + ".wav");
}

std::filesystem::path RecordingStore::partialPath(std::int64_t userId, const std::string& fingerprint) const
{
    const std::string stem = fileStem(userId, fingerprint);
    return stem.empty() ? std::filesystem::path() : m_partials / (stem + ".part");
}

std::optional<RecordingStore::Opened> RecordingStore::open(std::int64_t userId, const std::string& fingerprint,
                                                           std::int64_t size, std::string* error)
{
    const auto finished = completePath(userId, fingerprint);
    const auto partialFile = partialPath(userId, fingerprint);
    if (finished.empty() || partialFile.empty()) {
        if (error)
            *error = "invalid recording key";
        return std::nullopt;
    }
    struct stat info{};
    // A finished file of another size does not count, and the upload goes to a partial file
    // instead.
    if (::stat(finished.c_str(), &info) == 0 && info.st_size == size) {
        Opened opened;
        opened.complete = true;
        opened.offset = size;
        return opened;
    }

    const int fd = ::open(partialFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = systemError("open partial recording");
        return std::nullopt;
    }
    // The message is built before close(), which may change errno. Until a PartialRecording owns
    // fd, a failure has to close it here.
    auto fail = [&](const char* what) -> std::optional<Opened> {
        if (error)
            *error = systemError(what);
        ::close(fd);
        return std::nullopt;
    };
    if (::fstat(fd, &info) != 0)
        return fail("stat partial recording");
    std::int64_t held = info.st_size;
    // More bytes than the announced size cannot be the start of this recording, so the upload
    // begins again from 0.
    if (held > size) {
        if (::ftruncate(fd, 0) != 0)
            return fail("truncate partial recording");
        held = 0;
    }
    // What a crash left in the page cache becomes durable before it is promised to the client.
    if (::fdatasync(fd) != 0)
        return fail("sync partial recording");
    // At length 0 the file may be new, so its name has to be made durable too.
    if (held == 0 && !syncFolder(m_partials))
        return fail("sync partial folder");
    Opened opened;
    // held may equal size. The complete flag is still false then, and the digest remains to be
    // checked by complete().
    opened.offset = held;
    opened.partial = std::make_unique<PartialRecording>(fd, partialFile, held);
    return opened;
}

RecordingStore::Completion RecordingStore::complete(PartialRecording& partial, std::int64_t userId,
                                                    const std::string& fingerprint, std::string* error)
{
    if (!partial.sync()) {
        if (error)
            *error = systemError("sync partial recording");
        return Completion::Failed;
    }
    // Reads the whole file back, so bytes from earlier connections are checked too.
    const auto digest = md5FileHex(partial.path());
    if (!digest) {
        if (error)
            *error = systemError("read partial recording");
        return Completion::Failed;
    }
    if (*digest != fingerprint) {
        std::error_code ec;
        // Resuming would build on the same wrong bytes, so the next open() has to start from
        // nothing.
        std::filesystem::remove(partial.path(), ec);
        if (error)
            *error = "recording does not match its fingerprint";
        return Completion::Mismatch;
    }
    const auto finished = completePath(userId, fingerprint);
    // The move changes both folders, so both are synced before Done is reported.
    if (::rename(partial.path().c_str(), finished.c_str()) != 0 || !syncFolder(m_recordings)
        || !syncFolder(m_partials)) {
        if (error)
            *error = systemError("store recording");
        return Completion::Failed;
    }
    return Completion::Done;
}

int RecordingStore::removeStalePartials(std::chrono::seconds age)
{
    int removed = 0;
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(m_partials, ec)) {
        if (!entry.is_regular_file(ec) || entry.path().extension() != ".part")
            continue;
        const auto modified = entry.last_write_time(ec);
        // The time runs from the last write, so age must be longer than the longest pause of an
        // upload still in progress.
        if (!ec && now - modified > age && std::filesystem::remove(entry.path(), ec))
            ++removed;
    }
    return removed;
}

} // namespace quillon::server

namespace quillon::server {

namespace {

struct UserFile {
    std::filesystem::path path;
    std::int64_t size = 0;
    std::filesystem::file_time_type modified;
};

// The user's files in `folder`, this recording's own left out.
std::vector<UserFile> userFiles(const std::filesystem::path& folder, std::int64_t userId,
                                const std::string& fingerprint)
{
    // The dash keeps user 1 from matching the files of user 12.
    const std::string prefix = "u" + std::to_string(userId) + "-";
    const std::string own = prefix + fingerprint;
    std::vector<UserFile> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.rfind(own, 0) == 0 || !entry.is_regular_file(ec))
            continue;
        UserFile file{entry.path(), std::int64_t(entry.file_size(ec)), entry.last_write_time(ec)};
        if (!ec)
            files.push_back(std::move(file));
    }
    return files;
}

} // namespace

void RecordingStore::discard(PartialRecording& partial)
{
    std::error_code ec;
    // This takes away the name; the descriptor stays open until partial is destroyed.
    std::filesystem::remove(partial.path(), ec);
}

std::int64_t RecordingStore::bytesHeld(std::int64_t userId, const std::string& fingerprint) const
{
    std::int64_t total = 0;
    for (const auto* folder : {&m_recordings, &m_partials})
        for (const auto& file : userFiles(*folder, userId, fingerprint))
            total += file.size;
    return total;
}

// Deletes the user's finished recordings, oldest first, until needed fits. With 900 held, 300
// needed and a quota of 1000, removing files of 150 and 100 leaves 650, and 950 fits. Partial
// files count towards the total but are not deleted, so the result can be false with no finished
// file left.
bool RecordingStore::makeRoom(std::int64_t userId, const std::string& fingerprint, std::int64_t needed,
                              std::int64_t quota)
{
    std::int64_t held = bytesHeld(userId, fingerprint);
    if (held + needed <= quota)
        return true;
    auto finished = userFiles(m_recordings, userId, fingerprint);
    std::sort(finished.begin(), finished.end(),
              [](const UserFile& a, const UserFile& b) { return a.modified < b.modified; });
    for (const auto& file : finished) {
        std::error_code ec;
        if (std::filesystem::remove(file.path, ec))
            held -= file.size;
        if (held + needed <= quota)
            return true;
    }
    return false;
}

std::int64_t RecordingStore::freeBytes() const
{
    struct statvfs info{};
    if (::statvfs(m_partials.c_str(), &info) != 0)
        return -1;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. A failure gives -1,
    // which a full disk's 0 cannot be mistaken for.
    return std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize);
}

} // namespace quillon::server
