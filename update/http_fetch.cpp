/*
 * Downloads an address into memory or into a file through libcurl, accepting https anywhere and
 * plain http only to this machine. Both downloads fill a Transfer with a size limit and a sink,
 * then hand it to transfer(), which checks the address, runs curl and turns the outcome into one
 * error text. During the run curl calls onData and onProgress, which share that Transfer, so it
 * must live until the run ends. The public functions each set curl up before they use it.
 */
#include "update/http_fetch.h"

#include "platform/atomic_file.h"

#include <curl/curl.h>

#include <memory>

namespace quillon::update {
namespace {

constexpr long kConnectTimeoutSeconds = 15;
// There is no limit on the total time, so a large file may take as long as it needs. A transfer
// fails only after staying below 1 byte per second for this long.
constexpr long kLowSpeedSeconds = 30;

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

// The static is built on the first call, once even when threads race for it, and cleaned up at
// program exit.
void initialiseCurl()
{
    static CurlGlobal global;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Gives an empty string when the part is absent. Curl allocates the text, so it is copied and then
// released with curl_free.
std::string urlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return {};
    std::string out(text);
    curl_free(text);
    return out;
}

bool isLoopbackHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

struct Transfer {
    uint64_t maxBytes = 0;
    uint64_t received = 0;
    bool tooLarge = false;
    std::function<bool(const char*, size_t)> sink;
    const FetchProgress* progress = nullptr;
};

// Anything but the full byte count tells curl to stop. The limit is inclusive and tested before
// the sink runs: with maxBytes 100 and 90 received, 10 more bytes pass, while 11 are refused whole
// and none of them is written.
size_t onData(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (t->received + bytes > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    t->received += bytes;
    return t->sink(data, bytes) ? bytes : 0;
}

// The caller's function returns true to go on; a nonzero result here makes curl abort. The total
// is 0 while the size is unknown.
int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->progress && *t->progress)
        return (*t->progress)(static_cast<uint64_t>(now), static_cast<uint64_t>(total)) ? 0 : 1;
    return 0;
}

FetchOutcome transfer(const std::string& url, Transfer& t)
{
    FetchOutcome outcome;
    if (std::string refusal = addressRefusal(url); !refusal.empty()) {
        outcome.error = "cannot download " + url + ": " + refusal;
        return outcome;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        outcome.error = "cannot download " + url + ": out of memory";
        return outcome;
    }
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A mirror may send us elsewhere, but only to HTTPS.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // This is stricter than the first address: a local http server cannot redirect even to another
    // local http address.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Keeps curl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    // Refuses at once when the server announces too large a size. Without an announced size,
    // onData enforces the limit as the bytes arrive.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Quillon-Update/1");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Curl calls the progress function only when this is turned off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    {
        std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
        // This machine is never reached through a proxy.
        if (isLoopbackHost(urlPart(parsed.get(), CURLUPART_HOST)))
            curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    }
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Tested first because a stop from onData reaches here as a general write error, and only the
    // flag tells the two apart.
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        outcome.error = "cannot download " + url + ": larger than " + std::to_string(t.maxBytes) + " bytes";
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
        outcome.error = "download of " + url + " cancelled";
    } else if (rc != CURLE_OK) {
        // The buffer stays empty when curl has no detail to give, so the general text for the code
        // stands in.
        outcome.error = "cannot download " + url + ": " + (errorText[0] ? errorText : curl_easy_strerror(rc));
    } else if (status != 200) {
        outcome.error = "cannot download " + url + ": the server answered " + std::to_string(status);
    } else {
        outcome.ok = true;
    }
    return outcome;
}

} // namespace

// An empty result means the address may be used; otherwise it is the reason to show. Plain http to
// localhost passes, while plain http to any other name is refused.
std::string addressRefusal(const std::string& url)
{
    initialiseCurl();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return "not a web address";
    std::string scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    if (scheme == "https")
        return {};
    if (scheme == "http" && isLoopbackHost(urlPart(parsed.get(), CURLUPART_HOST)))
        return {};
    return "only https addresses are used (plain http only to this machine)";
}

// Setting a second address on the same handle resolves it against the first: with a base path of
// /a/b.json, c.zip becomes /a/c.zip, and a full address replaces the base. The result is empty on
// failure. Whether the address may be used is decided later, in transfer().
std::string resolveAddress(const std::string& base, const std::string& address)
{
    initialiseCurl();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK
        || curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return {};
    return urlPart(parsed.get(), CURLUPART_URL);
}

// The body is emptied at the start and again on failure, so the caller gets either the complete
// answer or nothing.
FetchOutcome FetchBody(const std::string& url, std::string& body, uint64_t maxBytes)
{
    initialiseCurl();
    body.clear();
    Transfer t;
    t.maxBytes = maxBytes;
    t.sink = [&body](const char* data, size_t size) {
        body.append(data, size);
        return true;
    };
    FetchOutcome outcome = transfer(url, t);
    if (!outcome.ok)
        body.clear();
    return outcome;
}

FetchOutcome DownloadFile(const std::string& url, const std::string& path, uint64_t maxBytes,
                          const FetchProgress& progress)
{
    initialiseCurl();
    platform::AtomicFile file(path);
    // Opened before the transfer, so a path that cannot be written costs no download.
    if (!file.open())
        return {false, file.errorText()};
    Transfer t;
    t.maxBytes = maxBytes;
    t.progress = &progress;
    t.sink = [&file](const char* data, size_t size) { return file.write(data, size); };
    FetchOutcome outcome = transfer(url, t);
    // The file is committed only after a complete transfer with status 200, and a failed commit
    // turns the success into an error.
    if (outcome.ok && !file.commit()) {
        outcome.ok = false;
        outcome.error = file.errorText();
    }
    return outcome;
}

} // namespace quillon::update
