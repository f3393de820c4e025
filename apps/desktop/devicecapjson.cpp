// The capability table reader: syntax gate, entry look-up, the capability
// values kept between look-ups, and the model's profile folder.
#include "devicecapjson.h"

#include "editjson.h"
#include "json_gate.h"
#include "startup.h"

#include <QDebug>
#include <filesystem>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// A look-up does not clear these: a group missing from the matched entry keeps its former value in
// the answer, except paperSizeList, which becomes "disable".
std::string deviceFriendlyName, scan_type, color_mode, dpiList, paperSizeList, multifeedDetect, sourceFlag;

// The first of <group>0, <group>1, <group>2 present; false when a present one is no string.
bool firstVariant(const json& content, const std::string& group, std::string* out, bool* found) {
    *found = false;
    // The lowest number wins: with dpiList1 and dpiList2 present, dpiList1 is taken and the other
    // is not even checked. With none present the result is true and *out is untouched.
    for (int i = 0; i < 3; ++i) {
        auto it = content.find(group + std::to_string(i));
        if (it == content.end()) continue;
        if (!it->is_string()) return false;
        *out = it->get<std::string>();
        *found = true;
        return true;
    }
    return true;
}

}  // namespace

// Answers with one string of alternating names and values, or with a single error word. The error
// returns come before the kept values change and before a signal is emitted.
QString deviceCapJSON::readDeviceCap(QString device) {
    std::string text;
    if (!folivant::readLinesFile("./deviceCap.json", &text)) {
        qDebug().noquote() << "[deviceCap]device cap not exist";
        return QStringLiteral("noDeviceCap");
    }
    if (!folivant::passesJsonGate(text)) return QStringLiteral("deviceCapFileCorruption");
    auto corrupt = [] {
        qDebug().noquote() << "[deviceCap] capability table has the wrong shape";
        return QStringLiteral("deviceCapFileCorruption");
    };
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // line tests.
    json table = json::parse(text, nullptr, false);
    if (table.is_discarded() || !table.is_array()) return corrupt();

    const std::string key = device.toUtf8().toStdString();
    const json* match = nullptr;
    // A name that is not plain counts as no match, which also keeps it from becoming a folder name
    // further down.
    if (folivant::isPlainName(device)) {
        for (const json& entry : table) {
            // Only entries up to the match are checked; a malformed one after it goes unnoticed.
            if (!entry.is_object()) return corrupt();
            auto k = entry.find("devicekey");
            if (k != entry.end() && k->is_string() && k->get<std::string>() == key) {
                match = &entry;
                break;
            }
        }
    }
    if (!match) {
        qDebug().noquote() << "[device no match]";
        return QStringLiteral("noDeviceMatch");
    }
    auto content = match->find("deviceContent");
    if (content == match->end() || !content->is_object()) return corrupt();
    auto name = content->find("friendlyName");
    if (name == content->end() || !name->is_string()) return corrupt();

    // Read everything first: a failed look-up leaves the kept values as they were.
    struct Group {
        // A null value, as for maxDPI, means the group is checked for its type but not kept.
        const char* name;
        std::string* value;
        std::string read;
        bool found;
    } groups[] = {{"duplex", &scan_type, {}, false},         {"colorMode", &color_mode, {}, false},
                  {"maxDPI", nullptr, {}, false},            {"dpiList", &dpiList, {}, false},
                  {"paperSizeList", &paperSizeList, {}, false}, {"multifeedDetect", &multifeedDetect, {}, false}};
    for (Group& g : groups)
        if (!firstVariant(*content, g.name, &g.read, &g.found)) return corrupt();
    auto flag = content->find("sourceFlag");
    if (flag != content->end() && !flag->is_string()) return corrupt();

    deviceFriendlyName = name->get<std::string>();
    for (Group& g : groups)
        if (g.value && g.found) *g.value = g.read;
    // Index 4 is paperSizeList, so this depends on the order of the table above. The answer then
    // reads "disable,AutoSize".
    if (!groups[4].found) paperSizeList = "disable";
    if (flag != content->end()) sourceFlag = flag->get<std::string>();

    std::string answer = "&deviceFriendlyName&" + deviceFriendlyName + "&scan_type&" + scan_type + "&color_mode&" +
                         color_mode + "&dpiList&" + dpiList + "&paperSizeList&" + paperSizeList + ",AutoSize" +
                         "&multifeedDetect&" + multifeedDetect + "&sourceFlag&" + sourceFlag;
    // Anything but "0" enables, including an empty value when no look-up has supplied one yet.
    if (multifeedDetect == "0")
        emit disableMultfeed();
    else
        emit enableMultfeed();

    // The error code keeps a failed folder creation from throwing; it is only logged, and the
    // answer is still returned.
    std::error_code ec;
    std::filesystem::create_directories((folivant::homeFolder() + "/Folivant/profiles/" + device).toUtf8().toStdString(),
                                        ec);
    if (ec) qDebug().noquote() << "[deviceCap]";
    return QString::fromUtf8(answer.c_str(), static_cast<int>(answer.size()));
}
