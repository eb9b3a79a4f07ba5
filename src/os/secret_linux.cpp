/*
 * Seals and opens records with AES-256-GCM through OpenSSL and keeps the key in the keyring
 * through libsecret. Sealing for the user looks the key up, makes and stores one when needed, and
 * passes it to the function that seals with a given key; opening does the same lookup but reports
 * a missing key instead of making one. One mutex covers the keyring calls and the collection name.
 * The key travels in a holder that wipes it at the end of its scope.
 */
#include <glib.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>

#include "os/secret.h"

namespace tolvar {
namespace {

constexpr std::string_view kMagic = "TOL1";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// One item in the keyring holds the key, base64-encoded.
const SecretSchema* key_schema() {
  // Static, so the pointer handed to libsecret stays valid after the return.
  static const SecretSchema schema = {
      "app.tolvar.desktop.RecordKey",
      SECRET_SCHEMA_NONE,
      {{"use", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}
constexpr const char* kKeyUse = "records";
constexpr const char* kKeyLabel = "Tolvar record key";

// Serialises every keyring call of this process: the first seal looks up, creates and stores the
// key, and a second one racing it must find that key rather than store its own.
std::mutex keyring_mutex;
std::string key_collection = SECRET_COLLECTION_DEFAULT;  // guarded by keyring_mutex

// Key bytes that are wiped when they go.
class KeyBytes {
 public:
  KeyBytes() = default;
  ~KeyBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  // Not copyable, so a key cannot slip into a second holder by accident.
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Takes the oldest queued error as the text and drops the others, so that they do not turn up as
// the reason for a later failure.
std::string openssl_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the cryptographic library failed";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Takes ownership of the error and frees it; the caller's pointer must not be used afterwards. A
// null error gives the fallback text.
std::string gerror_text(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The stored key, an empty text when there is none, or the keyring's failure.
Result<bool> lookup_key(KeyBytes& key) {
  GError* error = nullptr;
  gchar* stored =
      secret_password_lookup_sync(key_schema(), nullptr, &error, "use", kKeyUse, nullptr);
  // The error is checked before the result, because a null result alone means only that no item
  // matched. That case is the successful answer false, which lets sealing create a key; a failure
  // must not lead there.
  if (error != nullptr) return Result<bool>::fail(gerror_text(error, "the keyring failed"));
  if (stored == nullptr) return false;
  gsize size = 0;
  guchar* decoded = g_base64_decode(stored, &size);
  secret_password_free(stored);  // wipes as it frees
  key.bytes().assign(reinterpret_cast<const char*>(decoded), size);
  // The decoded copy is wiped before it is freed, since g_free leaves the bytes in memory.
  OPENSSL_cleanse(decoded, size);
  g_free(decoded);
  return true;
}

// Fills `key` with fresh random bytes and stores their base64 text. Must run under keyring_mutex,
// as it reads key_collection. On failure `key` may already hold bytes that were not stored, so the
// caller must not seal with them.
Status store_new_key(KeyBytes& key) {
  key.bytes().assign(kSealKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.bytes().data()),
                 static_cast<int>(kSealKeySize)) != 1)
    return Status::fail(openssl_text());
  gchar* encoded = g_base64_encode(bytes_of(key.bytes()), key.bytes().size());
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(key_schema(), key_collection.c_str(), kKeyLabel,
                                               encoded, nullptr, &error, "use", kKeyUse, nullptr);
  OPENSSL_cleanse(encoded, std::char_traits<char>::length(encoded));
  g_free(encoded);
  if (!stored) return Status::fail(gerror_text(error, "the keyring did not store the key"));
  return ok_status();
}

}  // namespace

Result<std::string> seal_with_key(std::string_view key, std::string_view plain) {
  using R = Result<std::string>;
  if (key.size() != kSealKeySize) return R::fail("the sealing key has the wrong size");
  // The whole record is allocated at once and filled in place: 10 bytes of plain text give 4 + 12
  // + 10 + 16 = 42 bytes, with the tag starting at offset 26.
  std::string out(kMagic.size() + kNonceSize + plain.size() + kTagSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  unsigned char* nonce = p + kMagic.size();
  unsigned char* body = nonce + kNonceSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return R::fail(openssl_text());

  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce set. The update without an output buffer adds the header as authenticated data. GCM
  // produces as many bytes as it is given, so the final call adds none, and the tag can be read
  // only after it.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(kMagic), kMagic.size()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, bytes_of(plain), static_cast<int>(plain.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1)
    return R::fail(openssl_text());
  return out;
}

Opened open_with_key(std::string_view key, std::string_view sealed) {
  Opened opened;
  if (key.size() != kSealKeySize) {
    opened.failure = OpenFailure::unavailable;
    opened.reason = "the sealing key has the wrong size";
    return opened;
  }
  // Preset, so each early return below reports a damaged record until the tag has been verified.
  opened.failure = OpenFailure::damaged;
  // The shortest valid record has 32 bytes, which is an empty plain text. This check also keeps
  // the subtraction for body_size from wrapping around.
  if (sealed.size() < kMagic.size() + kNonceSize + kTagSize ||
      sealed.substr(0, kMagic.size()) != kMagic)
    return opened;
  const unsigned char* nonce = bytes_of(sealed) + kMagic.size();
  const unsigned char* body = nonce + kNonceSize;
  const std::size_t body_size = sealed.size() - kMagic.size() - kNonceSize - kTagSize;
  // The tag is read through a non-const pointer by the library but never written.
  std::string tag(sealed.substr(sealed.size() - kTagSize));

  std::string plain(body_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // Mirrors the steps of sealing. The updates already write plain text that is not yet verified;
  // the final call compares the tag, so the tag must be set before it and its result decides
  // whether the bytes count.
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(kMagic), kMagic.size()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(body_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  // A failed open leaves errors queued; without this, a later openssl_text() could report them as
  // its own.
  ERR_clear_error();
  if (!ok) {
    // Never hand out bytes that failed authentication.
    OPENSSL_cleanse(plain.data(), plain.size());
    return opened;
  }
  opened.failure = OpenFailure::none;
  opened.plain = std::move(plain);
  return opened;
}

Result<std::string> seal_for_user(std::string_view plain) {
  // Held from the lookup to the end of the store, so a second seal waits and then finds the stored
  // key.
  std::lock_guard lock(keyring_mutex);
  KeyBytes key;
  auto found = lookup_key(key);
  if (!found) return Result<std::string>::fail(found.error());
  // A stored value of the wrong size is not a key this program wrote: replace it rather than seal
  // with it, since nothing sealed under it could be opened again either.
  if (!*found || key.bytes().size() != kSealKeySize) {
    Status stored = store_new_key(key);
    if (!stored) return Result<std::string>::fail(stored.error());
  }
  return seal_with_key(key.bytes(), plain);
}

Opened open_for_user(std::string_view sealed) {
  Opened opened;
  KeyBytes key;
  {
    std::lock_guard lock(keyring_mutex);
    auto found = lookup_key(key);
    // A failed lookup and an absent key are both unavailable, not damaged: the record itself has
    // not been looked at yet.
    if (!found || !*found) {
      opened.failure = OpenFailure::unavailable;
      opened.reason = found ? "the keyring holds no key for Tolvar" : found.error();
      return opened;
    }
  }
  // The lock is released by now, as decryption needs only the local copy of the key.
  return open_with_key(key.bytes(), sealed);
}

// Affects only where a new key is stored. Lookups go by schema and the "use" attribute and do not
// read this name, so it has to be set before the first seal to matter for that key.
void set_key_collection(std::string alias) {
  std::lock_guard lock(keyring_mutex);
  key_collection = std::move(alias);
}

}  // namespace tolvar
