#pragma once

// The two recognition schemes of the build-target list and the scroll walk they share.

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "module/automation/game_facade.h"
#include "tasks/base/task_context.h"
#include "tasks/power/build_target.h"

namespace kv {

struct CaptureSnapshot;

class BuildTargetHandler {
public:
    BuildTargetHandler(TaskContext& ctx, BuildTarget::AnchorMatcher matcher);
    virtual ~BuildTargetHandler() = default;
    // Every (type, name) of the list, in list order.
    virtual std::vector<InstanceChoice> collect() = 0;

protected:
    // A list row read: a pair, or no value for a failure that ends the walk.
    using Item = std::optional<InstanceChoice>;
    // Hands an item and its box (relative to the page capture) on; false stops the walk.
    using Emit = std::function<bool(const Item& item, const Box& box)>;
    // Reads one page: the boundary (capture pixels from the list's top) and the page capture.
    using PageReader = std::function<void(int boundary, const CaptureSnapshot& page, const Emit& emit)>;
    // Walks up to five pages of the list. `on_item` gets each pair (false ends the walk);
    // returns false when a failure ended it.
    bool walk(const PageReader& reader, const std::function<bool(const InstanceChoice&)>& on_item);

    TaskContext& ctx_;
    BuildTarget::AnchorMatcher matcher_;
};

// Scheme "instance": opens each row's instance page and reads type and name there.
class DefaultHandler final : public BuildTargetHandler {
public:
    DefaultHandler(TaskContext& ctx, BuildTarget::AnchorMatcher matcher);
    std::vector<InstanceChoice> collect() override;

    // The pair checked against the raw name table: as read, the known name that the read one
    // contains, or no value.
    static std::optional<InstanceChoice> validate(const nlohmann::ordered_json& names, const InstanceChoice& pair,
                                                  Logger& logger);

private:
    void read_page(int boundary, const CaptureSnapshot& page, const Emit& emit);
    std::optional<InstanceChoice> read_instance_info();
    std::optional<std::pair<std::string, std::string>> read_title();
    std::optional<InstanceChoice> read_calyx();
    bool leave_instance_page(const std::string& type);

    nlohmann::ordered_json names_;
};

// Other schemes: clicks each row's drop item and matches its name against the drop index.
class DropHandler final : public BuildTargetHandler {
public:
    static constexpr double SIMILARITY_THRESHOLD = 0.6;

    DropHandler(TaskContext& ctx, BuildTarget::AnchorMatcher matcher, const std::string& drops_file);
    std::vector<InstanceChoice> collect() override;
    // The best (type, name) for a drop name, or no value.
    std::optional<InstanceChoice> match(const std::string& drop) const;
    std::size_t index_size() const { return index_.size(); }

private:
    void read_page(int boundary, const CaptureSnapshot& page, const Emit& emit);
    std::optional<std::string> read_drop();

    std::vector<std::tuple<std::string, std::string, std::string>> index_;  // type, name, drop
};

}  // namespace kv
