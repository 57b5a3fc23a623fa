/*
 * Encrypts short texts with a key derived from a text file, and creates that file on first use.
 * The constructor hashes the file's 64 characters into the 32 bytes AES-256 needs; protect and
 * unprotect then share that key and one byte layout: 12 of nonce, the ciphertext, 16 of tag, all
 * in base64. A change to the hash, the trimming of the key or the layout makes texts already
 * stored unreadable. Failures are reported by exceptions, and no partly decrypted text is
 * returned.
 */
#include "utils/registry/credential_cipher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "utils/crypto_api.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyLength = 64;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool valid_key(const std::string& key) {
    // isalnum depends on the locale, so the c < 0x80 test keeps out letters beyond ASCII. The
    // unsigned char parameter matters too, since isalnum is undefined for negative values other
    // than EOF.
    return key.size() == kKeyLength &&
           std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) && c < 0x80; });
}

std::string trim_protected_text(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::string random_key() {
    const CryptoApi& crypto = crypto_api();
    std::string key;
    // Rejection sampling keeps every character equally likely.
    while (key.size() < kKeyLength) {
        unsigned char buf[64];
        if (crypto.RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("no random source for the credential key");
        // 248 is 4 * 62, so each of the 62 characters is hit by exactly four byte values; 61 gives
        // "9", 62 gives "A" again, and 248 to 255 are dropped. About two bytes in 64 are lost that
        // way, so a second round is common.
        for (unsigned char b : buf)
            if (b < 248 && key.size() < kKeyLength) key += kAlphabet[b % 62];
    }
    return key;
}

std::string encode_base64_bytes(const std::vector<std::uint8_t>& data) {
    const CryptoApi& crypto = crypto_api();
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends and the resize cuts off. 28 bytes need 40 characters and a buffer of
    // 41.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = crypto.EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::vector<std::uint8_t> decode_base64_bytes(const std::string& text) {
    const CryptoApi& crypto = crypto_api();
    if (text.size() % 4 != 0) throw std::runtime_error("not base64 text");
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    int n = crypto.EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("not base64 text");
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here: 40
    // characters ending in "==" decode to 30 bytes, of which 28 are data. Left in, they would
    // shift the tag that unprotect finds at the end.
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { crypto_api().EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

std::string CredentialCipher::load_or_create_key(const fs::path& key_file) {
    if (auto existing = platform::try_read_file(key_file)) {
        std::string key = trim_protected_text(*existing);
        if (!valid_key(key)) throw std::runtime_error("the credential key file is damaged: " + key_file.string());
        return key;
    }
    // A bare file name has an empty parent, which create_directories would reject.
    if (!key_file.parent_path().empty()) fs::create_directories(key_file.parent_path());
    // Publish with link(): it never replaces a key another program made at the same moment.
    fs::path tmp = key_file;
    // The temporary file sits beside the key because a hard link cannot cross file systems, and
    // the process id keeps two programs from sharing one.
    tmp += ".tmp" + std::to_string(::getpid());
    platform::atomic_write(tmp, random_key() + "\n", 0600);
    int rc = ::link(tmp.c_str(), key_file.c_str());
    // Saved at once, since removing the temporary file may overwrite errno. The key survives that
    // removal under its linked name.
    int err = errno;
    std::error_code ignored;
    fs::remove(tmp, ignored);
    if (rc != 0 && err != EEXIST)
        throw std::runtime_error("cannot create the credential key file " + key_file.string() + ": " + std::strerror(err));
    // Read back instead of reusing the generated key: on EEXIST another program's key is the one
    // in force, and both must encrypt with the same one.
    std::string key = trim_protected_text(platform::read_file(key_file));
    if (!valid_key(key)) throw std::runtime_error("the credential key file is damaged: " + key_file.string());
    return key;
}

CredentialCipher::CredentialCipher(const fs::path& key_file) {
    const CryptoApi& crypto = crypto_api();
    std::string key = load_or_create_key(key_file);
    crypto.SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), key_.data());
    std::fill(key.begin(), key.end(), '\0');
}

std::string CredentialCipher::protect(std::string_view text) const {
    const CryptoApi& crypto = crypto_api();
    std::vector<std::uint8_t> out(kNonceSize + text.size() + kTagSize);
    // A new nonce for every call, because GCM loses its protection when one repeats under the same
    // key. It need not be secret and is stored in front of the ciphertext.
    if (crypto.RAND_bytes(out.data(), kNonceSize) != 1) throw std::runtime_error("no random source for the nonce");
    Ctx ctx(crypto.EVP_CIPHER_CTX_new());
    int len = 0, fin = 0;
    // The order is fixed: the tag exists only after the final step. GCM adds no padding, so a
    // 10-byte text gives 12 + 10 + 16 = 38 bytes, or 52 base64 characters.
    if (!ctx || crypto.EVP_EncryptInit_ex(ctx.get(), crypto.EVP_aes_256_gcm(), nullptr, key_.data(), out.data()) != 1 ||
        crypto.EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) != 1 ||
        crypto.EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &fin) != 1 ||
        crypto.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNonceSize + text.size()) != 1)
        throw std::runtime_error("encryption of the stored login failed");
    return encode_base64_bytes(out);
}

std::string CredentialCipher::unprotect(std::string_view protected_text) const {
    const CryptoApi& crypto = crypto_api();
    std::vector<std::uint8_t> in = decode_base64_bytes(trim_protected_text(protected_text));
    // Checked before the subtraction, which would wrap around for an unsigned size. Exactly 28
    // bytes is valid and stands for an empty text.
    if (in.size() < kNonceSize + kTagSize) throw std::runtime_error("the stored login is too short");
    std::size_t n = in.size() - kNonceSize - kTagSize;
    std::string out(n, '\0');
    Ctx ctx(crypto.EVP_CIPHER_CTX_new());
    int len = 0, fin = 0;
    // The tag has to be set before the final step, which compares it. Until that succeeds the
    // bytes in `out` are unverified, and the throw discards them.
    if (!ctx || crypto.EVP_DecryptInit_ex(ctx.get(), crypto.EVP_aes_256_gcm(), nullptr, key_.data(), in.data()) != 1 ||
        crypto.EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in.data() + kNonceSize,
                          static_cast<int>(n)) != 1 ||
        crypto.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, in.data() + kNonceSize + n) != 1 ||
        crypto.EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1)
        throw std::runtime_error("the stored login cannot be read with this installation's credential key");
    return out;
}

}  // namespace kv
