// Writes one key of a shared store many times, as a program of the installation does: "config
// <folder> <key> <count>" sets <key> of <folder>/config.yaml to "<key>-1" .. "<key>-<count>"
// (the defaults and version files read from <folder>/assets/config); "registry <file> <name>
// <count>" does the same with the value <name> of one key of the registry file <file>; "hold
// <lock file>" takes the lock that the stores' saves take turns on, says "held" on standard
// output and keeps it until it is killed (a stopped or hung program holding it).
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "module/config/config.h"
#include "platform/files.h"
#include "platform/registry_store.h"

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "hold") {
        try {
            const kv::platform::FileLock lock(argv[2]);
            std::printf("held\n");
            std::fflush(stdout);
            for (;;) ::pause();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: kv_store_writer config|registry <path> <key> <count>\n");
        return 2;
    }
    const std::string mode = argv[1], path = argv[2], key = argv[3];
    const int count = std::stoi(argv[4]);
    try {
        if (mode == "config") {
            kv::Config store(path + "/assets/config/version.txt", path + "/assets/config/config.example.yaml",
                             path + "/config.yaml");
            for (int i = 1; i <= count; ++i) store.set_value(key, key + "-" + std::to_string(i));
        } else if (mode == "registry") {
            kv::platform::RegistryStore store(path);
            for (int i = 1; i <= count; ++i)
                store.set("HKEY_CURRENT_USER\\Software\\Writers", key,
                          kv::platform::RegValue::string(key + "-" + std::to_string(i)));
        } else {
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
