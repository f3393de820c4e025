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

/* Folder of the binary this module is linked into, with a trailing "/", or "". */
const char *ZC_OwnFolder(void);
/* Install root ("<root>/" holding bin/ and scansdk/), derived from the own folder:
 * scansdk/lib/ocr/ -> ../../../, scansdk/lib/ -> ../../, bin/ -> ../; else the own folder. */
const char *ZC_InstallRoot(void);

int sprintf_s(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int GetPrivateProfileString(const char *section, const char *key, const char *def, char *buffer, int size,
                            const char *file);
int GetPrivateProfileInt(const char *section, const char *key, int def, const char *file);
/* As GetPrivateProfileString, but never searches PATH: for files that decide
 * what code is loaded. */
int GetPrivateProfileStringNoSearch(const char *section, const char *key, const char *def, char *buffer,
                                    int size, const char *file);

char *SysAllocStringByteLen(const char *bytes, uint32_t length);
char *SysAllocString(const char *text);
void SysFreeString(char *handle);
uint32_t SysStringByteLen(const char *handle);
wchar_t *SysAllocStringLen(const wchar_t *chars, uint32_t length);
wchar_t *SysAllocStringW(const wchar_t *text);
void SysFreeStringW(wchar_t *handle);
uint32_t SysStringLen(const wchar_t *handle);

uint32_t GetTickCount(void);
uint64_t GetTickCount64(void);
int strcpy_s(char *dst, size_t size, const char *src);
int strcat_s(char *dst, size_t size, const char *src);
char *strtok_s(char *str, const char *delim, char **cursor);
/* Opens path into *file; 0 on success, an errno value (and *file null) on failure. */
int fopen_s(FILE **file, const char *path, const char *mode);
int CopyFile(const char *src, const char *dst, int fail_if_exists);
void GetSystemTime(ZC_SYSTEMTIME *st);

#ifdef __cplusplus
}

void TrimString(std::string &s);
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
