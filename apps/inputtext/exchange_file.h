// Exchange files between the desktop application and the name-input dialog:
// reads and writes that accept only a regular file the user owns.
#pragma once

#include <string>

namespace qvx::exchange {

inline constexpr const char* kRequestFile = "/tmp/FOLV_InputText.txt";
inline constexpr const char* kPidFile = "/tmp/ppid_FOLV.txt";

// Replaces the whole content of `path` with `data` (mode 0600). Opens without
// following links and without truncating, truncates only after checking the
// file is regular and owned by the effective user. Returns 0, or -1 with a
// reason in `*why`.
int writeFile(const char* path, const std::string& data, std::string* why = nullptr);

// The first line of `path` without its line end, under the same checks.
// Returns 0, or -1 with a reason in `*why` (missing file, not regular, foreign).
int readFirstLine(const char* path, std::string* line, std::string* why = nullptr);

// Parses a decimal process id (surrounding blanks allowed); -1 unless the
// whole text is one positive number.
long parsePid(const std::string& text);

}  // namespace qvx::exchange
