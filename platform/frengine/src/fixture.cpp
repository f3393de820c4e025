/* FRENGINE_FIXTURE (test builds): recognition returns the described document
 * verbatim instead of reading the pages. The description is JSON:
 * {"languages": [names], "pages": [{"blocks": [block]}], "cards": [[field]]}
 * block: {"type", "box": [l,t,r,b], "paragraphs": [paragraph], "cells": [{"box", "paragraphs"}]}
 * paragraph: {"text", "box", "chars": [char], "words": [word], "lines": [[7 ints]]}
 * char: {"box", "property", "variants": [[text, confidence]]}
 * word: {"text", "first", "box", "variants": [{"text", "confidence", "chars": [char]}]}
 * field: {"type", "value", "boxes": [[l,t,r,b]]} */
#include <fstream>
#include <nlohmann/json.hpp>

#include "fre_internal.h"

namespace fre {
namespace {

using nlohmann::json;

#ifdef QVX_TEST_HOOKS
bool Load(json &out) {
    const char *path = getenv("FRENGINE_FIXTURE");
    if (!path || !*path) return false;
    std::ifstream in(path);
    out = json::parse(in, nullptr, false);
    return !out.is_discarded();
}
#endif

Box4 BoxFrom(const json &j) {
    Box4 b;
    if (j.is_array() && j.size() == 4) b = {j[0].get<int>(), j[1].get<int>(), j[2].get<int>(), j[3].get<int>()};
    return b;
}

CharData CharFrom(const json &j) {
    CharData c;
    c.box = BoxFrom(j.value("box", json()));
    c.suspicious = j.value("property", false);
    for (const auto &v : j.value("variants", json::array()))
        c.variants.push_back({FromUtf8(v[0].get<std::string>()), v[1].get<int>()});
    return c;
}

ParagraphData ParagraphFrom(const json &j) {
    ParagraphData p;
    p.text = FromUtf8(j.value("text", ""));
    p.box = BoxFrom(j.value("box", json()));
    for (const auto &c : j.value("chars", json::array())) p.chars.push_back(CharFrom(c));
    for (const auto &w : j.value("words", json::array())) {
        WordData wd;
        wd.text = FromUtf8(w.value("text", ""));
        wd.first = w.value("first", 0);
        wd.box = BoxFrom(w.value("box", json()));
        for (const auto &v : w.value("variants", json::array())) {
            WordVariantData vd;
            vd.text = FromUtf8(v.value("text", ""));
            vd.confidence = v.value("confidence", 0);
            for (const auto &c : v.value("chars", json::array())) vd.chars.push_back(CharFrom(c));
            wd.variants.push_back(std::move(vd));
        }
        p.words.push_back(std::move(wd));
    }
    for (const auto &l : j.value("lines", json::array())) p.lines.push_back(l.get<std::vector<int>>());
    return p;
}

std::shared_ptr<BlockData> BlockFrom(const json &j) {
    auto b = std::make_shared<BlockData>();
    b->type = j.value("type", 0);
    b->box = BoxFrom(j.value("box", json()));
    for (const auto &p : j.value("paragraphs", json::array())) b->paragraphs.push_back(ParagraphFrom(p));
    for (const auto &c : j.value("cells", json::array())) {
        CellData cell;
        cell.box = BoxFrom(c.value("box", json()));
        cell.content = BlockFrom(c);
        cell.content->type = c.value("type", 0);
        b->cells.push_back(std::move(cell));
    }
    return b;
}

}  // namespace

bool FixtureActive() {
#ifdef QVX_TEST_HOOKS
    const char *path = getenv("FRENGINE_FIXTURE");
    return path && *path;
#else
    return false;
#endif
}

/* Added blocks take the described text blocks in order; a page without
 * added blocks takes the described layout whole. */
bool ApplyFixture(DocumentData &doc) {
#ifdef QVX_TEST_HOOKS
    json j;
    if (!Load(j)) return false;
    try {
        const json pages = j.value("pages", json::array());
        for (size_t i = 0; i < doc.pages.size(); ++i) {
            const json &page = pages.empty() ? json::object() : pages[std::min(i, pages.size() - 1)];
            std::vector<std::shared_ptr<BlockData>> described;
            for (const auto &b : page.value("blocks", json::array())) described.push_back(BlockFrom(b));
            auto &blocks = doc.pages[i]->blocks;
            bool added = false;
            size_t next = 0;
            for (auto &b : blocks) {
                if (!b->added) continue;
                added = true;
                while (next < described.size() && described[next]->type != kTextBlock) ++next;
                if (next < described.size()) b->paragraphs = described[next++]->paragraphs;
            }
            if (!added) blocks = described;
            if (page.contains("width")) doc.pages[i]->width = page["width"].get<int>();
            if (page.contains("height")) doc.pages[i]->height = page["height"].get<int>();
        }
        for (const auto &card : j.value("cards", json::array())) {
            std::vector<CardField> fields;
            for (const auto &f : card) {
                CardField cf;
                cf.type = f.value("type", 11);
                cf.value = FromUtf8(f.value("value", ""));
                for (const auto &b : f.value("boxes", json::array())) cf.charBoxes.push_back(BoxFrom(b));
                fields.push_back(std::move(cf));
            }
            doc.cards.push_back(std::move(fields));
        }
    } catch (const std::exception &) {
        return false;
    }
    doc.recognised = true;
    return true;
#else
    (void)doc;
    return false;
#endif
}

bool FixtureLanguages(std::vector<std::u32string> &out) {
#ifdef QVX_TEST_HOOKS
    json j;
    if (!Load(j) || !j.contains("languages")) return false;
    out.clear();
    for (const auto &l : j["languages"]) out.push_back(FromUtf8(l.get<std::string>()));
    return true;
#else
    (void)out;
    return false;
#endif
}

}  // namespace fre
