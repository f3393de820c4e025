// Creation by name of steps, step parameters and data holders: the only
// place that fixes which of them exist. Stateless; callable from any thread.
#pragma once

#include "process_base.h"

namespace BarcodeRecognizeObject {

class ObjectFactory {
public:
    // A new step of the named class, already Reset; empty for an unknown
    // name (exact, case-sensitive) or a failed Reset.
    static std::shared_ptr<IProcessBase> GenerateProcess(const std::string &name, std::weak_ptr<IProcessBase> parent);
    // A new parameter with its default value; empty for an unknown name.
    static std::shared_ptr<IParamBase> GenerateParam(const std::string &name);
    // A new, empty holder with status -32767; empty for an unknown name.
    static std::shared_ptr<IDataHandlerBase> GenerateDataHandler(const std::string &name);
};

}  // namespace BarcodeRecognizeObject
