/*
 * Varnok: client library of the recognition service.
 *
 * Every call returns 0 (or a pointer) on success and -1 (or NULL) on failure,
 * with the reason left in `errnum`; subtitle_strerror() turns it into text.
 * Texts passed in and handed out are narrow strings in the caller's ANSI code
 * page (GBK on the service's side); they go over the wire byte for byte.
 */
#ifndef VARNOK_H
#define VARNOK_H

#if defined(__GNUC__)
#define VARNOK_API __attribute__((visibility("default")))
#else
#define VARNOK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One caller's configuration and reply storage; see subtitle_start(). */
typedef struct subtitle_context subtitle_context;

/*
 * Describes a recording for subtitle_audio(). Progress is reported only when
 * both progressSlot and progressCallback are set: the library stores a
 * `const char*` progress text in the first member of the record progressSlot
 * points at, then calls progressCallback(progressSlot) on the calling thread.
 */
typedef struct UploadInfo {
    int duration;              /* whole seconds */
    const char* mediaName;     /* NULL sends "unknown" */
    int mediaSize;
    const char* sourceFinger;  /* NULL sends "unknown" */
    void* progressSlot;
    void (*progressCallback)(void* progressSlot);
} UploadInfo;

/*
 * Number of the last failing or succeeding step of a call made on this
 * thread; read it after a call returns -1. Each thread has its own copy, so
 * calls on other threads never overwrite the value a caller is about to read.
 */
extern VARNOK_API __thread int errnum;

/*
 * Numbers of `errnum` a caller may act on; subtitle_strerror() gives the text
 * of every number.
 */
#define VARNOK_ERROR_CONNECT 5              /* no connection to the service */
#define VARNOK_ERROR_SEND_FAILED 8
#define VARNOK_ERROR_REPLY_UNREADABLE 11
#define VARNOK_ERROR_REQUEST_NOT_SENT 13
#define VARNOK_ERROR_REPLY_TYPE 14
#define VARNOK_ERROR_RESUME_OFFSET 15
#define VARNOK_ERROR_RESULT_WITHOUT_BODY 16
#define VARNOK_LOGIN_DONE 20
#define VARNOK_ERROR_LOGIN_REFUSED 21       /* wrong user name or password */
#define VARNOK_ERROR_NO_SUCH_USER 23
#define VARNOK_ERROR_USER_INACTIVE 24
#define VARNOK_REGISTRATION_DONE 42
#define VARNOK_ERROR_NAME_TAKEN 43
#define VARNOK_RECOGNITION_DONE 58
#define VARNOK_ERROR_UPLOAD_FILES_UNUSABLE 61
#define VARNOK_ERROR_RECORDING_NOT_STREAMED 63
#define VARNOK_ERROR_TRANSCRIPT_NOT_STREAMED 64
#define VARNOK_ERROR_SEND_TIMED_OUT 65
#define VARNOK_ERROR_PROGRESS_WITHOUT_BODY 67
#define VARNOK_ERROR_PROGRESS_BODY_FLAG 68
#define VARNOK_ERROR_ENGINE_PROCESSING 69
#define VARNOK_ERROR_ENGINE_WRITE 70
#define VARNOK_ERROR_ENGINE_DISK_READ 71
#define VARNOK_ERROR_ENGINE_TIMED_OUT 72
#define VARNOK_ERROR_ENGINE_UNKNOWN 73
#define VARNOK_ERROR_BALANCE_EXHAUSTED 74
/* A request ended by subtitle_abort() (text: "请求已取消"). */
#define VARNOK_ERROR_ABORTED 75

/* Smallest output buffer that subtitle_alipay() may be given. */
#define VARNOK_ALIPAY_ADDRESS_MAX 2048

/* server: dotted-decimal IPv4 address; port: 1-65535. */
VARNOK_API subtitle_context* subtitle_start(const char* server, int port);
/* Releases the context and every text it handed out. NULL is ignored. */
VARNOK_API void subtitle_end(subtitle_context* context);

VARNOK_API int subtitle_regist(subtitle_context* context, const char* username,
                               const char* password, const char* email);
/* On success *session is NULL or a text the caller releases with free(). */
VARNOK_API int subtitle_login(subtitle_context* context, const char* username,
                              const char* password, char** session);
VARNOK_API int subtitle_recharge(subtitle_context* context, const char* session,
                                 const char* money);
VARNOK_API int subtitle_update(subtitle_context* context, const char* username,
                               const char* oldPassword, const char* newPassword);
VARNOK_API int subtitle_session(subtitle_context* context, const char* session);
VARNOK_API int subtitle_logout(subtitle_context* context, const char* session);

/*
 * The texts handed out by these three and by subtitle_audio() belong to the
 * context: valid until subtitle_end() or the next request of the same kind on
 * the same context. NULL when the service's reply had no body.
 */
VARNOK_API int subtitle_query(subtitle_context* context, const char* session, int start,
                              int end, const char** records);
VARNOK_API int subtitle_costlog(subtitle_context* context, const char* session, int start,
                                int end, const char** log);
VARNOK_API int subtitle_balance(subtitle_context* context, const char* session,
                                const char** balance);

/*
 * Uploads a recording and its transcript and waits for the timed text.
 * Blocks for the whole upload and recognition.
 */
VARNOK_API int subtitle_audio(subtitle_context* context, const char* username,
                              const char* session, const char* audioPath,
                              const char* transcriptPath, const UploadInfo* info,
                              const char** result);

/*
 * Writes the top-up page's address into `address` (at least
 * VARNOK_ALIPAY_ADDRESS_MAX bytes) and returns its length, or -1.
 * Makes no request and leaves errnum alone.
 */
VARNOK_API int subtitle_alipay(const char* session, const char* username, char* address);

/*
 * Makes the request running on `context` in another thread, and every later
 * request on it, fail soon (within a tenth of a second) with errnum
 * VARNOK_ERROR_ABORTED. Safe to call from any thread, any number of times,
 * while the context exists; an aborted context stays aborted.
 */
VARNOK_API void subtitle_abort(subtitle_context* context);

/* GBK text for an error number; "" for 0; never NULL. */
VARNOK_API const char* subtitle_strerror(int number);

/* MD5 of the file's content as 32 lowercase hex digits; release with free(). */
VARNOK_API char* file_finger(const char* path);

#ifdef __cplusplus
}
#endif

#endif
