/* Font-file manager: scans a folder of OpenType files with their character
 * lists, counts which fonts cover the characters about to be shown, and
 * suggests the font that covers most. */
#include <cerrno>
#include <cstring>
#include <time.h>

#include "ofd_internal.h"

namespace ofd {

namespace {
const std::unordered_set<uint32_t> &InvisibleSet()
{
    static const std::unordered_set<uint32_t> set = [] {
        // The bucket count equals the number of entries: 32 + 33 controls, 8 single codes and 11
        // spaces from 0x2000 to 0x200A make 84.
        std::unordered_set<uint32_t> s(84);
        for (uint32_t c = 0; c <= 0x1F; ++c)
            s.insert(c);
        for (uint32_t c = 0x7F; c <= 0x9F; ++c)
            s.insert(c);
        for (uint32_t c : {0x20u, 0xA0u, 0x1680u, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u})
            s.insert(c);
        for (uint32_t c = 0x2000; c <= 0x200A; ++c)
            s.insert(c);
        return s;
    }();
    return set;
}
/* Built while the library loads, before any caller runs. */
[[maybe_unused]] const auto &g_invisibleAtLoad = InvisibleSet();
} // namespace

// Controls and spaces need no glyph, so they are kept out of both the coverage lists and the
// counts of characters to show.
bool IsInvisibleChar(uint32_t code) { return InvisibleSet().count(code) != 0; }

CFontfileManager::CFontfileManager() { Reset(); }

CFontfileManager::~CFontfileManager() { Clear(); }

bool CFontfileManager::IsReady() { return m_bReady; }

// Forgets the folder, the fonts and the characters to show, but keeps the ready flag and the
// default font name.
int CFontfileManager::Clear()
{
    m_strFontFolder.clear();
    m_mapFontfile.clear();
    m_mapCharToFontfiles.clear();
    m_setWordToShow.clear();
    m_nUncoveredCount = 0;
    return 0;
}

bool CFontfileManager::Reset()
{
    m_bBusy.store(false);
    m_strDefaultFontfile = "NotoSansSC-Regular.otf";
    Clear();
    m_bReady = true;
    m_nUncoveredCount = 0;
    return true;
}

// The folder is compared with a closing slash added, so "/a" and "/a/" are the same and the second
// call does not scan again. A folder that does not exist is refused before Clear, so the current
// fonts survive.
bool CFontfileManager::SetFontFolder(const char *folder)
{
    if (!m_bReady || !folder)
        return false;
    std::string f = folder;
    if (f.empty())
        f = "/";
    if (f.back() != '/')
        f += '/';
    if (f == m_strFontFolder)
        return true;
    if (!FolderExists(f))
        return false;
    Clear();
    m_strFontFolder = f;
    std::vector<std::string> folders, files;
    if (!ListFolder(f, folders, files))
        return false;
    for (const std::string &name : files) {
        std::string ext;
        GetFileExtension(name, ext);
        // Upper-casing makes .otf and .OTF equal. The cast matters because toupper is undefined
        // for the negative values a plain char can hold.
        for (char &c : ext)
            c = (char)toupper((unsigned char)c);
        if (ext != "OTF")
            continue;
        FontfileInfo info;
        info.name = name;
        long long sz = GetFileSize(f + name);
        // An unreadable size becomes the largest value, so such a font loses ties against a font
        // of known size.
        info.size = sz < 0 ? UINT64_MAX : (uint64_t)sz;
        m_mapFontfile[name] = info;
    }
    std::string listFolder = f + "CharList/";
    if (!FolderExists(listFolder))
        return false;
    // "A.otf" looks for "CharList/A.clfs"; the substring keeps the dot. The result is not checked,
    // so a font without a list stays in the map but gets no hits.
    for (const auto &kv : m_mapFontfile) {
        const std::string &name = kv.first;
        size_t dot = name.rfind('.');
        if (dot == std::string::npos)
            continue;
        LoadCharList(name, listFolder + name.substr(0, dot + 1) + "clfs");
    }
    return true;
}

bool CFontfileManager::LoadCharList(std::string fontName, std::string listPath)
{
    FILE *f = fopen(listPath.c_str(), "rb");
    if (!f)
        return false;
    std::string line;
    std::vector<uint32_t> codes;
    // Decodes one line at a time and files the font under each visible character, giving the
    // character-to-fonts index that AddWordsToShow searches.
    auto flush = [&] {
        DecodeUtf8(line.data(), line.size(), codes);
        for (uint32_t c : codes)
            if (!IsInvisibleChar(c))
                m_mapCharToFontfiles[c].insert(fontName);
        line.clear();
    };
    int ch;
    while ((ch = fgetc(f)) != EOF) {
        if (ch == '\n')
            flush();
        else
            line += (char)ch;
    }
    // The last line may lack a newline, and its characters would otherwise be lost.
    if (!line.empty())
        flush();
    fclose(f);
    return true;
}

// Each distinct visible character counts once, either as a hit for each font that has it or as
// uncovered. Adding A, A, B when the only font knows just A gives that font 1 hit and leaves 1
// uncovered.
bool CFontfileManager::AddWordsToShow(const uint32_t *codes, size_t count)
{
    if (!codes || count == 0)
        return false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = codes[i];
        if (IsInvisibleChar(c))
            continue;
        if (!m_setWordToShow.insert(c).second)
            continue;
        auto it = m_mapCharToFontfiles.find(c);
        if (it == m_mapCharToFontfiles.end()) {
            ++m_nUncoveredCount;
            continue;
        }
        for (const std::string &font : it->second) {
            auto f = m_mapFontfile.find(font);
            if (f != m_mapFontfile.end())
                ++f->second.hits;
        }
    }
    return true;
}

// Undoes AddWordsToShow. The set keeps no count of repeats, so one removal takes the character out
// however often it was added. Characters not in the set are skipped, or their counters would drop
// a second time.
bool CFontfileManager::RemoveWordsToShow(const uint32_t *codes, size_t count)
{
    if (!codes || count == 0)
        return false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = codes[i];
        if (!m_setWordToShow.erase(c))
            continue;
        auto it = m_mapCharToFontfiles.find(c);
        if (it == m_mapCharToFontfiles.end()) {
            if (m_nUncoveredCount > 0)
                --m_nUncoveredCount;
            continue;
        }
        for (const std::string &font : it->second) {
            auto f = m_mapFontfile.find(font);
            if (f != m_mapFontfile.end() && f->second.hits > 0)
                --f->second.hits;
        }
    }
    return true;
}

// Tries up to 11 times to take the busy flag, sleeping 10 microseconds after each failure, and
// returns false with the counts untouched if it never gets it.
bool CFontfileManager::ResetWordToShow()
{
    bool taken = false;
    for (int attempt = 0; attempt < 11; ++attempt) {
        bool expected = false;
        if (m_bBusy.compare_exchange_strong(expected, true)) {
            taken = true;
            break;
        }
        struct timespec req = {0, 10000}, rem{};
        // A signal can cut the sleep short; the loop then sleeps only for the time that remained.
        while (nanosleep(&req, &rem) != 0 && errno == EINTR)
            req = rem;
    }
    if (!taken)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_setWordToShow.clear();
    for (auto &kv : m_mapFontfile)
        kv.second.hits = 0;
    m_nUncoveredCount = 0;
    // The release store makes the cleared counts visible to the thread that next takes the flag.
    m_bBusy.store(false, std::memory_order_release);
    return true;
}

// Both output pointers must be null on entry. The strings returned belong to the manager, so they
// must be copied if they are to outlive a Clear or a change of folder.
bool CFontfileManager::GetSuggestFontfile(const char **folder, const char **file)
{
    if (!folder || !file || *folder || *file)
        return false;
    if (m_mapFontfile.empty())
        return false;
    // When more than a tenth of the characters is covered by no font, the default font is
    // suggested regardless of hits: 3 of 20 is over the limit, 2 of 20 is not.
    if (m_nUncoveredCount != 0 && !m_setWordToShow.empty() &&
        (double)m_nUncoveredCount / (double)m_setWordToShow.size() > 0.1) {
        *folder = m_strFontFolder.c_str();
        *file = m_strDefaultFontfile.c_str();
        return true;
    }
    uint32_t best = 0;
    for (const auto &kv : m_mapFontfile)
        if (kv.second.hits > best)
            best = kv.second.hits;
    const FontfileInfo *kept = nullptr;
    // Among fonts with the most hits the smallest file wins, and on equal size the first one met
    // stays. With no hits at all the default name is used.
    if (best > 0) {
        for (const auto &kv : m_mapFontfile) {
            if (kv.second.hits != best)
                continue;
            if (!kept || kv.second.size < kept->size)
                kept = &kv.second;
        }
    }
    *folder = m_strFontFolder.c_str();
    *file = kept ? kept->name.c_str() : m_strDefaultFontfile.c_str();
    return true;
}

} // namespace ofd
