/* Test helpers: private library folders holding libsymbread and chosen
 * engines (copies), so that each test controls which engines exist. */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "symbread/zeq_barcode.h"

namespace symtest {

using namespace ZEQBarcode;

std::string MakeTempDir();
void CopyFile(const std::string& from, const std::string& to);
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
/* Runs a shell command, returns its standard output. */
std::string RunCommand(const std::string& cmd, int* status = nullptr);

struct LibFolder {
    std::string dir;
    void* handle = nullptr;
    IZEQBarcode* decoder = nullptr;
    IZEQBarcode* Instance();           // ZEQBARCODEGetInstance of this copy
    std::vector<std::string> Log();    // the scripted engines' calls
    void ClearLog();
};

/* engines: pairs of (source library, file name in the folder). The folder
 * gets libsymbread.so and, when script is not empty, script.txt. */
LibFolder MakeFolder(const std::vector<std::pair<std::string, std::string>>& engines,
                     const std::string& script = "", const std::string& dir = "");

/* Holds one reference; releases through the base. */
template <class T> struct Held {
    T* p = nullptr;
    ~Held() { if (p) static_cast<IZEQBarcode_Base*>(p)->Release(); }
    T* operator->() const { return p; }
};

} // namespace symtest
