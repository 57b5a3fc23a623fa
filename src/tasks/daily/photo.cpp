/*
 * Takes the daily photo by pressing the shutter key on the camera screen until the preview picture
 * is found, and reports whether it was. Standard exceptions from any step are logged and become
 * false.
 */
#include "tasks/daily/photo.h"

#include <stdexcept>

#include "module/automation/game_facade.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"

namespace kv {

const char* const Photo::PREVIEW = "./assets/images/screen/photo_preview.png";

namespace {
constexpr int kShots = 10;
}

bool Photo::photograph() {
    try {
        ctx_.logger.hr(tr("准备拍照"), 2);
        ctx_.screen.change_to("camera");
        ctx_.clock.sleep(1);
        bool shown = false;
        // Each press is followed by one look. Ten rounds without a preview leave `shown` false.
        for (int i = 0; i < kShots && !shown; ++i) {
            ctx_.facade.press_key("f");
            shown = ctx_.facade.find_element(PREVIEW, "image", finds::image(0.9)).found();
        }
        if (shown) ctx_.logger.info(tr("拍照完成"));
        return shown;
    } catch (const std::exception& e) {
        ctx_.logger.error(fill(tr("拍照失败: {error}"), {{"error", e.what()}}));
        return false;
    }
}

}  // namespace kv
