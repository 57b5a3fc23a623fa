#pragma once

#include <opencv2/core.hpp>

namespace kv {

// A frame of rows x cols pixels of `type` whose memory is aligned to and advised for 2 MB
// transparent huge pages, for large frames used again capture after capture: converting a full
// client into 4 kB pages spends part of its time on page-table walks. The advice is only advice:
// where the kernel has no huge pages, the frame is an ordinary one.
cv::Mat huge_page_frame(int rows, int cols, int type);

}  // namespace kv
