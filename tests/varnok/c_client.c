/* A C caller that knows only the public header and the shared library. */
#include <varnok.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Counts failed checks. check() reports and carries on instead of stopping, so one run lists each
   failed check, and main turns the count into the exit status. */
static int failures = 0;

static void check(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static void onProgress(void* slot)
{
    (void)slot;
}

/* A loopback port that refuses connections: bound, never listened on. */
static int closedPort(int* fd)
{
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    /* sin_port stays 0 from the memset, so bind lets the kernel pick a free port and getsockname
       reads the choice back into address. */
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    *fd = socket(AF_INET, SOCK_STREAM, 0);
    if (*fd < 0 || bind(*fd, (struct sockaddr*)&address, sizeof address) != 0
        || getsockname(*fd, (struct sockaddr*)&address, &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

int main(int argc, char** argv)
{
    int fd = -1;
    /* fd stays open until the end of main. While it is bound, no other program can take the port
       and start answering on it. */
    int port = closedPort(&fd);
    subtitle_context* context;
    const char* text = NULL;
    char* session = NULL;
    char* finger;
    char address[VARNOK_ALIPAY_ADDRESS_MAX];
    UploadInfo info;

    check(port > 0, "a closed loopback port");
    check(errnum == 0, "errnum starts at 0");
    check(strcmp(subtitle_strerror(20), "\xB5\xC7\xC2\xBC\xB3\xC9\xB9\xA6") == 0, "GBK text of 20");

    context = subtitle_start("127.0.0.1", port);
    check(context != NULL, "subtitle_start");
    check(subtitle_balance(context, "s", &text) == -1 && errnum == 5, "refused connection gives 5");
    check(subtitle_login(context, "u", "p", &session) == -1 && errnum == 5, "login fails with 5");

    memset(&info, 0, sizeof info);
    /* The slot only has to point somewhere, because onProgress ignores it. */
    info.progressSlot = &info;
    info.progressCallback = onProgress;
    /* argv[0] serves as both audio and text: a file that exists, so the expected 5 comes from the
       connection and not from opening a file. */
    check(subtitle_audio(context, "u", "s", argv[0], argv[0], &info, &text) == -1 && errnum == 5,
          "upload fails with 5");
    subtitle_end(context);

    finger = file_finger(argv[0]);
    check(finger != NULL && strlen(finger) == 32, "file_finger of this program");
    /* The digest is a heap string that the caller owns and releases with free(). */
    free(finger);

    check(subtitle_alipay("sid", "user", address) == (int)strlen(address), "subtitle_alipay");

    (void)argc;
    close(fd);
    if (failures == 0)
        printf("c client: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
