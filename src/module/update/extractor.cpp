#include "module/update/extractor.h"


#include <algorithm>
#include <memory>
#include <set>

#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/process.h"
#include "utils/archive_api.h"
#include "utils/crypto_api.h"
#include "platform/hex.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// libarchive's text for its last failure: it has none for some truncated archives.
std::string archive_message(const ArchiveApi& la, archive* a) {
    const char* text = la.archive_error_string(a);
    return text && *text ? std::string(text) : tr("压缩包已损坏或不完整");
}

ArchivePtr open_reader(const fs::path& path) {
    const ArchiveApi* loaded = nullptr;
    try {
        loaded = &archive_api();
    } catch (const std::runtime_error& e) {
        throw ExtractionError(e.what());
    }
    const ArchiveApi& la = *loaded;
    ArchivePtr a(la.archive_read_new(), la.archive_read_free);
    la.archive_read_support_format_zip(a.get());
    la.archive_read_support_format_7zip(a.get());
    la.archive_read_support_format_tar(a.get());
    la.archive_read_support_format_gnutar(a.get());
    // The compressions of a tar package, each decoded inside the library. A filter that libarchive
    // can only serve by starting an outside program (ARCHIVE_WARN) is refused: the downloaded bytes
    // must never choose a program to run.
    for (auto* add : {la.archive_read_support_filter_gzip, la.archive_read_support_filter_bzip2,
                      la.archive_read_support_filter_xz, la.archive_read_support_filter_zstd}) {
        if (add(a.get()) != ARCHIVE_OK)
            throw ExtractionError("libarchive: " + tr("压缩包的压缩方式需要外部程序，已拒绝"));
    }
    if (la.archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK)
        throw ExtractionError("libarchive: " + archive_message(la, a.get()));
    return a;
}

// "\" to "/", "." components dropped; an empty result stays empty.
std::string normalize_member(const std::string& raw, bool& absolute, bool& dotdot) {
    std::string name = raw;
    for (auto& c : name)
        if (c == '\\') c = '/';
    absolute = !name.empty() && name[0] == '/';
    if (name.size() >= 2 && name[1] == ':') absolute = true;  // a drive letter
    std::string out;
    std::size_t start = 0;
    dotdot = false;
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        if (part == "..") dotdot = true;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = slash + 1;
    }
    return out;
}

// The one rule for every member, in the listing and in the pass that writes: a relative path
// without "..", a plain file or a folder, no link, no negative size. Returns the normalised name.
std::string checked_member(const ArchiveApi& la, archive_entry* entry) {
    const char* raw = la.archive_entry_pathname(entry);
    const std::string raw_name = raw ? raw : "";
    bool absolute = false, dotdot = false;
    std::string name = normalize_member(raw_name, absolute, dotdot);
    const auto type = la.archive_entry_filetype(entry);
    const bool link = la.archive_entry_hardlink(entry) != nullptr || la.archive_entry_symlink(entry) != nullptr;
    const bool plain = type == AE_IFREG || type == AE_IFDIR;
    const bool bad_size = la.archive_entry_size_is_set(entry) && la.archive_entry_size(entry) < 0;
    if (name.empty() || absolute || dotdot || link || !plain || bad_size)
        throw ExtractionError(tr("压缩包含有不安全的条目") + ": " + raw_name);
    return name;
}

}  // namespace

namespace {

// Reads the archive's members in order, each name checked as safe, and hands each to `visit` with
// the reader at its data. A member whose data `visit` did not read (it returns false) is skipped
// through, so damage in its data still stops the walk.
template <class Visit>
void walk_safe_members(const fs::path& archive_path, const CancelCheck& cancel_check, Visit visit) {
    ArchivePtr a = open_reader(archive_path);
    const ArchiveApi& la = archive_api();
    archive_entry* entry = nullptr;
    for (;;) {
        if (cancel_check) cancel_check();
        int r = la.archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) throw DamagedArchiveError("libarchive: " + archive_message(la, a.get()));
        std::string name = checked_member(la, entry);
        if (!visit(std::move(name), entry, a.get()) && la.archive_read_data_skip(a.get()) < ARCHIVE_WARN)
            throw DamagedArchiveError("libarchive: " + archive_message(la, a.get()));
    }
}

}  // namespace

std::vector<std::string> list_safe_members(const fs::path& archive_path, const CancelCheck& cancel_check) {
    std::vector<std::string> names;
    walk_safe_members(archive_path, cancel_check, [&](std::string name, archive_entry*, archive*) {
        names.push_back(std::move(name));
        return false;
    });
    return names;
}

std::vector<std::pair<std::string, std::string>> member_digests(const fs::path& archive_path,
                                                                const CancelCheck& cancel_check) {
    const ArchiveApi& la = archive_api();
    const CryptoApi& crypto = crypto_api();
    std::vector<std::pair<std::string, std::string>> out;
    const std::vector<char> zeros(1 << 16, 0);
    walk_safe_members(archive_path, cancel_check, [&](std::string name, archive_entry* entry, archive* a) {
        if (la.archive_entry_filetype(entry) == AE_IFDIR) {
            out.emplace_back(std::move(name), std::string());
            return false;
        }
        std::unique_ptr<EVP_MD_CTX, decltype(CryptoApi::EVP_MD_CTX_free)> ctx(crypto.EVP_MD_CTX_new(),
                                                                              crypto.EVP_MD_CTX_free);
        crypto.EVP_DigestInit_ex(ctx.get(), crypto.EVP_sha256(), nullptr);
        la_int64_t position = 0;
        for (;;) {
            if (cancel_check) cancel_check();
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int rr = la.archive_read_data_block(a, &buf, &size, &offset);
            if (rr == ARCHIVE_EOF) break;
            if (rr < ARCHIVE_WARN) throw DamagedArchiveError("libarchive: " + archive_message(la, a));
            // A sparse member's holes read as zeros, as an unpacked file has them.
            while (position < offset) {
                const auto n = static_cast<std::size_t>(std::min<la_int64_t>(offset - position, zeros.size()));
                crypto.EVP_DigestUpdate(ctx.get(), zeros.data(), n);
                position += static_cast<la_int64_t>(n);
            }
            crypto.EVP_DigestUpdate(ctx.get(), buf, size);
            position += static_cast<la_int64_t>(size);
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        crypto.EVP_DigestFinal_ex(ctx.get(), digest, &len);
        out.emplace_back(std::move(name), to_hex(digest, len));
        return true;
    });
    return out;
}

bool is_supported_archive(const fs::path& archive_path) {
    try {
        ArchivePtr a = open_reader(archive_path);
        const ArchiveApi& la = archive_api();
        archive_entry* entry = nullptr;
        const int r = la.archive_read_next_header(a.get(), &entry);
        return r == ARCHIVE_OK || r == ARCHIVE_WARN || r == ARCHIVE_EOF;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> detect_root_folder(const fs::path& archive_path, const CancelCheck& cancel_check) {
    if (!fs::exists(archive_path)) return std::nullopt;
    try {
        if (cancel_check) cancel_check();
        ArchivePtr a = open_reader(archive_path);
        std::set<std::string> roots;
        const ArchiveApi& la = archive_api();
        archive_entry* entry = nullptr;
        for (;;) {
            if (cancel_check) cancel_check();
            int r = la.archive_read_next_header(a.get(), &entry);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) return std::nullopt;
            const char* raw = la.archive_entry_pathname(entry);
            bool absolute = false, dotdot = false;
            std::string name = normalize_member(raw ? raw : "", absolute, dotdot);
            if (name.empty()) continue;
            auto slash = name.find('/');
            if (slash != std::string::npos)
                roots.insert(name.substr(0, slash));
            else if (la.archive_entry_filetype(entry) == AE_IFDIR)
                roots.insert(name);
            la.archive_read_data_skip(a.get());
        }
        if (roots.size() != 1) return std::nullopt;
        const std::string& root = *roots.begin();
        if (root == "." || root == "..") return std::nullopt;
        return root;
    } catch (const std::exception& e) {
        log().debug(std::string("无法确定更新包的根目录: ") + e.what());
        return std::nullopt;  // the next cancel check of extract stops a cancelled run
    } catch (...) {
        return std::nullopt;  // a cancel check's own exception: the next check of extract stops it
    }
}

namespace {

void extract_with_libarchive(const fs::path& archive_path, const fs::path& output_dir, const CancelCheck& cancel_check) {
    ArchivePtr reader = open_reader(archive_path);
    const ArchiveApi& la = archive_api();
    ArchivePtr writer(la.archive_write_disk_new(), la.archive_write_free);
    // Members were checked to be relative before; they are written under the (canonical) output
    // folder, so the absolute-path refusal would reject our own prefix and is left to that check.
    la.archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_entry* entry = nullptr;
    for (;;) {
        if (cancel_check) cancel_check();
        int r = la.archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) throw std::runtime_error(archive_message(la, reader.get()));
        // The listing may not have seen this member (a reader that skips by a member's announced
        // size and reads by its real one): the same rule holds here, for what is written.
        const std::string name = checked_member(la, entry);
        const bool sized = la.archive_entry_size_is_set(entry);
        const la_int64_t declared = la.archive_entry_size(entry);
        la.archive_entry_set_pathname(entry, (output_dir / name).c_str());
        if (la.archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            throw std::runtime_error(archive_message(la, writer.get()));
        if (!sized || declared > 0) {  // a size announced after the data is not set here
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                if (cancel_check) cancel_check();
                int rr = la.archive_read_data_block(reader.get(), &buf, &size, &offset);
                if (rr == ARCHIVE_EOF) break;
                if (rr < ARCHIVE_WARN) throw std::runtime_error(archive_message(la, reader.get()));
                if (sized && (offset < 0 || offset > declared || static_cast<la_int64_t>(size) > declared - offset))
                    throw ExtractionError(tr("压缩包含有不安全的条目") + ": " + name);
                if (la.archive_write_data_block(writer.get(), buf, size, offset) < ARCHIVE_WARN)
                    throw std::runtime_error(archive_message(la, writer.get()));
            }
        }
        if (la.archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw std::runtime_error(archive_message(la, writer.get()));
    }
}

bool is_tar(const fs::path& archive_path) {
    ArchivePtr a = open_reader(archive_path);
    const ArchiveApi& la = archive_api();
    archive_entry* entry = nullptr;
    if (la.archive_read_next_header(a.get(), &entry) < ARCHIVE_WARN) return false;
    return (la.archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

}  // namespace

fs::path extract(const fs::path& archive_path, const fs::path& output_dir, const std::optional<fs::path>& exe_path,
                 const UpdateLogFn& log_fn, const CancelCheck& cancel_check) {
    auto log = [&](const char* level, const std::string& message) {
        if (log_fn) log_fn(level, message);
    };
    if (!fs::exists(archive_path)) throw ExtractionError("压缩包不存在: " + archive_path.string());
    if (cancel_check) cancel_check();
    // Every member is checked before anything is written, whichever unpacker runs.
    list_safe_members(archive_path, cancel_check);

    auto root = detect_root_folder(archive_path, cancel_check);
    fs::path result = output_dir;
    if (root) {
        log("debug", "检测到根目录文件夹: " + *root);
        result = output_dir / *root;
    } else {
        log("debug", "未检测到唯一根目录，使用默认路径");
    }
    // A leftover folder of an earlier run is cleared, never one that holds the archive itself.
    fs::path archive_rel = fs::relative(fs::absolute(archive_path), fs::absolute(result));
    bool holds_archive = !archive_rel.empty() && *archive_rel.begin() != "..";
    if (root && fs::exists(result) && !holds_archive) {
        if (cancel_check) cancel_check();
        log("debug", "清理已存在的解压目录: " + result.string());
        std::error_code ec;
        fs::remove_all(result, ec);
    }

    // 7-Zip unpacks a compressed tar one layer at a time, so tar archives always go to libarchive.
    if (exe_path && fs::exists(*exe_path) && !is_tar(archive_path)) {
        log("debug", "使用 7za 解压: " + exe_path->string());
        platform::ProcessSpec spec;
        spec.program = exe_path->string();
        spec.args = {"x", archive_path.string(), "-o" + output_dir.string(), "-aoa"};
        auto process = platform::Process::start(spec, true);
        std::optional<int> status;
        try {
            for (;;) {
                if (cancel_check) cancel_check();
                std::string chunk = process->read_some(0.1);
                status = process->wait(chunk.empty() ? 0.02 : 0.0);
                if (status) break;
            }
        } catch (...) {
            process->kill_tree(2.0);
            throw;
        }
        if (*status != 0) throw ExtractionError("7za 解压失败 (exit=" + std::to_string(*status) + ")");
    } else {
        if (cancel_check) cancel_check();
        log("debug", "使用内置解压器 libarchive 解压");
        try {
            extract_with_libarchive(archive_path, fs::weakly_canonical(output_dir), cancel_check);
        } catch (const ExtractionError&) {
            throw;
        } catch (const std::runtime_error& e) {
            // A cancellation is the caller's own error type and passes on unchanged.
            if (cancel_check) cancel_check();
            throw ExtractionError(std::string("libarchive 解压失败: ") + e.what());
        }
    }
    log("info", tr("解压完成") + ": " + result.string());
    return result;
}

}  // namespace kv
