/* Portable replacements for desktop-system services, shared by the image,
 * OCR and OFD libraries: profile (INI) reading, bounded string helpers,
 * length-prefixed strings, clocks, file copy, UTF-8 <-> wide text, and the
 * finder of the calling library's own folder. Nothing here is exported. */
#ifndef ZCOMMON_H
#define ZCOMMON_H

#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* UTC calendar record. */
typedef struct ZC_SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} ZC_SYSTEMTIME;

/* Fills the own folder from /proc/self/maps. Runs once when the binary holding
 * this module is loaded; later calls do nothing. */
void FindOwnFolder(void);
/* Folder of the binary this module is linked into, with a trailing "/", or "". */
const char *ZC_OwnFolder(void);
/* Install root ("<root>/" holding bin/ and scansdk/), derived from the own folder:
 * scansdk/lib/ocr/ -> ../../../, scansdk/lib/ and scansdk/lib/<sub>/ -> the folder
 * holding scansdk/, bin/ -> ../; else the own folder. "" when the own folder is unknown. */
const char *ZC_InstallRoot(void);

/* Bounded formatted print; gives what vsnprintf gives (-1 for a null buffer with a size). */
int sprintf_s(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* Reads one key of an INI file into buffer (cut to size - 1, terminated) and gives
 * its length; the default when file, section or key is missing; -1 for a null
 * section, key, buffer or file name (or a negative size); 0 for size 0. A bare
 * name that does not open is looked for in each folder of PATH. */
int GetPrivateProfileString(const char *section, const char *key, const char *def, char *buffer, int size,
                            const char *file);
int GetPrivateProfileInt(const char *section, const char *key, int def, const char *file);
/* As GetPrivateProfileString, but never searches PATH: for files that decide
 * what code is loaded. */
int GetPrivateProfileStringNoSearch(const char *section, const char *key, const char *def, char *buffer,
                                    int size, const char *file);

/* Length-prefixed strings: an 8-byte length, the characters, a zero character.
 * The handle points at the characters. */
char *SysAllocStringByteLen(const char *bytes, uint32_t length);
char *SysAllocString(const char *text);
void SysFreeString(char *handle);
uint32_t SysStringByteLen(const char *handle);
wchar_t *SysAllocStringLen(const wchar_t *chars, uint32_t length);
wchar_t *SysAllocStringW(const wchar_t *text);
void SysFreeStringW(wchar_t *handle);
uint32_t SysStringLen(const wchar_t *handle);

/* Monotonic milliseconds; ends the process (status 1) when the clock is unreadable. */
uint32_t GetTickCount(void);
uint64_t GetTickCount64(void);
/* 0, or -1 for a null pointer or size 0. strcpy_s cuts to size - 1; strcat_s
 * appends only when the whole text fits and otherwise leaves dst unchanged. */
int strcpy_s(char *dst, size_t size, const char *src);
int strcat_s(char *dst, size_t size, const char *src);
char *strtok_s(char *str, const char *delim, char **cursor);
/* Opens path into *file; 0 on success, an errno value (and *file null) on failure. */
int fopen_s(FILE **file, const char *path, const char *mode);
/* Copies src to dst (0600 while copying, then the source's mode, owner and times).
 * 1 on success, 0 on failure; with fail_if_exists an existing dst is not touched. */
int CopyFile(const char *src, const char *dst, int fail_if_exists);
void GetSystemTime(ZC_SYSTEMTIME *st);

#ifdef __cplusplus
}

/* Removes leading and trailing bytes <= 32. */
void TrimString(std::string &s);
/* Conversions: length -1 means up to the terminator; length 0, below -1 or a
 * null pointer gives an empty result. Invalid UTF-8 bytes decode to U+FFFD. */
std::string WideToUtf8Len(const wchar_t *text, long length);
std::string WideToUtf8(const wchar_t *text);
std::string WideStringToUtf8(const std::wstring &text);
std::wstring Utf8ToWide(const char *text, long length);
std::wstring Utf8ToWideZ(const char *text);
std::wstring Utf8StringToWide(const std::string &text);
std::string MakeStringN(const char *chars, long length);
std::wstring MakeWideStringN(const wchar_t *chars, long length);
std::string MakeString(const char *text);
std::wstring MakeWideString(const wchar_t *text);
#endif

#endif
