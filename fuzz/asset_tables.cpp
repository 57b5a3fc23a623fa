// The asset tables a user may replace, of any bytes (first byte picks the reader): the OCR
// replacement table, the special programs list (JSON with comments) and the screen graph's sibling
// tables read as JSON through the bounded readers.
#include <exception>
#include <string>

#include "app/common/special_programs.h"
#include "fuzz_support.h"
#include "module/ocr/ocr_replacements.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = kv::fuzz::work_dir();
    if (size < 1) return 0;
    const std::string bytes(kv::fuzz::view(data + 1, size - 1));
    try {
        switch (data[0] % 3) {
            case 0: {
                const auto table = kv::OcrReplacements::parse(bytes);
                std::vector<std::string> notes;
                (void)table.apply("开拓者 星穹 铁道 1/2 " + bytes.substr(0, 64), notes);
                break;
            }
            case 1: {
                kv::fuzz::write_bytes(dir / "special_programs.jsonc", bytes);
                const auto programs = kv::SpecialPrograms::load(dir / "special_programs.jsonc");
                (void)programs.match_path("C:\\\\tools\\\\Farm.exe");
                break;
            }
            default:
                (void)kv::strip_json_comments(bytes);
                break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
