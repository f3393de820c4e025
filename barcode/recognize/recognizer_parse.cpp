// Reading a BarcodeRecognizeConfig document: the result options, the root's
// "MainSetting" and the step tree of "ProcessDescription".
//
//   BarcodeRecognizer::ParseConfiguration, EditProcessList,
//   GetResultSetting::Load, GetResultSetting::SetDefaults
#include "object_factory.h"
#include "recognizer.h"

namespace BarcodeRecognizeObject {

namespace {

// The member `key` of an object; null for a missing key or a value that is
// not an object.
const Json *Member(const Json &v, const char *key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// Counts null, {} and [] as empty. An empty string, 0 or false is a value and does not count.
bool IsEmptyValue(const Json &v) { return v.is_null() || ((v.is_array() || v.is_object()) && v.empty()); }

}  // namespace

// ParseConfiguration calls this before Load, so options set by an earlier document do not carry
// over into the next one.
int BarcodeRecognizer::GetResultSetting::SetDefaults() {
    text = true;
    raw = false;
    discardLocation = false;
    return REC_OK;
}

// Changes only the options the value names; the others keep what SetDefaults gave them. A value
// without "DecodeData" is accepted, but null, {} or [] gives REC_PARAM, which ends the whole
// parse.
int BarcodeRecognizer::GetResultSetting::Load(const Json &value) {
    if (value.is_discarded() || IsEmptyValue(value)) return REC_PARAM;
    try {
        const Json *data = Member(value, "DecodeData");
        if (!data || !data->is_object()) return REC_OK;
        const Json *types = Member(*data, "TextType");
        // An array replaces both flags together: ["RawData"] gives text false and raw true, and []
        // turns both off. Without an array the defaults stay.
        if (types && types->is_array()) {
            bool wantText = false, wantRaw = false;
            for (const auto &t : *types) {
                // Throws for an element that is not a string. The flags are still in locals then,
                // so text and raw are unchanged when REC_FAIL is returned.
                const auto &s = t.get_ref<const std::string &>();
                wantText = wantText || s == "EncodeText";
                wantRaw = wantRaw || s == "RawData";
            }
            text = wantText;
            raw = wantRaw;
        }
        const Json *discard = Member(*data, "DiscareLocInfo");
        if (discard && discard->is_boolean()) discardLocation = discard->get<bool>();
    } catch (...) {
        return REC_FAIL;
    }
    return REC_OK;
}

int BarcodeRecognizer::ParseConfiguration() {
    // Every exception, a JSON type error or an allocation failure alike,
    // ends the parse with -32767.
    try {
        // With exceptions off, malformed text comes back as a discarded value. Comments in the
        // text count as syntax errors.
        Json doc = Json::parse(config_, nullptr, false, false);
        if (doc.is_discarded()) return REC_FAIL;
        if (IsEmptyValue(doc)) return REC_PARAM;
        const Json *recognize = Member(doc, "BarcodeRecognize");
        if (!recognize) return REC_PARAM;
        const Json *main = Member(*recognize, "MainSetting");
        const Json *steps = Member(*recognize, "ProcessDescription");
        // The required members are checked before settings_ or root_ is touched, so a document
        // refused up to here leaves the previous options and tree in place.
        if (!main || !steps) return REC_PARAM;
        if (!steps->is_array() || steps->empty()) return REC_PARAM;

        settings_.SetDefaults();
        if (const Json *rs = Member(*recognize, "GetResultSetting")) {
            int r = settings_.Load(*rs);
            if (r != REC_OK) return r;
        }
        // The root is created once, with an empty parent link. Later parses reuse the same object
        // after a Reset.
        if (root_) {
            int r = root_->Reset();
            if (r != REC_OK) return r;
        } else {
            root_ = ObjectFactory::GenerateProcess("Root", std::weak_ptr<IProcessBase>());
            if (!root_) return REC_NOT_MADE;
        }
        int r = root_->ReadDescription(*main);
        if (r != REC_OK) return r;
        return EditProcessList(*steps, root_, 0);
    } catch (...) {
        return REC_FAIL;
    }
}

int BarcodeRecognizer::EditProcessList(const Json &list, const std::shared_ptr<IProcessBase> &parent, int depth) {
    // A caller's document must not be able to exhaust the stack.
    if (depth > kMaxStepDepth) return REC_PARAM;
    // Stays REC_PARAM unless some entry has a "ProcessName", so "SubProcess": [] ends the parse
    // while a missing "SubProcess" is fine.
    int result = REC_PARAM;
    for (const auto &entry : list) {
        const Json *name = Member(entry, "ProcessName");
        if (!name) continue;
        std::shared_ptr<IProcessBase> step =
            ObjectFactory::GenerateProcess(name->get_ref<const std::string &>(), parent);
        if (!step) return REC_NOT_MADE;
        const Json *param = Member(entry, "Parameter");
        // A step without "Parameter" still has its description read, from a null value.
        int r = step->ReadDescription(param ? *param : Json());
        if (r != REC_OK) return r;
        const Json *sub = Member(entry, "SubProcess");
        if (sub && sub->is_array()) {
            r = EditProcessList(*sub, step, depth + 1);
            if (r != REC_OK) return r;
        }
        // Attached only after its own parameters and its whole subtree were read, so the parent
        // does not receive a step whose reading failed.
        result = parent->AddSubProcess(step);
        if (result != REC_OK) return result;
    }
    return result;
}

}  // namespace BarcodeRecognizeObject
