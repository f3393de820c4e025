// Barcode-based naming: the barcode text of an SDK result, the long-lived
// barcode thread with its two workers, and the length limit of export names.
#include "backend.h"

#include <QDebug>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <thread>

namespace backend_state {
extern std::atomic<int> scanFinished;
extern std::atomic<int> isQuick;
// Runs `fn` with the instance that receives the notifications, if any, while it cannot go away.
void withTarget(void (*fn)(BackEnd*, void*), void* arg);
bool takeFrontOfBarcodeQueue(QString* path);
bool barcodeQueueEmpty();
// Blocks until the queue holds a file or `ready` (called under the queue lock) holds.
void waitForBarcodeWork(const std::function<bool()>& ready);
}  // namespace backend_state

namespace {

// Holds 1 from the moment the barcode loop takes a file until it closes that batch, and 0
// otherwise.
std::atomic<int> recognizeFinished{0};

// Length of the UTF-8 sequence that starts with `c` (1 for stray bytes).
size_t sequenceLength(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

// Each code is exactly three bytes long, which parseBarcodeData_Data relies on when it counts and
// copies; null means the character is kept as it is.
const char* codeOf(char c) {
    switch (c) {
    case '!': return "%21"; case '#': return "%23"; case '$': return "%24"; case '&': return "%26";
    case '\'': return "%27"; case '(': return "%28"; case ')': return "%29"; case '*': return "%2A";
    case '+': return "%2B"; case ',': return "%2C"; case '.': return "%2E"; case '/': return "%2F";
    case ':': return "%3A"; case ';': return "%3B"; case '=': return "%3D"; case '?': return "%3F";
    case '@': return "%40"; case '[': return "%5B"; case '\\': return "%5C"; case ']': return "%5D";
    default: return nullptr;
    }
}

void getBarcodeData(char* filename, char** json, int* length) {
    using Fn = int (*)(const char*, int, char**, int*);
    // Looked up once and kept. Where the SDK lacks the function, json stays null and the file
    // simply yields no barcode.
    static Fn fn = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "QSS_GetBarcodeData"));
    qDebug().noquote() << "[getBarcodeData]filename:" << filename;
    *length = 0;
    int n = 0;
    if (fn) fn(filename, 1, json, &n);
    *length = n;
    qDebug() << "[getBarcodeData]iOutLengthOfBarcodeData:" << n;
}

// Runs on a worker thread. *result stays null when the SDK gives no JSON; otherwise it receives a
// malloc'ed buffer that recognizeBarcode frees after the join.
void recognizeBarcode_thread(std::string filename, char** result) {
    qDebug().noquote() << "[recognizeBarcode_thread]" << filename.c_str();
    std::string copy = filename;
    char* json = nullptr;
    int length = 0;
    getBarcodeData(copy.data(), &json, &length);
    if (json) {
        qDebug().noquote() << "[recognizeBarcode_thread]barcodedata:(" << std::strlen(json) << "):" << json;
        *result = parseBarcodeData_Data(json);
        std::free(json);
    }
    qDebug() << "[recognizeBarcode_thread]recognizeBarcode_thread end";
}

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

struct Report {
    int quick;
    QString file, barcode;
};

void postFinished(BackEnd* b, void*) { QMetaObject::invokeMethod(b, "sigRecognizeFinished", Qt::QueuedConnection); }

// The Report sits on the caller's stack: withTarget calls this before it returns, and the queued
// call copies its arguments.
void postReport(BackEnd* b, void* arg) {
    auto* r = static_cast<Report*>(arg);
    QMetaObject::invokeMethod(b, "sendBarcodeDataSig", Qt::QueuedConnection, Q_ARG(int, r->quick),
                              Q_ARG(QString, r->file), Q_ARG(QString, r->barcode));
}

}  // namespace

// Searches the text for the key instead of parsing JSON, so a key that merely ends in Barcode
// matches too. Whitespace inside a value is dropped: the values "A/1" and "B 2" give A%2F1_B2. The
// caller frees the result, which is null only when the allocation fails.
char* parseBarcodeData_Data(const char* json) {
    char* out = static_cast<char*>(std::calloc(256, 1));
    if (!out || !json) return out;
    static const char kKey[] = "Barcode\":";
    size_t len = 0;
    const char* at = std::strstr(json, kKey);
    bool any = false;
    while (at && len < 250) {
        const char* colon = std::strchr(at, ':');
        const char* quote = colon ? std::strchr(colon + 1, '"') : nullptr;
        if (!quote) break;
        const char* p = quote + 1;
        while (*p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') break;
            // Whole characters only, and never past 252 bytes.
            size_t n = sequenceLength(c);
            const char* code = codeOf(*p);
            size_t add = code ? 3 : n;
            // At 249 bytes a three-byte code still fits (252), while a four-byte character is
            // refused (253). The separator then brings the length to 253 at most, so the zeroed
            // 256-byte buffer stays terminated.
            if (len >= 250 || len + add > 252) break;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
                ++p;
                continue;
            }
            if (code) {
                std::memcpy(out + len, code, 3);
                len += 3;
                ++p;
                continue;
            }
            // Stops at the terminator, so a sequence cut short at the end of the text is not read
            // past it.
            size_t k = 0;
            while (k < n && p[k]) ++k;
            std::memcpy(out + len, p, k);
            len += k;
            p += k;
        }
        if (len < 255) out[len++] = '_';
        any = true;
        at = std::strstr(p, kKey);
    }
    // Each value was followed by "_", so the last one is taken off again.
    if (any && len > 0) out[--len] = '\0';
    return out;
}

int BackEnd::ifBarcodeRecognizeFinished() { return recognizeFinished; }

void BackEnd::sendBarcodeDataSig(int quick, QString filename, QString barcode) { emit barcodeData(quick, filename, barcode); }

QString BackEnd::limitOutputNameLength(QString barcodedata) {
    QByteArray bytes = barcodedata.toLocal8Bit();
    if (bytes.size() > 250) {
        // If a three-byte character fills bytes 248 to 250, byte 250 is a continuation byte and
        // the cut moves back to 248, dropping that character whole.
        int cut = 250;
        // Back off to the start of a character.
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes.truncate(cut);
    }
    return QString::fromUtf8(bytes);
}

void recognizeBarcode() {
    using namespace backend_state;
    qDebug() << "[recognizeBarcode]start!!";
    for (;;) {
        // The previous round has joined its workers and posted their reports, so an empty queue
        // here means the batch may be closed. scanFinished is -1 while a scan runs, 1 once it has
        // returned and 0 after init; at -1 the batch stays open, as more pages may come.
        if (recognizeFinished == 1 && barcodeQueueEmpty()) {
            if (scanFinished == 1) {
                qDebug() << "[recognizeBarcode]scan finish and no file to recognize";
                if (isQuick == 1) {
                    // The flags are reset before the signal is posted, so a scan started in
                    // response to it does not have its new values overwritten here.
                    isQuick = 0;
                    scanFinished = -1;
                    recognizeFinished = 0;
                    withTarget(postFinished, nullptr);
                } else {
                    scanFinished = -1;
                    recognizeFinished = 0;
                }
            } else if (scanFinished == 0) {
                withTarget(postFinished, nullptr);
                recognizeFinished = 0;
            }
        }
        struct Slot {
            QString path;
            char* result = nullptr;
            std::thread worker;
        } work[2];
        int started = 0;
        for (Slot& s : work) {
            QString path;
            if (!takeFrontOfBarcodeQueue(&path)) break;
            recognizeFinished = 1;
            s.path = path;
            qDebug().noquote() << "[recognizeBarcode]filename:" << path;
            // The worker writes through &s.result, which stays valid because the thread is joined
            // before this round's slots go out of scope.
            s.worker = std::thread(recognizeBarcode_thread, path.toUtf8().toStdString(), &s.result);
            ++started;
        }
        // Joining in start order keeps the reports in queue order even when the second worker ends
        // first. A file without a result is still reported, with an empty barcode.
        for (int i = 0; i < started; ++i) {
            Slot& s = work[i];
            s.worker.join();
            QString barcode;
            if (s.result) {
                qDebug().noquote() << "[recognizeBarcode]result:" << s.result;
                barcode = QString::fromUtf8(s.result);
                std::free(s.result);
            }
            Report r{isQuick.load(), fileNameOf(s.path), barcode};
            withTarget(postReport, &r);
        }
        // Sleeps until a file arrives or a batch's end (or an init) is still to be reported.
        waitForBarcodeWork([] { return recognizeFinished == 1 && scanFinished != -1; });
    }
}

void startRecognizeBarcode() { std::thread(recognizeBarcode).detach(); }
