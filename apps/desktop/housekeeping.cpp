// Export and scan-folder housekeeping of BackEnd: merging through the SDK,
// moving the document out, numbering probes, opening folders, cleaning up.
// Paths go to file-system calls or argument lists only, never to a shell.
#include "backend.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDebug>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::map<QString, int> kMergeCodes = {{"PDF", QSS_IMAGE_FORMAT_PDF},  {"OFD", QSS_IMAGE_FORMAT_OFD},
                                            {"BMP", QSS_IMAGE_FORMAT_BMP},  {"TIFF", QSS_IMAGE_FORMAT_TIF},
                                            {"MTIF", QSS_IMAGE_FORMAT_MULTI_TIF}, {"JPG", QSS_IMAGE_FORMAT_JPEG}};
const std::map<QString, std::string> kExtensions = {
    {"PDF", "pdf"}, {"OFD", "ofd"}, {"BMP", "bmp"}, {"TIFF", "tif"}, {"JPG", "jpg"}};

fs::path scanFolder(BackEnd* b) { return fs::path(b->getUserHomePathForUi().toUtf8().toStdString()) / "Folivant" / "ScanDoc"; }

// Removes the plain files of `dir` (not below it, not dot files) that `pick` chooses;
// false when there was none or one could not be removed.
template <typename Pick>
bool removeFiles(const fs::path& dir, Pick pick) {
    std::error_code ec;
    bool any = false, ok = true;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || !e.is_regular_file(ec) || !pick(name)) continue;
        any = true;
        if (!fs::remove(e.path(), ec)) ok = false;
    }
    return any && ok;
}

bool endsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

namespace {

// The merge thread, and the recognition threads and programs it starts (they
// inherit it), give way to the window: on a busy machine the window still
// follows a resize at once while the document is written. This thread ends
// with the merge, so nothing else runs at the lower priority.
void yieldToTheWindow() {
    const id_t self = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    int now = getpriority(PRIO_PROCESS, self);
    if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(now + 10, 19));
}

// The SDK's merge of one document; safe off the GUI thread.
int runMerge(const QByteArray& files, QByteArray out, int code, const QString& szLangList) {
    char languages[2048] = {};
    if (szLangList != "disable") {
        QByteArray l = szLangList.toUtf8();
        std::memcpy(languages, l.constData(), std::min<size_t>(static_cast<size_t>(l.size()), sizeof languages - 1));
    }
    return QSS_MergeImg(files.constData(), out.data(), code, languages, nullptr);
}

void logMerge(const QString& fileList, const QString& outFilename, const QString& format, const QString& langs) {
    if (format == "PDF")
        qDebug().noquote() << fileList << " outFilename_char:" << outFilename << " " << (langs == "disable" ? "" : langs);
}

}  // namespace

int BackEnd::mergeImg(QString fileList, QString outFilename, QString format, QString szLangList) {
    auto code = kMergeCodes.find(format);
    if (code == kMergeCodes.end()) return -1;
    logMerge(fileList, outFilename, format, szLangList);
    int r = runMerge(fileList.toLocal8Bit(), outFilename.toLocal8Bit(), code->second, szLangList);
    if (format == "PDF") {
        logMerge(fileList, outFilename, format, szLangList);
        qDebug() << "backend merge ret:" << r;
    }
    return r;
}

int BackEnd::mergeImgAsync(QString fileList, QString outFilename, QString format, QString szLangList) {
    if (merging_.exchange(true)) return -1;
    waitForMerge();
    merge_ = std::async(std::launch::async, [this, fileList, outFilename, format, szLangList] {
        yieldToTheWindow();
        int r = mergeImg(fileList, outFilename, format, szLangList);
        // Cleared before the signal is handled: its handler may start the next one.
        merging_ = false;
        QMetaObject::invokeMethod(this, [this, r] { emit mergeFinished(r); }, Qt::QueuedConnection);
    });
    return 0;
}

void BackEnd::waitForMerge() {
    if (merge_.valid()) merge_.wait();
}

int BackEnd::moveMergeDoc(QString ScanType, QString outputFilename, QString outputFilepath, QString format) {
    auto ext = kExtensions.find(format);
    if (ext == kExtensions.end() || outputFilename.isEmpty() || outputFilename.contains('/') ||
        outputFilename.contains(QChar(0)))
        return -1;
    fs::path from = scanFolder(this);
    if (ScanType == "quickScan") from /= "quickScan";
    from /= outputFilename.toUtf8().toStdString() + "." + ext->second;
    fs::path to = outputFilepath.toUtf8().toStdString();
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return -1;
    // Into an existing folder, under the document's own name; never over a file.
    if (fs::is_directory(to, ec))
        to /= from.filename();
    else if (!fs::is_directory(to.parent_path(), ec))
        return -1;
    if (fs::exists(fs::symlink_status(to, ec))) return -1;
    // A hard link is made only where nothing stands, so a file appearing meanwhile is kept too.
    fs::create_hard_link(from, to, ec);
    if (!ec) {
        fs::remove(from, ec);
        return 0;
    }
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return -1;
    fs::remove(from, ec);
    return 0;
}

QString BackEnd::getLocalFileName(QString outputFileName, QString saveFolder_path, QString outFormat) {
    auto ext = kExtensions.find(outFormat);
    if (ext == kExtensions.end()) return QStringLiteral("NOFILE");
    const std::string base = outputFileName.toUtf8().toStdString();
    const std::string dot = "." + ext->second;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(saveFolder_path.toUtf8().toStdString(), ec)) {
        std::string n = e.path().filename().string();
        if (!n.empty() && n[0] != '.') names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    // Pass 1: exactly <base>_<digits>.<ext>; the highest number wins.
    std::string best;
    auto number = [&](const std::string& n) { return n.substr(base.size() + 1, n.size() - base.size() - 1 - dot.size()); };
    for (const auto& n : names) {
        if (n.size() <= base.size() + 1 + dot.size() || n.compare(0, base.size(), base) != 0 || n[base.size()] != '_' ||
            !endsWith(n, dot.c_str()))
            continue;
        std::string digits = number(n);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        if (best.empty()) {
            best = n;
            continue;
        }
        std::string a = number(best), b = digits;
        a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
        b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
        if (b.size() > a.size() || (b.size() == a.size() && b >= a)) best = n;
    }
    if (!best.empty()) return QString::fromUtf8((best + "\n").c_str());
    // Pass 2: the plain name, <base> and one character before the extension word.
    for (const auto& n : names)
        for (size_t p = n.find(base); p != std::string::npos; p = n.find(base, p + 1))
            if (p + base.size() + 1 + ext->second.size() <= n.size() &&
                n.compare(p + base.size() + 1, ext->second.size(), ext->second) == 0)
                return QStringLiteral("SERNUM");
    return QStringLiteral("NOFILE");
}

void BackEnd::openFileBrowser(QString filepath) {
    int r = QProcess::execute(QStringLiteral("xdg-open"), {filepath});
    if (r != 0) qDebug() << "[backend] openFileBrowser fail";
}

int BackEnd::deleteFile(QString filename) {
    fs::path p = filename.toUtf8().toStdString();
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(p, ec))) return -1;
    return fs::remove(p, ec) ? 0 : -1;
}

void BackEnd::cleanDoc() {
    std::error_code ec;
    fs::remove_all(scanFolder(this), ec);
    if (ec) qDebug() << "[backend] cleanDoc fail";
}

void BackEnd::cleanAllImg() {
    for (const char* tail : {".pnm", ".jpg", ".json"})
        if (!removeFiles(scanFolder(this), [tail](const std::string& n) { return endsWith(n, tail); }))
            qDebug() << "[backend] clean all images fail!";
}

void BackEnd::cleanTmpScanDoc() {
    if (!removeFiles(scanFolder(this), [](const std::string& n) { return n.rfind("th", 0) == 0 && endsWith(n, "jpg"); }))
        qDebug() << "[backend] clean th*jpg image fail";
}

void BackEnd::cleanJsonFile(int isQuick) {
    fs::path dir = scanFolder(this);
    if (isQuick) dir /= "quickScan";
    if (!removeFiles(dir, [](const std::string& n) { return endsWith(n, ".json"); }))
        qDebug() << "[backend] clean json files fail";
}
