// ROZAZOVA_SCRIPT and ROZAZOVA_RECORD of the engine stand-in in a private
// folder for the life of the object, for tests that script the engine.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace enginetest {

class Script {
public:
    explicit Script(const std::string &text) {
        char tmpl[] = "/tmp/engine_script_XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
        script_ = dir_ + "/script";
        record_ = dir_ + "/record";
        std::ofstream(script_) << text;
        setenv("ROZAZOVA_SCRIPT", script_.c_str(), 1);
        setenv("ROZAZOVA_RECORD", record_.c_str(), 1);
    }
    ~Script() {
        unsetenv("ROZAZOVA_SCRIPT");
        unsetenv("ROZAZOVA_RECORD");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;
    // The record's lines so far.
    std::vector<std::string> Record() const {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

private:
    std::string dir_, script_, record_;
};

}  // namespace enginetest
