// Generated form pages (tests/forms/gen_forms.py) and their truth.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "il_test_util.h"

struct FormPage {
    std::string path;
    nlohmann::json truth;
    ImagePtr image;
};

// Runs the generator into `dir` and loads every page it wrote.
// `rule`: table rule width in pixels (0: the generator's own).
std::vector<FormPage> MakeForms(const std::string &dir, const std::string &kind, int dpi, int count, int seed,
                                bool turn, bool fault, int rule = 0);
// A truth rectangle ([l, t, r, b]) as IL_RECT.
IL_RECT TruthRect(const nlohmann::json &r);
// Largest distance of corresponding edges.
int EdgeDistance(const IL_RECT &a, const IL_RECT &b);
