/* The status queue writer: System V message queue, type-1 records of a kind
 * word and a 256-byte text.
 *
 *   sendStatusMessage   one record, never waits
 *   sendStatusRecord    the same with another kind word
 *   sendStatusText      formatted text, cut to 255 characters
 *   statusQueueOpen     the queue id of the reader
 *   receiveStatusMessage one record, waiting or not */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include "worker.h"

namespace {

struct StatusMessage {
    long mtype;
    int32_t mq_func;
    char text[kRecordText];
    char pad[4];
};
static_assert(sizeof(StatusMessage) == 272, "status record layout");

int g_status_qid = -1;

/* The key is 0x8888; in test builds QVX_STATUS_QUEUE_KEY moves it (tests run
 * in parallel). */
key_t status_key() {
#ifdef QVX_TEST_HOOKS
    const char *k = getenv("QVX_STATUS_QUEUE_KEY");
    if (k && *k) return (key_t)strtol(k, nullptr, 0);
#endif
    return (key_t)0x8888;
}

/* A queue of another user is not used; one of ours that others can reach is
 * tightened to 0600. */
int open_status_queue() {
    int id = msgget(status_key(), IPC_CREAT | 0600);
    if (id < 0) return -1;
    struct msqid_ds ds;
    if (msgctl(id, IPC_STAT, &ds) != 0) return -1;
    if (ds.msg_perm.uid != geteuid()) return -1;
    if (ds.msg_perm.mode & 077) {
        ds.msg_perm.mode &= ~077u;
        if (msgctl(id, IPC_SET, &ds) != 0) return -1;
    }
    return id;
}

}  // namespace

int statusQueueOpen() { return open_status_queue(); }

int receiveStatusMessage(int qid, long type, bool wait, int *func, char text[kRecordText]) {
    StatusMessage m;
    memset(&m, 0, sizeof m);
    ssize_t n = msgrcv(qid, &m, sizeof m - sizeof m.mtype, type, MSG_NOERROR | (wait ? 0 : IPC_NOWAIT));
    if (n < 0) return -1;
    m.text[kRecordText - 1] = '\0';
    *func = m.mq_func;
    memcpy(text, m.text, kRecordText);
    return 1;
}

int sendStatusMessage(const char *text) { return sendStatusRecord(1, text); }

int sendStatusRecord(int func, const char *text) {
    if (g_status_qid < 0) {
        g_status_qid = open_status_queue();
        if (g_status_qid < 0) {
            fputs(">>>>>>message queue error", stdout);
            return -1;
        }
    }
    StatusMessage m;
    memset(&m, 0, sizeof m);
    m.mtype = 1;
    m.mq_func = func;
    snprintf(m.text, sizeof m.text, "%s", text);
    msgsnd(g_status_qid, &m, sizeof m - sizeof m.mtype, IPC_NOWAIT | MSG_NOERROR);
    return 1;
}

int sendStatusText(const char *fmt, ...) {
    char text[kRecordText];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return sendStatusMessage(text);
}
