/*
 * Seals and unseals byte strings with AES-256-GCM through OpenSSL, under a key read from a file on
 * each call. protect_for_user lets key_for create a missing key; unprotect_for_user does not,
 * since a fresh key could not open an older blob. key_for tries read_key first and turns to
 * create_key only when nothing is found at the key's path. create_key prepares the folder, links a
 * finished key file into place and reads it back through read_key, so a new key passes the same
 * checks as an old one.
 */
#include "platform/protect.hpp"

#include "platform/platform.hpp"
#include "support/unique_fd.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::platform {

namespace {

// The nonce and tag sizes are part of the stored format: sealing adds 1 + 12 + 16 = 29 bytes, so
// 100 bytes become 129. Changing either would shift the slices that unprotect_for_user cuts from
// blobs already stored.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Written as the first byte of a blob; unprotect_for_user refuses any other value.
constexpr unsigned char kVersion = 1;
// Binds every blob to this use, so the key cannot be turned to another one.
constexpr std::string_view kContext = "velmor data protection v1";

// Lets CipherPtr free the context on every return path, early failures included.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Reads the key file: it must be a regular file of ours, readable by nobody
// else, holding exactly one key.
Result<std::string> read_key(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return fail(errno_text(errno));
    struct stat info {};
    // Asks the open descriptor, not the path, so the file checked is the one read below even if
    // the name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0)
        return fail(errno_text(errno));
    // The mask 077 picks the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and
    // is refused.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
        info.st_size != static_cast<off_t>(kKeySize))
        return fail("the protection key file is not a private key file of this user");
    std::string key(kKeySize, '\0');
    std::size_t got = 0;
    while (got < kKeySize) {
        ssize_t n = ::read(fd.get(), key.data() + got, kKeySize - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early, which can happen when it shrinks after the size check;
        // a partial key is never returned.
        if (n <= 0)
            return fail("the protection key file cannot be read");
        got += static_cast<std::size_t>(n);
    }
    return key;
}

// Creates the folders up to the key's, the last one private to the user.
Result<void> make_key_folder(const fs::path& folder) {
    std::error_code error;
    // The error is not examined here: if a parent is still missing, the mkdir below fails and
    // reports it.
    fs::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(errno_text(errno));
    struct stat info {};
    // lstat does not follow a link, so a link under the folder's name is refused even if it leads
    // to a folder.
    if (::lstat(folder.c_str(), &info) != 0)
        return fail(errno_text(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return fail("the protection key folder is not a folder of this user");
    // An existing folder may be more open than a new one: 0755 leaves 055 under the mask and is
    // narrowed to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return fail(errno_text(errno));
    return {};
}

// Publishes a new key without ever replacing one: the key is written to a
// private temporary file and linked to its name, which fails when another
// process or thread got there first; that key is then used.
Result<std::string> create_key(const fs::path& path) {
    VELMOR_TRY_VOID(make_key_folder(path.parent_path()));
    std::string key = VELMOR_TRY(random_bytes(kKeySize));
    fs::path temp = path;
    // Has the shape that temp_name_owner reads with the marker ".new-": process id, dash, number.
    temp += ".new-" + std::to_string(process_id()) + "-" + std::to_string(unix_millis());
    {
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd)
            return fail(errno_text(errno));
        std::size_t written = 0;
        while (written < key.size()) {
            ssize_t n = ::write(fd.get(), key.data() + written, key.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                int error = errno;
                ::unlink(temp.c_str());
                return fail(errno_text(error));
            }
            written += static_cast<std::size_t>(n);
        }
        // Flushed before the link, so that the key's name does not come to stand for bytes a crash
        // could still lose.
        if (::fsync(fd.get()) != 0) {
            int error = errno;
            ::unlink(temp.c_str());
            return fail(errno_text(error));
        }
    }
    // Unlike rename, link refuses an existing target. Replacing a key would make everything sealed
    // under it unreadable.
    int linked = ::link(temp.c_str(), path.c_str());
    // Kept before unlink can change errno. Unlinking drops only the temporary name; a linked key
    // stays under its final one.
    int error = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && error != EEXIST)
        return fail(errno_text(error));
    // Reads the file instead of returning `key`, because after EEXIST the valid key is the one the
    // other writer published.
    return read_key(path);
}

Result<std::string> key_for(bool create) {
    fs::path path = protection_key_path();
    Result<std::string> key = read_key(path);
    if (key.ok() || !create)
        return key;
    struct stat info {};
    // lstat also finds a dangling link, which therefore counts as an existing key file.
    if (::lstat(path.c_str(), &info) == 0)
        return key;  // a key file that is not fit for use is never replaced
    return create_key(path);
}

// OpenSSL works on unsigned char; the casts change the pointer type, not the bytes. A non-const
// std::string selects the second overload, whose result may be written through.
const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

fs::path protection_key_path() { return config_dir() / "VelmorClientWeb" / "keys" / "data-protection.key"; }

Result<std::string> random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    // RAND_bytes returns 1 on success only. A count of zero skips the call and gives an empty
    // string.
    if (count > 0 && RAND_bytes(bytes_of(bytes), static_cast<int>(count)) != 1)
        return fail("no random bytes available");
    return bytes;
}

Result<std::string> protect_for_user(std::string_view bytes) {
    std::string key = VELMOR_TRY(key_for(true));
    // Drawn anew for each blob, because GCM loses its protection when a nonce repeats under one
    // key. Sealing the same bytes twice therefore gives different blobs.
    std::string nonce = VELMOR_TRY(random_bytes(kNonceSize));
    CipherPtr context(EVP_CIPHER_CTX_new());
    if (!context)
        return fail("out of memory");
    std::string blob;
    blob += static_cast<char>(kVersion);
    blob += nonce;
    std::size_t header = blob.size();
    // Makes room for cipher text and tag before pointers into the blob are taken, since resizing
    // may move it. `header` is 1 + 12 = 13.
    blob.resize(header + bytes.size() + kTagSize);
    int length = 0;
    int total = 0;
    // The order matters: cipher, nonce length, then key and nonce. The update without an output
    // buffer feeds kContext in as authenticated data; it is not stored in the blob, so unsealing
    // must supply the same text. The chain stops at the first failure.
    bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
              EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(kContext), static_cast<int>(kContext.size())) == 1 &&
              EVP_EncryptUpdate(context.get(), bytes_of(blob) + header, &length, bytes_of(bytes),
                                static_cast<int>(bytes.size())) == 1;
    total = length;
    ok = ok && EVP_EncryptFinal_ex(context.get(), bytes_of(blob) + header + total, &length) == 1;
    total += length;
    // The tag exists only after the final step and goes right behind the cipher text.
    ok = ok && static_cast<std::size_t>(total) == bytes.size() &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                             bytes_of(blob) + header + total) == 1;
    // Runs before the result is checked, so that failure wipes the key too. OPENSSL_cleanse is
    // used because a compiler may drop an ordinary overwrite of memory that is not read again.
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok)
        return fail("encryption failed");
    return blob;
}

Result<std::string> unprotect_for_user(std::string_view blob) {
    // 29 bytes is the blob of an empty text and is accepted. The size is tested first, so blob[0]
    // exists.
    if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kVersion)
        return fail("not a protected blob");
    std::string key = VELMOR_TRY(key_for(false));
    std::string_view nonce = blob.substr(1, kNonceSize);
    // In a 129-byte blob the nonce is bytes 1 to 12, the cipher text 13 to 112 and the tag 113 to
    // 128.
    std::string_view cipher = blob.substr(1 + kNonceSize, blob.size() - 1 - kNonceSize - kTagSize);
    // A copy, because the control call takes a non-const pointer and the view offers only const
    // bytes.
    std::string tag(blob.substr(blob.size() - kTagSize));
    CipherPtr context(EVP_CIPHER_CTX_new());
    if (!context)
        return fail("out of memory");
    std::string plain(cipher.size(), '\0');
    int length = 0;
    int total = 0;
    bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
              EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(kContext), static_cast<int>(kContext.size())) == 1 &&
              EVP_DecryptUpdate(context.get(), bytes_of(plain), &length, bytes_of(cipher),
                                static_cast<int>(cipher.size())) == 1;
    total = length;
    // The tag must be set before the final step, which compares it. Until that step succeeds
    // `plain` is unverified, so a failure returns none of it.
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
         EVP_DecryptFinal_ex(context.get(), bytes_of(plain) + total, &length) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok)
        return fail("decryption failed");
    return plain;
}

}  // namespace velmor::platform
