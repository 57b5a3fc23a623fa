#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "module/update/tool_services.h"

namespace kv {

// Downloads one file to `save_path`: with aria2 from assets/binary when it is there, else a
// streamed GET (through the update proxies with `use_update_proxy`, else the platform's default
// proxy handling) written in 8192-byte chunks under a console progress bar. No resume and no
// digest check; raises on any failure.
void download_with_progress(const ToolServices& services, const std::string& download_url,
                            const std::filesystem::path& save_path, bool use_update_proxy = false);

// Installs an outside tool: fetches its zip into "temp", unpacks it, copies the tool's folder over
// `cover_folder_path` and removes the traces, with the console's retry pause after a failed
// unpack or copy.
class UpdateHandler {
public:
    static constexpr int MAX_ATTEMPTS = 5;
    static constexpr double RETRY_DELAY_SECONDS = 60;

    // `sha256`: the digest the release gives for the download (any form normalize_sha256 takes);
    // empty: the file is taken as it comes.
    UpdateHandler(const ToolServices& services, std::string download_url, std::filesystem::path cover_folder_path,
                  const std::string& extract_file_name, std::optional<std::filesystem::path> delete_folder_path = {},
                  const std::string& sha256 = {});

    void run();
    // Five attempts 60 s apart; the last error rises.
    void download_file();
    bool extract_file();
    void cover_folder();
    void clean_up();

    std::filesystem::path exe_path;  // 7-Zip's program (used when it exists)
    std::filesystem::path temp_path;
    std::string download_url;
    std::filesystem::path download_file_path;  // callers may point it elsewhere before downloading
    std::filesystem::path cover_folder_path;
    std::filesystem::path extract_folder_path;
    std::optional<std::filesystem::path> delete_folder_path;
    std::string sha256;

private:
    void download_once();
    ToolServices services_;
};

}  // namespace kv
