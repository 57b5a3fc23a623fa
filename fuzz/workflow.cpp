// A workflow.yaml of any bytes: read, normalised (which never raises) and written back.
#include <exception>

#include "fuzz_support.h"
#include "module/workflow/workflow_document.h"
#include "utils/yaml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::ordered_json doc;
    try {
        doc = kv::YamlDocument::parse_value(kv::fuzz::view(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    const kv::Workflow workflow = kv::normalize_workflow(doc);  // promised never to raise
    const nlohmann::ordered_json back = kv::workflow_to_json(workflow, true);
    (void)kv::normalize_workflow(back);
    return 0;
}
