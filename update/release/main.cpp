// quillon-release: makes the keys and the signed packages the updater installs.
//   quillon-release keygen --out KEYFILE
//   quillon-release pack --version V --from PREFIX --key KEYFILE -o DIR [options]

#include "platform/user_dirs.h"
#include "update/manifest.h"
#include "update/package_path.h"
#include "update/release_package.h"
#include "update/signature.h"
#include "update/version_number.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quillon::update;

namespace {

// Exit status for a wrong command line; other failures return 1.
constexpr int kUsage = 64;

const char* const kUsageText =
    "usage: quillon-release keygen --out KEYFILE\n"
    "       quillon-release pack --version V --from PREFIX --key KEYFILE -o DIR [options]\n"
    "keygen writes a new secret key to KEYFILE (mode 0600, never overwritten) and prints the\n"
    "public key: build with -DQUILLON_UPDATE_PUBLIC_KEY=<that text> to trust it.\n"
    "pack makes DIR/quillon-V.zip from the installation at PREFIX, signs it and writes the\n"
    "signed manifest DIR/version.ini; put DIR's files on any static web server.\n"
    "pack options:\n"
    "  --desc TEXT          a description of the version\n"
    "  --serial N           the manifest's serial number (default: the current time)\n"
    "  --valid-days N       the manifest expires after N days (default 90)\n"
    "  --expires YYYY-MM-DD the manifest expires at the start of that day (UTC)\n"
    "  --delete NAME        remove NAME (relative to the installation) when installing; repeatable\n"
    "  --package-url URL    the package's address in the manifest (default: beside the manifest)\n";

// Returns the status so that a caller can report and leave in one statement.
int usage(const std::string& error)
{
    std::cerr << "quillon-release: " << error << "\n" << kUsageText;
    return kUsage;
}

int keygen(const std::vector<std::string>& args)
{
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size())
            out = args[++i];
        else
            return usage("unknown keygen argument \"" + args[i] + "\"");
    }
    if (out.empty())
        return usage("keygen needs --out KEYFILE");
    KeyPair pair = generateKeyPair();
    // O_EXCL makes the check for an existing key and the creation one step, and the mode applies
    // from the start, so the secret is not readable by others even briefly.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "quillon-release: cannot create " << out << ": " << std::strerror(errno)
                  << (errno == EEXIST ? " (an existing key is never overwritten)" : "") << "\n";
        return 1;
    }
    std::string text = pair.secretKey + "\n";
    // A short write counts as a failure, since part of a key is useless.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // close() stands first so that it runs even when writing failed; its own error counts too.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        // The incomplete file is removed as well, because O_EXCL would refuse the next attempt at
        // the same name.
        std::cerr << "quillon-release: cannot write " << out << "\n";
        ::unlink(out.c_str());
        return 1;
    }
    // Printed only after the secret key is stored, so no public key is handed out whose secret
    // half was lost. It goes to standard output alone, while errors go to standard error.
    std::cout << pair.publicKey << "\n";
    return 0;
}

// The whole text must be digits: "12x" stops before its end, "-1" and "" do not parse, and a
// number beyond 64 bits is reported as out of range.
bool parseNumber(const std::string& text, uint64_t& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Checks all arguments and the key before it creates anything in outDir, so a mistake in the call
// leaves no half-made release behind.
int pack(const std::vector<std::string>& args)
{
    std::string version, from, keyPath, outDir, description, packageUrl;
    std::vector<std::string> deleted;
    // Using the time in seconds gives a later run a higher serial than an earlier one without
    // keeping a counter, as long as the clock does not go back.
    uint64_t serial = static_cast<uint64_t>(std::time(nullptr));
    std::time_t expires = std::time(nullptr) + 90 * 86400;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Each pack option takes a value, so a missing one is caught here once, before the name is
        // looked at.
        bool hasValue = i + 1 < args.size();
        if (!hasValue)
            return usage("\"" + a + "\" needs a value or is unknown");
        const std::string& v = args[++i];
        uint64_t number = 0;
        if (a == "--version") {
            version = v;
        } else if (a == "--from") {
            from = v;
        } else if (a == "--key") {
            keyPath = v;
        } else if (a == "-o" || a == "--out") {
            outDir = v;
        } else if (a == "--desc") {
            description = v;
        } else if (a == "--package-url") {
            packageUrl = v;
        } else if (a == "--delete") {
            // The same rule as for names in a package, so a path such as "/etc/x" or "../x" is
            // refused here and not first at installation.
            if (std::string problem = relativePathProblem(v); !problem.empty())
                return usage("--delete " + v + ": " + problem);
            deleted.push_back(v);
        } else if (a == "--serial") {
            if (!parseNumber(v, serial))
                return usage("--serial takes a number");
        } else if (a == "--valid-days") {
            // Zero days would make a manifest that has expired on arrival. The upper bound keeps
            // the sum small: 3650 days are 315,360,000 seconds.
            if (!parseNumber(v, number) || number == 0 || number > 3650)
                return usage("--valid-days takes a number of days from 1 to 3650");
            expires = std::time(nullptr) + static_cast<std::time_t>(number) * 86400;
        } else if (a == "--expires") {
            // The date is completed to a full UTC time, "2027-03-01" to "2027-03-01T00:00:00Z", so
            // the manifest's own parser also judges the date. If --valid-days is given too, the
            // later option wins.
            auto t = parseUtcTime(v + "T00:00:00Z");
            if (!t)
                return usage("--expires takes a date, YYYY-MM-DD");
            expires = *t;
        } else {
            return usage("unknown pack argument \"" + a + "\"");
        }
    }
    if (version.empty() || from.empty() || keyPath.empty() || outDir.empty())
        return usage("pack needs --version, --from, --key and -o");
    // Must come before packagePath is built, because the version becomes part of a file name
    // there.
    if (!parseVersion(version))
        return usage("the version \"" + version + "\" is not dotted numbers such as 1.2.0");
    if (description.find_first_of("\r\n") != std::string::npos)
        return usage("the description must be one line");

    std::ifstream keyFile(keyPath);
    std::string secretKey((std::istreambuf_iterator<char>(keyFile)), {});
    // The iterators read the buffer directly and leave the stream's state alone, so this catches a
    // file that could not be opened. Wrong or empty contents are left to the next check.
    if (!keyFile.good() && !keyFile.eof()) {
        std::cerr << "quillon-release: cannot read " << keyPath << "\n";
        return 1;
    }
    if (!publicKeyOf(secretKey)) {
        std::cerr << "quillon-release: " << keyPath << " is not a secret key made by quillon-release keygen\n";
        return 1;
    }
    std::vector<ZipEntry> files;
    std::string error;
    if (!listInstallationTree(from, files, error)) {
        std::cerr << "quillon-release: " << error << "\n";
        return 1;
    }
    // The list is made from the files and the names to delete, then placed in front of the files
    // themselves.
    std::vector<ZipEntry> entries {{"updatefiles.ini", {}, updateFilesIni(version, description, files, deleted)}};
    entries.insert(entries.end(), files.begin(), files.end());
    if (!quillon::platform::makeDirectories(outDir, 0755)) {
        std::cerr << "quillon-release: cannot make " << outDir << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::string packagePath = outDir + "/quillon-" + version + ".zip";
    ReleaseInfo info {version, description, serial, expires, packageUrl};
    // The zip must be complete before it is published, since publishPackage works on the file at
    // packagePath. If writing fails, publishing is skipped and error holds the first reason.
    if (!writeZip(packagePath, entries, error) || !publishPackage(packagePath, info, secretKey, outDir, error)) {
        std::cerr << "quillon-release: " << error << "\n";
        return 1;
    }
    // The count leaves out updatefiles.ini, which is in the package but not in files.
    std::cout << "wrote " << packagePath << " (" << files.size() << " files), its signature, version.ini and "
              << "version.ini.sig; the manifest expires " << formatUtcTime(expires) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << kUsageText;
        // Help that was asked for is a success; a call without arguments prints the same text but
        // returns the usage status.
        return args.empty() ? kUsage : 0;
    }
    std::string command = args[0];
    // The command is taken off so that keygen and pack see nothing but their own options.
    args.erase(args.begin());
    if (command == "keygen")
        return keygen(args);
    if (command == "pack")
        return pack(args);
    return usage("unknown command \"" + command + "\"");
}
