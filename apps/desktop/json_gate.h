// The JSON syntax gate: a byte-at-a-time automaton for the grammar of
// RFC 4627 (top level an object or an array), with a nesting limit.
#pragma once

#include <cstddef>
#include <string>

namespace folivant {

// 0 when `text` (up to its first zero byte or byte above 0x7F) is one
// complete JSON text with at most depth - 1 nested levels, else -1.
int jsonGate(const char* text, int depth = 100);

// A malloc'ed copy of `text` in which every byte above 0x7F is "*".
char* replaceHighBytes(const char* text);

// The gate as every JSON file of the application passes it: on a copy with
// the bytes above 0x7F replaced.
bool passesJsonGate(const std::string& text);

// A file read line by line, each line followed by "\n"; false when it is
// missing or empty.
bool readLinesFile(const std::string& path, std::string* text);

}  // namespace folivant
