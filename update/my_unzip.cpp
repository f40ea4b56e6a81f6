/*
 * Checks a zip archive completely and then writes its entries below a folder. Opening walks the
 * archive's directory once and records the accepted entries with their positions; extraction works
 * from that record by index, so a name that was refused cannot reach the disk. On the way to a
 * file, folders are opened one inside the other by descriptor instead of by a joined path.
 * Failures go through one helper that stores the text for lastError() and returns false.
 */
#include "update/my_unzip.h"

#include "update/package_path.h"

#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::update {
namespace {

// The host number for Unix in the upper byte of a zip entry's "version made by" field.
constexpr int kMadeByUnix = 3;
constexpr uint64_t kRatioFloor = 64 * 1024;

// Owns one file descriptor and closes it on leaving scope, which the many early returns in
// Extract() rely on. Copying is forbidden because two owners would close the same number twice.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Opens (making it when missing) the folder `part` inside `parent`, never through a link.
int openFolderIn(int parent, const std::string& part)
{
    // An existing name is accepted here because openat then decides: a link or a plain file under
    // that name makes it fail. errno is left for the caller's message.
    if (::mkdirat(parent, part.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    return ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

CMyUnZip::~CMyUnZip()
{
    Close();
}

bool CMyUnZip::fail(std::string text)
{
    m_error = std::move(text);
    return false;
}

bool CMyUnZip::Open(const std::string& path, const UnzipLimits& limits)
{
    Close();
    m_error.clear();
    m_zip = unzOpen64(path.c_str());
    if (!m_zip)
        return fail("Could not get files from the archive !");
    // Close() drops the entries gathered so far but leaves m_error, so the reason stays readable
    // and GetCount() gives -1.
    if (!readEntries(limits)) {
        Close();
        return false;
    }
    return true;
}

bool CMyUnZip::readEntries(const UnzipLimits& limits)
{
    unzFile zip = m_zip;
    std::set<std::string> names;
    uint64_t total = 0;
    int rc = unzGoToFirstFile(zip);
    if (rc == UNZ_END_OF_LIST_OF_FILE)
        return true;
    for (; rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        // Tested before an entry is added, so with a limit of 20000 the 20001st entry is what
        // fails.
        if (m_entries.size() >= limits.maxEntries)
            return fail("the package holds more than " + std::to_string(limits.maxEntries) + " entries");
        unz_file_info64 info {};
        char rawName[1100];
        if (unzGetCurrentFileInfo64(zip, &info, rawName, sizeof rawName, nullptr, 0, nullptr, 0) != UNZ_OK)
            return fail("Could not get file at the specified position from the archive !");
        // A longer name would be cut off in rawName. Names of 1025 to 1099 bytes still fit the
        // buffer and are left to relativePathProblem below.
        if (info.size_filename >= sizeof rawName)
            return fail("the package holds a name longer than 1024 bytes");
        // Built from the recorded length, not up to the first NUL; otherwise the name checked here
        // could differ from the one in the archive.
        std::string name(rawName, info.size_filename);
        if (name.find('\0') != std::string::npos)
            return fail("the package holds a name with a NUL byte");
        Entry entry;
        // The upper 16 bits hold a Unix mode only if the entry was made on Unix. A version of
        // 0x0314 gives host 3, and attributes of 0x81ED0000 give mode 0100755, an executable
        // regular file. For other hosts the mode is 0, which passes the type checks below as "not
        // recorded".
        unsigned mode = (info.version >> 8) == kMadeByUnix ? static_cast<unsigned>(info.external_fa >> 16) : 0;
        unsigned type = mode & S_IFMT;
        bool folderName = !name.empty() && name.back() == '/';
        if (type == S_IFLNK)
            return fail("the package holds a link, \"" + name + "\"");
        if (type != 0 && type != S_IFREG && type != S_IFDIR)
            return fail("the package holds a special file, \"" + name + "\"");
        // A folder shows itself by a trailing slash, by its Unix type, or, for host 0 (DOS), by
        // the directory attribute 0x10.
        entry.folder = folderName || type == S_IFDIR || ((info.version >> 8) == 0 && (info.external_fa & 0x10));
        // The slash has to go before the path check, which would see an empty last part. It also
        // makes "a" and "a/" collide as duplicates.
        if (folderName)
            name.pop_back();
        if (std::string problem = relativePathProblem(name); !problem.empty())
            return fail("the package holds " + problem + ", \"" + name + "\"");
        if (info.flag & 1)
            return fail("the package holds an encrypted entry, \"" + name + "\"");
        if (!entry.folder && info.compression_method != 0 && info.compression_method != Z_DEFLATED)
            return fail("the package holds an entry packed in an unknown way, \"" + name + "\"");
        if (entry.folder && info.uncompressed_size != 0)
            return fail("the package holds a folder with data, \"" + name + "\"");
        if (!names.insert(name).second)
            return fail("the package holds \"" + name + "\" twice");
        // An empty compressed size counts as 1 to avoid dividing by zero. The division drops the
        // remainder: 100,000 bytes may expand to 20,099,999 (ratio 200), but 20,100,000 gives 201
        // and is refused.
        if (info.uncompressed_size > kRatioFloor
            && info.uncompressed_size / (info.compressed_size ? info.compressed_size : 1) > limits.maxRatio)
            return fail("the package holds an entry that expands too much, \"" + name + "\"");
        total += info.uncompressed_size;
        // The entry's own size is tested too, because a huge one could wrap the 64-bit total round
        // to a small number.
        if (info.uncompressed_size > limits.maxTotalBytes || total > limits.maxTotalBytes)
            return fail("the package expands to more than " + std::to_string(limits.maxTotalBytes) + " bytes");
        entry.name = std::move(name);
        entry.executable = (mode & 0111) != 0;
        entry.size = info.uncompressed_size;
        unz64_file_pos position {};
        if (unzGetFilePos64(zip, &position) != UNZ_OK)
            return fail("Could not get file at the specified position from the archive !");
        entry.positionInDirectory = position.pos_in_zip_directory;
        entry.number = position.num_of_file;
        m_entries.push_back(std::move(entry));
    }
    // The loop also ends on a read error; only the end-of-list code means that the whole directory
    // was seen.
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        return fail("Could not get files from the archive !");
    return true;
}

int CMyUnZip::GetCount() const
{
    return m_zip ? static_cast<int>(m_entries.size()) : -1;
}

// isFolder and name are set once the index is accepted, so they are valid even when a later step
// fails. The destination folder must exist and must not itself be a link.
bool CMyUnZip::Extract(int i, const std::string& destinationFolder, bool& isFolder, std::string& name)
{
    if (!m_zip || i < 0 || static_cast<size_t>(i) >= m_entries.size())
        return fail("Could not get file at the specified position from the archive !");
    const Entry& entry = m_entries[static_cast<size_t>(i)];
    isFolder = entry.folder;
    name = entry.name;

    auto root = std::make_unique<Descriptor>(
        ::open(destinationFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root->fd < 0)
        return fail("cannot open " + destinationFolder + ": " + std::strerror(errno));
    std::unique_ptr<Descriptor> folder = std::move(root);
    size_t start = 0;
    // For "share/quillon/a" this opens "share", then "quillon" inside it, and leaves start at 14,
    // where the leaf "a" begins.
    for (size_t slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', start)) {
        auto next = std::make_unique<Descriptor>(openFolderIn(folder->fd, entry.name.substr(start, slash - start)));
        if (next->fd < 0)
            return fail("cannot make the folder of \"" + entry.name + "\": " + std::strerror(errno));
        folder = std::move(next);
        start = slash + 1;
    }
    std::string leaf = entry.name.substr(start);
    if (entry.folder) {
        // A folder that exists already is fine, so a folder entry may come after the files inside
        // it.
        Descriptor made(openFolderIn(folder->fd, leaf));
        return made.fd >= 0 || fail("cannot make the folder \"" + entry.name + "\": " + std::strerror(errno));
    }

    unz64_file_pos position {entry.positionInDirectory, entry.number};
    if (unzGoToFilePos64(m_zip, &position) != UNZ_OK || unzOpenCurrentFile(m_zip) != UNZ_OK)
        return fail("Could not unzip file at the specified position from the archive !");
    // Only the execute permission is taken over from the archive; bits such as set-user-id are
    // dropped. The fchmod below is needed because the umask may have removed bits when the file
    // was created.
    mode_t mode = entry.executable ? 0755 : 0644;
    Descriptor out(::openat(folder->fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd < 0) {
        unzCloseCurrentFile(m_zip);
        return fail("cannot create \"" + entry.name + "\": " + std::strerror(errno));
    }
    ::fchmod(out.fd, mode);
    uint64_t written = 0;
    char buffer[65536];
    for (;;) {
        int n = unzReadCurrentFile(m_zip, buffer, sizeof buffer);
        if (n < 0) {
            unzCloseCurrentFile(m_zip);
            return fail("Could not unzip file at the specified position from the archive !");
        }
        if (n == 0)
            break;
        written += static_cast<uint64_t>(n);
        // Checked before writing, so bytes beyond the announced size do not reach the disk.
        if (written > entry.size) {
            unzCloseCurrentFile(m_zip);
            return fail("\"" + entry.name + "\" holds more data than the package says");
        }
        // write() may take less than it was given or be interrupted by a signal, so the rest is
        // offered again.
        for (int done = 0; done < n;) {
            ssize_t w = ::write(out.fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                unzCloseCurrentFile(m_zip);
                return fail("cannot write \"" + entry.name + "\": " + std::strerror(errno));
            }
            done += static_cast<int>(w);
        }
    }
    // minizip compares the checksum when an entry that was read to its end is closed, so this
    // result must not be ignored. The file is already written by then and stays behind on failure.
    if (unzCloseCurrentFile(m_zip) != UNZ_OK)
        return fail("\"" + entry.name + "\" is damaged in the package");
    if (written != entry.size)
        return fail("\"" + entry.name + "\" is shorter than the package says");
    if (::fsync(out.fd) != 0)
        return fail("cannot write \"" + entry.name + "\": " + std::strerror(errno));
    return true;
}

void CMyUnZip::Close()
{
    if (m_zip)
        unzClose(m_zip);
    m_zip = nullptr;
    m_entries.clear();
}

// Entries are written in archive order. The destination must not yet hold a file of the same name
// as one in the package, or Extract() fails there.
bool CMyUnZip::ExtractAll(const std::string& archive, const std::string& destinationFolder,
                          const UnzipLimits& limits)
{
    if (!Open(archive, limits))
        return false;
    for (int i = 0; i < GetCount(); ++i) {
        bool folder = false;
        std::string name;
        if (!Extract(i, destinationFolder, folder, name)) {
            std::string error = m_error;
            Close();
            m_error = error;
            return false;
        }
    }
    Close();
    return true;
}

} // namespace quillon::update
