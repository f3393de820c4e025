// Template files, the template index and the key&value strings of EditJSON.
#include "editjson.h"
#include "json_gate.h"
#include "startup.h"

#include <QDebug>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// A save takes two calls that meet in these variables: editJSONdata sets the path and the
// templateContent half, then emits writeExportJson; editExportJson adds the exportSetting half and
// writes the file. An empty source means there is no file to write.
json templateData;
std::string source;

// Template members and their keys in the input string (only punch holes differ).
const std::vector<std::pair<const char*, const char*>> kTemplateKeys = {
    {"scanType", "scanType"},           {"mode", "mode"},
    {"resolution", "resolution"},       {"paperSize", "paperSize"},
    {"templateName", "templateName"},   {"swcrop", "swcrop"},
    {"swdeskew", "swdeskew"},           {"removeBlankpage", "removeBlankpage"},
    {"multifeed", "multifeed"},         {"brightness", "brightness"},
    {"contrast", "contrast"},           {"borderfill", "borderfill"},
    {"removePunchhole", "removePunchHole"}, {"redHead", "redHead"},
    {"autoEnhance", "autoEnhance"}};
const std::vector<const char*> kExportKeys = {"filename", "quality", "filenameTime", "imagefmt",
                                              "multiPage", "searchable", "OCR", "savePath"};
// Order of the export members in the string readJSONdata returns. nlohmann's json keeps object
// members sorted by name, so the parsed file cannot supply this order.
const std::vector<const char*> kExportOrder = {"filename", "filenameTime", "imagefmt", "quality",
                                               "multiPage", "searchable", "OCR", "savePath"};

// Splits at every "&"; a key takes the next field as its value, the walk goes
// on after it. The whole string is read.
std::map<std::string, std::string> readPairs(const QByteArray& bytes, const std::vector<std::string>& keys) {
    // Example: "templateName&mode&mode&Gray" gives templateName "mode" and mode "Gray", because a
    // field taken as a value is skipped and not looked up as a key.
    std::vector<std::string> fields;
    std::string cur;
    for (char c : bytes) {
        if (c == '&') {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    fields.push_back(cur);
    std::map<std::string, std::string> out;
    // Each key starts as "", so one missing from the input still reaches the file as a string
    // member, which readJSONdata insists on.
    for (const auto& k : keys) out[k] = "";
    for (size_t i = 0; i < fields.size(); ++i) {
        // An unknown field is passed over alone, without a value; a repeated key keeps its last
        // value.
        if (out.count(fields[i])) {
            out[fields[i]] = i + 1 < fields.size() ? fields[i + 1] : "";
            ++i;
        }
    }
    return out;
}

std::string profileFolder(const QString& deviceKey) {
    return (folivant::homeFolder() + "/Folivant/profiles/" + deviceKey).toUtf8().toStdString();
}

}  // namespace

namespace folivant {

bool isPlainName(const QString& name) {
    // The name becomes one path component below the profiles folder, so a slash, a dot name or an
    // embedded zero character would change which file the path means. "a..b" passes.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0));
}

}  // namespace folivant

void EditJSON::editJSONdata(QString devicekey, QString device, QString data_write) {
    if (folivant::isPlainName(devicekey) && folivant::isPlainName(device)) {
        source = profileFolder(devicekey) + "/" + device.toUtf8().toStdString();
    } else {
        qDebug() << "[EditJSON] refused template name" << devicekey << device;
        // With source empty, editExportJson still updates templateData but returns before opening
        // a file; the signal below goes out all the same.
        source.clear();
    }
    std::vector<std::string> keys;
    for (auto& [member, key] : kTemplateKeys) keys.push_back(key);
    auto values = readPairs(data_write.toLocal8Bit(), keys);
    if (!templateData.is_object()) templateData = json::object();
    json content = json::object();
    // Looked up by the input's spelling, stored under the file's: removePunchHole becomes
    // removePunchhole.
    for (auto& [member, key] : kTemplateKeys) content[member] = values[key];
    templateData["templateContent"] = content;
    // Emitted last, because a directly connected slot runs before this returns and needs source
    // and templateContent in place.
    emit writeExportJson();
}

void EditJSON::editExportJson(QString exportSettingData) {
    auto values = readPairs(exportSettingData.toLocal8Bit(), {kExportKeys.begin(), kExportKeys.end()});
    if (!templateData.is_object()) templateData = json::object();
    json exp = json::object();
    for (const char* k : kExportKeys) exp[k] = values[k];
    templateData["exportSetting"] = exp;
    if (source.empty()) return;
    std::ofstream f(source, std::ios::binary | std::ios::trunc);
    if (!f) return;
    // The values come from toLocal8Bit and need not be UTF-8; the replace handler writes a
    // substitution character where dump would otherwise throw.
    f << templateData.dump(4, ' ', false, json::error_handler_t::replace) << "\n";
}

QString EditJSON::readJSONdata(QString folder, QString filename, bool emitExportSetting) {
    if (!folivant::isPlainName(folder) || !folivant::isPlainName(filename)) {
        source.clear();
        return QStringLiteral("NOFILE");
    }
    // Kept even if the read below fails, so a following editExportJson writes to this path.
    source = profileFolder(folder) + "/" + filename.toUtf8().toStdString();
    std::string text;
    if (!folivant::readLinesFile(source, &text)) return QStringLiteral("NOFILE");
    auto corrupt = [] {
        qDebug().noquote() << "[template.json file corruption  Using default setting]";
        return QStringLiteral("NOFILE");
    };
    if (!folivant::passesJsonGate(text)) return corrupt();
    // The false argument turns a syntax error into a discarded value instead of an exception.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return corrupt();
    const json* groups[2] = {nullptr, nullptr};
    const char* names[2] = {"templateContent", "exportSetting"};
    for (int g = 0; g < 2; ++g) {
        auto it = j.find(names[g]);
        if (it == j.end() || !it->is_object()) return corrupt();
        groups[g] = &*it;
    }
    std::string out;
    // Appends one "member&value" pair, giving "scanType&ADF&mode&Gray" after two; a missing or
    // non-string member gives false, and the whole file then counts as corrupt.
    auto add = [&](const json& group, const char* member) {
        auto it = group.find(member);
        if (it == group.end() || !it->is_string()) return false;
        if (!out.empty()) out += "&";
        out += std::string(member) + "&" + it->get<std::string>();
        return true;
    };
    for (auto& [member, key] : kTemplateKeys)
        if (!add(*groups[0], member)) return corrupt();
    for (const char* k : kExportOrder)
        if (!add(*groups[1], k)) return corrupt();
    QString answer = QString::fromUtf8(out.c_str(), static_cast<int>(out.size()));
    if (emitExportSetting) emit readExportJson(answer);
    return answer;
}

void EditJSON::editTemplateIndexJson(int templateIndex, QString deviceKey) {
    if (!folivant::isPlainName(deviceKey)) return;
    std::string path = profileFolder(deviceKey) + "/" + deviceKey.toUtf8().toStdString() + "_templateIndex";
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return;
    // Padded to at least four characters: 7 is stored with three blanks before it, and
    // readTemplateIndexJson returns it with those blanks but without the newline.
    f << QString::asprintf("%4d\n", templateIndex).toStdString();
}

QString EditJSON::readTemplateIndexJson(QString deviceKey) {
    if (!folivant::isPlainName(deviceKey)) return QStringLiteral("NOFILE");
    std::string path = profileFolder(deviceKey) + "/" + deviceKey.toUtf8().toStdString() + "_templateIndex";
    std::ifstream f(path, std::ios::binary);
    std::string line;
    if (!f || !std::getline(f, line)) return QStringLiteral("NOFILE");
    return QString::fromUtf8(line.c_str(), static_cast<int>(line.size()));
}

int EditJSON::json_checker(const char* json_str) { return folivant::jsonGate(json_str); }

char* EditJSON::replace_character(const char* instr) { return folivant::replaceHighBytes(instr); }
