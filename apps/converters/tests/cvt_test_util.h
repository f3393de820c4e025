// Helpers of the converter tests: private folders, running staged programs
// with a time limit, and JPEG fixtures written with libjpeg.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cvt {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int code = -1;  // exit code; -1000 - signal when killed; -2000 on time-out
  std::string out, err;
};

// Variables to set (value) or remove (nullopt) in the child's environment.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

RunResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env = {}, const std::string& cwd = "",
              int timeoutSec = 60);

std::string StageBin(const std::string& name);
std::string StageLib();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

struct JpegSpec {
  int width = 64, height = 48;
  int components = 3;  // 1 or 3
  int quality = 90;
  // JFIF density; units < 0 writes no JFIF segment.
  int jfifUnits = 1, densityX = 72, densityY = 72;
  double exifDpi = 0;  // > 0: an EXIF segment with X/YResolution in dots per inch
  bool progressive = false;
};
// Writes a textured picture (so compression has something to work on).
void MakeJpeg(const std::string& path, const JpegSpec& spec);

}  // namespace cvt
