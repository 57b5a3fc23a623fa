/*
 * Converts record documents between SRGF, where the list sits beside the header, and UIGF, where
 * it sits inside an account under "hkrpg". Both directions check the outer shape first, throw
 * std::runtime_error when it does not fit, and pass each record through the same nine-key filter.
 * detect_format looks at top-level keys only, so a document it names can still be refused by the
 * conversion.
 */
#include "app/tools/warp_formats.h"

#include <charconv>
#include <stdexcept>

namespace kv {

using nlohmann::ordered_json;

namespace {

// The order matters: ordered_json keeps insertion order, so converted records list their keys in
// this sequence. Keys that are not named here are dropped by the conversion.
const char* const kRecordKeys[] = {"gacha_id", "gacha_type", "item_id",   "count", "time",
                                   "name",     "item_type",  "rank_type", "id"};

// The fallback stands in for an absent key only. A key that is present with null stays null.
ordered_json value_or(const ordered_json& object, const char* key, ordered_json fallback) {
    const auto it = object.find(key);
    return it == object.end() ? std::move(fallback) : *it;
}

// Gives each record the full set of keys: an absent "count" becomes the text "1", any other absent
// key becomes null.
ordered_json nine_keys(const ordered_json& record) {
    ordered_json out = ordered_json::object();
    for (const char* key : kRecordKeys)
        out[key] = value_or(record, key, std::string_view(key) == "count" ? ordered_json("1") : ordered_json());
    return out;
}

// One bad entry refuses the whole list, so no record is lost silently. The failure text lets each
// conversion name its own input format.
ordered_json records_of(const ordered_json& list, const char* failure) {
    if (!list.is_array()) throw std::runtime_error(failure);
    ordered_json out = ordered_json::array();
    for (const auto& record : list) {
        if (!record.is_object()) throw std::runtime_error(failure);
        out.push_back(nine_keys(record));
    }
    return out;
}

// A time zone given as a number or as numeric text ("8", "-5", "+9"): whole hours of a real UTC
// offset (-12 to +14; a fraction is cut off). Anything else is refused, before any conversion
// that a number out of an integer's range would make undefined.
long long time_zone_of(const ordered_json& value) {
    constexpr long long kWest = -12, kEast = 14;
    const auto in_range = [&](long long zone) {
        if (zone < kWest || zone > kEast)
            throw std::runtime_error("Invalid SRGF input: region_time_zone is out of range");
        return zone;
    };
    if (value.is_null()) return 0;
    // Has to precede the is_number_integer test, which is true for unsigned values as well.
    // Anything above 14 is replaced by 15, which in_range refuses, so a huge value is never cast
    // to a signed type.
    if (value.is_number_unsigned()) {
        const auto zone = value.get<unsigned long long>();
        return in_range(zone > static_cast<unsigned long long>(kEast) ? kEast + 1 : static_cast<long long>(zone));
    }
    if (value.is_number_integer()) return in_range(value.get<long long>());
    if (value.is_number()) {
        const double zone = value.get<double>();
        // Compares before the cast, with limits one hour wider because the cast cuts towards zero:
        // 14.9 becomes 14 and -12.9 becomes -12, while 15.0 and -13.0 are refused. Written as a
        // negation because each comparison with NaN is false.
        if (!(zone > kWest - 1 && zone < kEast + 1))  // NaN included
            throw std::runtime_error("Invalid SRGF input: region_time_zone is out of range");
        return in_range(static_cast<long long>(zone));
    }
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        const char* first = text.data();
        const char* last = text.data() + text.size();
        // from_chars accepts a minus sign but no plus sign, so a leading plus is skipped by hand.
        if (first != last && *first == '+') ++first;
        long long zone = 0;
        const auto [end, error] = std::from_chars(first, last, zone);
        // The whole text must be consumed: "-5" gives -5, but "8.5" stops at the point and is
        // refused, unlike the number 8.5, which is cut to 8.
        if (error == std::errc() && end == last && first != last) return in_range(zone);
    }
    throw std::runtime_error("Invalid SRGF input: region_time_zone is not a number");
}

}  // namespace

ordered_json srgf_to_uigf_hkrpg(const ordered_json& srgf) {
    if (!srgf.is_object() || !srgf.contains("info") || !srgf.contains("list") || !srgf["info"].is_object())
        throw std::runtime_error("Invalid SRGF input");
    const auto& info = srgf["info"];
    ordered_json account = ordered_json::object();
    account["uid"] = value_or(info, "uid", nullptr);
    // The zone always leaves as an integer, so the text "8" becomes the number 8 and an absent or
    // null zone becomes 0.
    account["timezone"] = time_zone_of(value_or(info, "region_time_zone", nullptr));
    account["lang"] = value_or(info, "lang", "zh-cn");
    account["list"] = records_of(srgf["list"], "Invalid SRGF input");

    ordered_json out = ordered_json::object();
    out["info"] = ordered_json::object();
    out["info"]["export_timestamp"] = value_or(info, "export_timestamp", nullptr);
    out["info"]["export_app"] = value_or(info, "export_app", "Unknown App");
    out["info"]["export_app_version"] = value_or(info, "export_app_version", "");
    out["info"]["version"] = "v4.1";
    // UIGF holds an array of accounts, so the single SRGF account is wrapped in one.
    out["hkrpg"] = ordered_json::array({account});
    return out;
}

ordered_json uigf_to_srgf_hkrpg(const ordered_json& uigf) {
    // The tests run from the outside in, and the order is needed: element 0 may be read only once
    // "hkrpg" is known to be a non-empty array.
    if (!uigf.is_object() || !uigf.contains("info") || !uigf["info"].is_object() || !uigf.contains("hkrpg") ||
        !uigf["hkrpg"].is_array() || uigf["hkrpg"].empty() || !uigf["hkrpg"][0].is_object())
        throw std::runtime_error("Invalid UIGF input");
    const auto& info = uigf["info"];
    const auto& account = uigf["hkrpg"][0];
    ordered_json out = ordered_json::object();
    out["info"] = ordered_json::object();
    out["info"]["uid"] = value_or(account, "uid", nullptr);
    out["info"]["lang"] = value_or(account, "lang", "zh-cn");
    // Copied as it stands, without the range check of the other direction. Only an absent zone is
    // replaced by 0.
    out["info"]["region_time_zone"] = value_or(account, "timezone", 0);
    out["info"]["export_timestamp"] = value_or(info, "export_timestamp", nullptr);
    out["info"]["export_app"] = value_or(info, "export_app", nullptr);
    out["info"]["export_app_version"] = value_or(info, "export_app_version", nullptr);
    out["info"]["srgf_version"] = "v1.0";
    // An account without a list converts to an empty list, whereas a list that is no array is
    // refused.
    out["list"] = records_of(value_or(account, "list", ordered_json::array()), "Invalid UIGF input");
    return out;
}

std::string detect_format(const ordered_json& data) {
    if (!data.is_object()) return "neither";
    // Tested first, so a document with both a list array and an "hkrpg" key counts as SRGF.
    if (data.contains("info") && data.contains("list") && data["list"].is_array()) return "srgf";
    // Documents that hold only other games' accounts are recognised as UIGF too.
    // uigf_to_srgf_hkrpg then refuses them for the missing "hkrpg", which gives the error for
    // invalid UIGF input instead of the one for an unknown format.
    if (data.contains("info") && (data.contains("hkrpg") || data.contains("hk4e") || data.contains("nap")))
        return "uigf";
    return "neither";
}

}  // namespace kv
