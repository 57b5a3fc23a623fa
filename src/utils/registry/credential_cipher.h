#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// Protects stored game logins with AES-256-GCM under the installation's credential key: 64
// random ASCII letters and digits, made once and kept in a user-only file that every program of
// the installation reads. Protected text is base64 (RFC 4648) of nonce, ciphertext and tag.
class CredentialCipher {
public:
    // Loads the key file, creating it when missing. A damaged key file raises std::runtime_error
    // and is left as it is (replacing it would orphan every stored login).
    explicit CredentialCipher(const std::filesystem::path& key_file);

    std::string protect(std::string_view text) const;
    // Raises std::runtime_error when the text was not made with this key or was altered.
    std::string unprotect(std::string_view protected_text) const;

    static std::string load_or_create_key(const std::filesystem::path& key_file);

private:
    std::array<std::uint8_t, 32> key_{};
};

}  // namespace kv
