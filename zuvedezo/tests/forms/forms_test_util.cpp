#include "forms_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "zuvedezo.h"

std::vector<FormPage> MakeForms(const std::string &dir, const std::string &kind, int dpi, int count, int seed,
                                bool turn, bool fault, int rule) {
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 " << QVX_FORMS_GENERATOR << " '" << dir << "' --kind " << kind << " --dpi " << dpi
        << " --count " << count << " --seed " << seed << (turn ? " --turn" : "") << (fault ? " --fault" : "")
        << " --rule " << rule
        << " > '" << dir << "/list.txt'";
    std::vector<FormPage> pages;
    if (std::system(cmd.str().c_str()) != 0) return pages;
    std::ifstream list(dir + "/list.txt");
    for (std::string path; std::getline(list, path);) {
        FormPage p;
        p.path = path;
        std::ifstream js(path.substr(0, path.rfind('.')) + ".json");
        p.truth = nlohmann::json::parse(js);
        IL_IMAGE img = nullptr;
        int format = -1;
        if (IL_ReadImage(&img, path.c_str(), &format, 0, 0, 0, nullptr, nullptr) != 0) continue;
        p.image.reset(img);
        pages.push_back(std::move(p));
    }
    return pages;
}

IL_RECT TruthRect(const nlohmann::json &r) { return IL_RECT{r[0], r[1], r[2], r[3]}; }

int EdgeDistance(const IL_RECT &a, const IL_RECT &b) {
    return std::max({std::abs(a.left - b.left), std::abs(a.top - b.top), std::abs(a.right - b.right),
                     std::abs(a.bottom - b.bottom)});
}
