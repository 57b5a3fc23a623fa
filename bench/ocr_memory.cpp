// Resident memory while the OCR engine is created, used and released 50 times.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "module/ocr/ppocr_engine.h"
#include "support/render_text.h"
#include "support/test_paths.h"

namespace {

// Reads the process's resident page count from the kernel once each engine is gone, and compares
// the last reading with that of cycle 5 to show what repeated use leaves behind.
long resident_kib() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    // The kernel counts pages here: with 4096-byte pages the factor is 4, so 1000 pages give 4000
    // KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main() {
    const kv::PpOcrPaths paths{kv::test::dist_dir().string() + "/libonnxruntime.so.1",
                               kv::test::dist_dir().string() + "/assets/model/ocr"};
    const cv::Mat crop = kv::test::render_line("每日实训 500/500", kv::test::TextStyle{});
    long first = 0;
    for (int i = 1; i <= 50; ++i) {
        {
            // The inner block destroys the engine before the reading below, so a live engine is
            // not counted.
            kv::PpOcrEngine engine(kv::OcrEngineSettings{}, paths);
            if (!engine.run(crop)) return 1;
            engine.reclaim_memory();
        }
        const long rss = resident_kib();
        if (i == 5) first = rss;
        if (i == 1 || i % 10 == 0 || i == 5) std::printf("cycle %2d: resident %ld KiB\n", i, rss);
    }
    std::printf("growth from cycle 5 to 50: %ld KiB\n", resident_kib() - first);
    return 0;
}
