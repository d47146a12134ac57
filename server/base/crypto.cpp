/*
 * Supplies the service's random values, text encodings, digests, password hashes and key files.
 * Both load_or_create functions take the same path: a missing file is written as a draft and
 * linked into place, and a process that finds another was first reads that one's file instead of
 * keeping its own key. Password hashes carry their own parameters and salt as text, which
 * verify_password takes apart to repeat the computation. Bad input and file trouble come back as
 * nullopt, false or an error text, while a failure of the random source, of hashing a new password
 * or of signing aborts the process.
 */
#include "base/crypto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace zarn::server {
namespace {

constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char std_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Moves bytes through a bit buffer and takes six bits at a time from its top. The byte 0x4D gives
// 010011, "T", and leaves 01, which is filled with zeros to 010000, "Q": "TQ", or "TQ==" with
// padding.
std::string encode64(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char ch : bytes) {
    // Bits already written are shifted out of the top harmlessly: at most 4 are still pending
    // here, so 12 of the 32 matter.
    bits = (bits << 8) | static_cast<unsigned char>(ch);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += alphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
  if (pad) {
    while (out.size() % 4 != 0) out += '=';
  }
  return out;
}

// The reverse of encode64 without padding. It accepts one spelling per byte string: "TQ" decodes
// to 0x4D, but "TR" leaves the bits 0001 over and is refused. Empty text gives an empty string.
std::optional<std::string> decode64(std::string_view text, const char* alphabet) {
  std::array<int, 256> value{};
  // -1 marks every character outside the alphabet. That includes "=", so a caller must strip
  // padding first, and line breaks are refused as well.
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = i;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char ch : text) {
    const int v = value[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  // Leftover bits must be zero and fewer than a byte: a length of 4n+1 is invalid.
  if (count >= 6 || (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

// Appends the oldest entry of OpenSSL's error queue for this thread and removes it from there;
// with an empty queue the text is just `what`.
std::string openssl_error(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  return text;
}

// Writes `content` to `file` with owner-only permissions, refusing to replace
// an existing file. The file appears whole or not at all: processes sharing a
// secrets folder may start together, and one must never read another's half.
std::expected<void, std::string> write_private_file(const std::filesystem::path& file, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());
  ::chmod(file.parent_path().c_str(), 0700);
  // The draft lies in the same folder because a hard link cannot cross file systems, and its
  // random suffix keeps processes that start together off each other's drafts.
  const std::filesystem::path draft = file.string() + ".new-" + random_hex(8);
  // The mode is given at creation, so the content is at no moment open to others, as it would be
  // with a chmod afterwards.
  const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot create " + draft.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close() and remove(), which may change errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      std::filesystem::remove(draft, ec);
      return std::unexpected("cannot write " + file.string() + ": " + error);
    }
    // write() may take only part of the content; the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  // link() fails rather than replace a file another process made first.
  const int linked = ::link(draft.c_str(), file.c_str());
  const int link_error = errno;
  // Only the draft's name goes: after a successful link the content lives on under `file`, and
  // after a failed one nothing is left behind.
  std::filesystem::remove(draft, ec);
  if (linked != 0) return std::unexpected("cannot create " + file.string() + ": " + std::strerror(link_error));
  return {};
}

std::expected<std::string, std::string> read_private_file(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::unexpected("cannot read " + file.string());
  // Any permission bit for group or others counts: 0640 & 077 is 040, so such a file is tightened
  // before it is read, or refused if that fails.
  if ((info.st_mode & 077) != 0) {
    // Secrets are the owner's alone; tighten what someone loosened.
    if (::chmod(file.c_str(), 0600) != 0) return std::unexpected(file.string() + " is readable by others");
    std::fprintf(stderr, "zarn-cloud: %s was readable by others; now owner-only\n", file.c_str());
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// scrypt parameters: 2^15 x 8 x 1, about 32 MiB of memory per hash.
constexpr unsigned scrypt_log_n = 15;
constexpr unsigned scrypt_r = 8;
constexpr unsigned scrypt_p = 1;
constexpr size_t password_hash_length = 32;

std::optional<std::string> scrypt(std::string_view password, std::string_view salt, unsigned log_n, unsigned r,
                                  unsigned p) {
  std::string out(password_hash_length, '\0');
  const uint64_t n = uint64_t{1} << log_n;
  // OpenSSL refuses parameters that need more than this. For the defaults, 128 * 32768 * 8 * 1 is
  // 32 MiB, and the extra 1 MiB leaves room for the smaller buffers. n is 64-bit, so the product
  // does not wrap at 32 bits.
  const uint64_t max_mem = 128 * n * r * p + (1u << 20);
  if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     n, r, p, max_mem, reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // There is no error to return: a caller must never go on with the zero bytes the string started
  // with. The count has to fit in an int.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    std::fprintf(stderr, "zarn-cloud: the system's random source failed\n");
    std::abort();
  }
  return bytes;
}

// The argument counts random bytes, not characters: 32 bytes make 43 characters here and 64 in
// random_hex.
std::string random_token(std::size_t bytes) { return base64url(random_bytes(bytes)); }
std::string random_hex(std::size_t bytes) { return to_hex(random_bytes(bytes)); }

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base64url(std::string_view bytes) { return encode64(bytes, url_alphabet, false); }
std::optional<std::string> base64url_decode(std::string_view text) { return decode64(text, url_alphabet); }

std::string base64(std::string_view bytes) { return encode64(bytes, std_alphabet, true); }

// Padding is required, so the length must be a multiple of 4. At most two "=" are stripped; a
// third stays in the text and makes decode64 refuse it.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decode64(text.substr(0, text.size() - padding), std_alphabet);
}

// Returns the 32 raw bytes, which may include zeros; sha256_hex gives the printable form.
std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &length, EVP_sha256(), nullptr);
  return out;
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), reinterpret_cast<unsigned char*>(out.data()), &length);
  return out;
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both. Its time does
// not depend on where the contents differ; a difference in length does show.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The result is scrypt$15$8$1$salt$hash, with 22 characters of salt and 43 of hash. As the
// parameters travel with it, the constants can change without making stored passwords
// unverifiable. A fresh salt gives equal passwords different texts.
std::string hash_password(std::string_view password) {
  const std::string salt = random_bytes(16);
  auto hash = scrypt(password, salt, scrypt_log_n, scrypt_r, scrypt_p);
  if (!hash) {
    std::fprintf(stderr, "zarn-cloud: scrypt failed\n");
    std::abort();
  }
  return "scrypt$" + std::to_string(scrypt_log_n) + "$" + std::to_string(scrypt_r) + "$" + std::to_string(scrypt_p) +
         "$" + base64url(salt) + "$" + base64url(*hash);
}

bool verify_password(std::string_view password, std::string_view stored) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The last part has no "$" after it and ends the loop; empty parts are kept, so they count
  // towards the six. The base64url alphabet has no "$", so salt and hash cannot split.
  while (true) {
    const size_t end = stored.find('$', start);
    parts.push_back(stored.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  unsigned values[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto part = parts[static_cast<size_t>(i) + 1];
    if (std::from_chars(part.data(), part.data() + part.size(), values[i]).ec != std::errc{}) return false;
  }
  // Checked before scrypt() shifts by the first value and spends memory and time according to all
  // three.
  if (values[0] < 10 || values[0] > 22 || values[1] == 0 || values[1] > 32 || values[2] == 0 || values[2] > 16) {
    return false;
  }
  auto salt = base64url_decode(parts[4]);
  auto expected = base64url_decode(parts[5]);
  if (!salt || !expected) return false;
  auto hash = scrypt(password, *salt, values[0], values[1], values[2]);
  // scrypt() gives 32 bytes, so a stored hash of any other length fails in same_secret.
  return hash && same_secret(*hash, *expected);
}

// Owns the OpenSSL key and frees it with the last shared_ptr that holds it; EVP_PKEY_free accepts
// null, so a Key that was never filled is fine.
struct SigningKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

std::expected<SigningKey, std::string> SigningKey::load_or_create(const std::filesystem::path& file) {
  auto key = std::make_shared<Key>();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key->pkey) return std::unexpected(openssl_error("cannot create the ID-token signing key"));
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_PrivateKey(bio, key->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      BIO_free(bio);
      return std::unexpected(openssl_error("cannot encode the ID-token signing key"));
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data still belongs to the BIO, so it is copied before BIO_free.
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    auto written = write_private_file(file, pem);
    // Wiped whether or not the write succeeded, since the private key is in it as plain PEM text.
    OPENSSL_cleanse(pem.data(), pem.size());
    if (written) return SigningKey(std::move(key));
    // Another process of the service made it first: use that one.
    if (!std::filesystem::exists(file, ec)) return std::unexpected(written.error());
    EVP_PKEY_free(key->pkey);
    // Without this, a failing read below would return with the freed pointer still in Key, and its
    // destructor would free it again.
    key->pkey = nullptr;
  }
  auto pem = read_private_file(file);
  if (!pem) return std::unexpected(pem.error());
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  key->pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  OPENSSL_cleanse(pem->data(), pem->size());
  // Other key types are refused because sign() and public_key() size their buffers for Ed25519: 64
  // and 32 bytes.
  if (!key->pkey || EVP_PKEY_get_base_id(key->pkey) != EVP_PKEY_ED25519) {
    return std::unexpected(openssl_error(file.string() + " does not hold an Ed25519 private key"));
  }
  return SigningKey(std::move(key));
}

std::string SigningKey::sign(std::string_view data) const {
  std::string signature(64, '\0');
  size_t length = signature.size();
  // Ed25519 does its own hashing, so no digest is named, and the message must go through the
  // one-shot EVP_DigestSign rather than in pieces.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                 reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    std::fprintf(stderr, "zarn-cloud: signing failed\n");
    std::abort();
  }
  signature.resize(length);
  return signature;
}

bool SigningKey::verify(std::string_view data, std::string_view signature) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Only 1 means a valid signature. OpenSSL reports some errors with negative values, which would
  // count as true in a plain test.
  const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

std::string SigningKey::public_key() const {
  std::string raw(32, '\0');
  size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key_->pkey, reinterpret_cast<unsigned char*>(raw.data()), &length);
  raw.resize(length);
  return raw;
}

// Twelve bytes of the hash make exactly 16 characters. The id depends on the public key alone, so
// processes sharing the key file arrive at the same one.
std::string SigningKey::key_id() const { return base64url(sha256(public_key()).substr(0, 12)); }

// `bytes` must be at least 32: a file shorter than that is refused when it is loaded again.
std::expected<std::string, std::string> load_or_create_secret(const std::filesystem::path& file, std::size_t bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    std::string secret = random_bytes(bytes);
    auto written = write_private_file(file, secret);
    if (written) return secret;
    // This secret lost to the other process's file and will never be used, so it is wiped before
    // that file is read.
    OPENSSL_cleanse(secret.data(), secret.size());
    // Another process of the service made it first: use that one.
    if (!std::filesystem::exists(file, ec)) return std::unexpected(written.error());
  }
  auto secret = read_private_file(file);
  if (!secret) return std::unexpected(secret.error());
  if (secret->size() < 32) return std::unexpected(file.string() + " is too short to be a key");
  return secret;
}

}  // namespace zarn::server
