/* Scripted decoder engine for the dispatcher tests. One library exports the
 * factories of all three engines; a test copies it under an engine's file
 * name. It reads "script.txt" from its own folder and appends every call it
 * receives to "calls.log" there.
 *
 * Script lines (engine = 0 ZBar, 1 ZXing, 2 RaviziZxing):
 *   <engine> result <type> <text> [x y w h]   found when <type> is asked for
 *   <engine> count0                           GetBarcodeTypeCount answers 0
 *   <engine> unfinished                       IsFinished stays false
 *   <engine> throw | throwint                 Decode throws (std exception | int)
 *   <engine> nullfactory                      the factory returns null
 *   <engine> noreader                         CreateReader gives no reader
 *   <engine> sleep <ms>                       Decode takes that long
 */
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine_common.h"

namespace {

using namespace qvx_decoders;

// Asks the dynamic loader which file holds a variable of this library. Each test works with a copy
// in a folder of its own, so script and log are found beside that copy and tests do not mix.
std::string OwnFolder() {
    Dl_info info{};
    static int anchor;
    if (!dladdr(&anchor, &info) || !info.dli_fname) return "./";
    std::string p = info.dli_fname;
    auto slash = p.rfind('/');
    return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

// Reads the file anew on each call, so a test can change the script between two decodes. The
// engine number is cut off: for engine 1 the line "1 result 4 hello" becomes result, 4, hello.
// Lines of fewer than two words are dropped, which is why callers may use l[0] unchecked. Words
// are split at blanks, so a scripted text cannot contain one.
std::vector<std::vector<std::string>> ScriptFor(int engine) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(OwnFolder() + "script.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::vector<std::string> words;
        std::string w;
        while (ss >> w) words.push_back(w);
        if (words.size() >= 2 && words[0] == std::to_string(engine)) lines.emplace_back(words.begin() + 1, words.end());
    }
    return lines;
}

bool HasFlag(int engine, const char* flag) {
    for (const auto& l : ScriptFor(engine))
        if (l[0] == flag) return true;
    return false;
}

// Opens, appends and closes for each entry, so several engine copies in one folder write to the
// same log and a test can read it at any moment.
void Log(int engine, const std::string& what) {
    std::ofstream out(OwnFolder() + "calls.log", std::ios::app);
    out << engine << ' ' << what << '\n';
}

class ScriptBackend : public DecoderBackend {
public:
    explicit ScriptBackend(int engine) : m_engine(engine) {}
    // Ignores the image: a scripted symbol is found when its type is among those asked for, in
    // script order. The dispatcher's handing out of types thus decides the result.
    bool Decode(const GrayImage&, const std::vector<int>& types, int, std::vector<FoundSymbol>& out) override {
        for (const auto& l : ScriptFor(m_engine)) {
            // Needs the word result, a type and a text; shorter lines are ignored.
            if (l[0] != "result" || l.size() < 3) continue;
            int type = std::stoi(l[1]);
            bool wanted = false;
            for (int t : types) wanted |= t == type;
            if (!wanted) continue;
            FoundSymbol f;
            f.type = type;
            f.text = l[2];
            f.raw.assign(f.text.begin(), f.text.end());
            // Seven words are result, type, text and the four box numbers. With fewer numbers the
            // symbol is reported without a box.
            if (l.size() >= 7) {
                f.hasBox = true;
                f.box = {std::stoll(l[3]), std::stoll(l[4]), std::stoll(l[5]), std::stoll(l[6])};
            }
            out.push_back(f);
        }
        return true;
    }
    int engine() const { return m_engine; }

private:
    int m_engine;
};

// Logs what the dispatcher asks and then passes the call to CEngineReader, so the log also shows
// calls that the base refuses. AssignImage logs afterwards because its line includes the pixels as
// the base stored them.
class ScriptReader : public CEngineReader {
public:
    explicit ScriptReader(ScriptBackend* b) : CEngineReader(b), m_engine(b->engine()) {}
    int SetBarcodeTypes(const tagZEQBARCODE_BARCODETYPE* types, int count) override {
        std::string s;
        for (int i = 0; types && i < count; ++i) s += (i ? "," : "") + std::to_string(types[i]);
        // A null or empty list is logged as a dash, which keeps the entry visible as two words.
        Log(m_engine, "types " + (s.empty() ? std::string("-") : s));
        return CEngineReader::SetBarcodeTypes(types, count);
    }
    int GetBarcodeTypeCount() override {
        return HasFlag(m_engine, "count0") ? 0 : CEngineReader::GetBarcodeTypeCount();
    }
    int SetROIs(const ZEQBarcodeROI* rois, unsigned int count) override {
        Log(m_engine, "rois " + std::to_string(count));
        return CEngineReader::SetROIs(rois, count);
    }
    int SetCharset(int charset) override {
        Log(m_engine, "charset " + std::to_string(charset));
        // Returns a code that names the engine, such as 101 for ZXing, so a test can see whose
        // return value reached the caller.
        return CEngineReader::SetCharset(charset) == 0 ? 100 + m_engine : -1;
    }
    int AssignImage(const unsigned char* p, int w, int h, bool rgb, bool padded) override {
        int rc = CEngineReader::AssignImage(p, w, h, rgb, padded);
        std::string line = "image " + std::to_string(w) + "x" + std::to_string(h) + (rgb ? " rgb" : " gray");
        // Pixel values are listed only for accepted images of at most 64 stored bytes, for example
        // 8 by 8, so that a whole page does not fill the log.
        if (rc == 0 && m_image.pixels.size() <= 64) {
            line += " :";
            for (unsigned char c : m_image.pixels) line += " " + std::to_string(c);
        }
        Log(m_engine, line);
        return rc;
    }
    // The call is logged first, so a decode that throws still leaves its trace. The throw flags
    // come before the waiting lines, and an engine scripted with both does not wait.
    int Decode() override {
        Log(m_engine, "decode");
        if (HasFlag(m_engine, "throw")) throw std::runtime_error("scripted failure");
        // An int is no std::exception, so only a catch-all handler in the caller stops it.
        if (HasFlag(m_engine, "throwint")) throw 7;
        for (const auto& l : ScriptFor(m_engine)) {
            if (l[0] == "sleep" && l.size() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(l[1])));
            // "wait <file>": decodes once the test has made the file (60 s at most)
            if (l[0] == "wait" && l.size() > 1) {
                // The file name is used as written, not relative to the library's folder, so a
                // script should give a full path. When the bound passes, the decode goes on anyway
                // and the test fails on its own checks instead of hanging.
                auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (access(l[1].c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < bound)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return CEngineReader::Decode();
    }
    bool IsFinished() override { return !HasFlag(m_engine, "unfinished") && CEngineReader::IsFinished(); }

private:
    int m_engine;
};

IZEQBarcode_Reader* MakeReader(CEngineBarcode* engine) {
    // Valid because Engine gives each CEngineBarcode a ScriptBackend and nothing else.
    auto* b = static_cast<ScriptBackend*>(engine->backend());
    if (HasFlag(b->engine(), "noreader")) return nullptr;
    return new ScriptReader(b);
}

// The code is used directly as an index and must be 0, 1 or 2. The backends are declared first
// because the engines keep pointers to them. The call is logged before a scripted null is
// returned, so a test can tell a factory that gave null from one that was not called.
IZEQBarcode* Engine(int code) {
    static ScriptBackend backends[3] = {ScriptBackend(0), ScriptBackend(1), ScriptBackend(2)};
    static CEngineBarcode engines[3] = {CEngineBarcode(&backends[0], MakeReader),
                                        CEngineBarcode(&backends[1], MakeReader),
                                        CEngineBarcode(&backends[2], MakeReader)};
    Log(code, "factory");
    if (HasFlag(code, "nullfactory")) return nullptr;
    return &engines[code];
}

} // namespace

// Each copy exports all three names; the dispatcher asks for the one that belongs to the file
// name, so the name given to the copy decides which engine it plays.
ZEQBARCODE_EXPORT IZEQBarcode* GetILibZBarInstance() { return Engine(0); }
ZEQBARCODE_EXPORT IZEQBarcode* GetLibzxingInstance() { return Engine(1); }
ZEQBARCODE_EXPORT IZEQBarcode* GetLibRaViziZXingInstance() { return Engine(2); }
