#include "module/automation/frame_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace kv {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// OpenCV's own allocator, but with memory rounded up to whole huge pages and advised for them.
class HugePageAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data && step[i] != cv::Mat::AUTO_STEP) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= static_cast<size_t>(sizes[i]);
        }
        auto* u = new cv::UMatData(this);
        u->size = total;
        if (data) {
            u->data = u->origdata = static_cast<uchar*>(data);
            u->flags |= cv::UMatData::USER_ALLOCATED;
            return u;
        }
        const size_t length = (total + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, length ? length : kHugePage);
        if (!p) {
            delete u;
            throw std::bad_alloc();
        }
        // Refused only where the kernel has no transparent huge pages: the memory serves as it is.
        madvise(p, length, MADV_HUGEPAGE);
        u->data = u->origdata = static_cast<uchar*>(p);
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) std::free(u->origdata);
        delete u;
    }
};

}  // namespace

cv::Mat huge_page_frame(int rows, int cols, int type) {
    // Never destroyed: frames may be released by other static objects at exit.
    static auto* const allocator = new HugePageAllocator;
    cv::Mat frame;
    frame.allocator = allocator;
    frame.create(rows, cols, type);
    return frame;
}

}  // namespace kv
