/*
 * Extracts the working folder from a Windows shortcut file by walking its binary layout. The file
 * is size-checked and loaded, then a bounds-checked cursor moves through the header, the optional
 * blocks and the strings in stored order. Flags in the header say which parts are present, and
 * each must be stepped over to reach the next. Short or mismatched data gives no value.
 */
#include "utils/shell_link.h"

#include <array>
#include <cstdint>
#include <system_error>

#include "platform/files.h"
#include "utils/code_points.h"

namespace kv {

namespace {

constexpr std::size_t kHeaderSize = 0x4C;
// One mebibyte; larger files are refused before being read into memory.
constexpr std::uintmax_t kMaxFileSize = 1u << 20;
// The shell link class id 00021401-0000-0000-C000-000000000046 as stored (little-endian parts).
constexpr std::array<std::uint8_t, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

enum LinkFlags : std::uint32_t {
    HasLinkTargetIDList = 1u << 0,
    HasLinkInfo = 1u << 1,
    HasName = 1u << 2,
    HasRelativePath = 1u << 3,
    HasWorkingDir = 1u << 4,
    IsUnicode = 1u << 7,
};

// A cursor over the data that refuses to step past its end.
class LinkReader {
public:
    explicit LinkReader(std::string_view data) : data_(data) {}
    bool skip(std::size_t n) {
        // Since pos_ never exceeds the size, the subtraction cannot wrap, whereas pos_ + n could
        // for a huge n.
        if (n > data_.size() - pos_) return false;
        pos_ += n;
        return true;
    }
    template <typename T>
    bool read(T& out) {
        if (sizeof(T) > data_.size() - pos_) return false;
        out = 0;
        // Builds the number from the lowest byte up, whatever the host's byte order: 4C 00 00 00
        // gives 0x4C.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            out |= static_cast<T>(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
        pos_ += sizeof(T);
        return true;
    }
    bool bytes(std::size_t n, std::string_view& out) {
        if (n > data_.size() - pos_) return false;
        out = data_.substr(pos_, n);
        pos_ += n;
        return true;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// UTF-16LE to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(std::string_view b) {
    std::string out;
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[i]) | static_cast<std::uint8_t>(b[i + 1]) << 8);
    };
    // A trailing odd byte is ignored.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step then skips
            // the second half.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
            i += 2;
        } else if (u >= 0xD800 && u < 0xE000) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

// One StringData entry: a character count, then that many characters.
bool read_string(LinkReader& r, bool unicode, std::string& out) {
    std::uint16_t count = 0;
    if (!r.read(count)) return false;
    std::string_view raw;
    // The count is in characters, so Unicode text takes twice as many bytes.
    if (!r.bytes(static_cast<std::size_t>(count) * (unicode ? 2 : 1), raw)) return false;
    out = unicode ? utf16le_to_utf8(raw) : std::string(raw);
    return true;
}

}  // namespace

std::optional<std::string> shell_link_working_dir(std::string_view data) {
    LinkReader r(data);
    std::uint32_t header_size = 0;
    std::string_view clsid;
    std::uint32_t flags = 0;
    if (!r.read(header_size) || header_size != kHeaderSize) return std::nullopt;
    if (!r.bytes(16, clsid) || clsid != std::string_view(reinterpret_cast<const char*>(kLinkClsid.data()), 16))
        return std::nullopt;
    // 24 bytes are already read (4 + 16 + 4), so 52 remain of the 76-byte header.
    if (!r.read(flags) || !r.skip(kHeaderSize - 24)) return std::nullopt;
    if (!(flags & HasWorkingDir)) return std::nullopt;
    if (flags & HasLinkTargetIDList) {
        std::uint16_t id_list_size = 0;
        // This size excludes its own two bytes, so it is skipped in full.
        if (!r.read(id_list_size) || !r.skip(id_list_size)) return std::nullopt;
    }
    if (flags & HasLinkInfo) {
        std::uint32_t link_info_size = 0;  // counts its own four bytes
        // A size below 4 would make the subtraction wrap to a huge number.
        if (!r.read(link_info_size) || link_info_size < 4 || !r.skip(link_info_size - 4)) return std::nullopt;
    }
    bool unicode = flags & IsUnicode;
    std::string text;
    // These strings come before the working folder and are read only to move past them; text is
    // overwritten each time.
    for (auto before : {HasName, HasRelativePath})
        if ((flags & before) && !read_string(r, unicode, text)) return std::nullopt;
    if (!read_string(r, unicode, text) || text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> read_shell_link_working_dir(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileSize) return std::nullopt;
    auto data = platform::try_read_file(path);
    if (!data) return std::nullopt;
    return shell_link_working_dir(*data);
}

}  // namespace kv
