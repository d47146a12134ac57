// The service's building blocks: encodings, password hashes, signing keys, options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/crypto.h"
#include "options.h"

namespace zarn::server {
namespace {

// Fixed strings pin the alphabet and padding, which a round trip alone would miss if encoder and
// decoder shared a mistake. Random inputs of 0 to 39 bytes then cover each remainder modulo 3, and
// so each form the tail can take.
TEST(ServiceCrypto, Encodings) {
  EXPECT_EQ(base64url(""), "");
  EXPECT_EQ(base64url("f"), "Zg");
  // The bits 11111011 11111111 split into 62, 63 and a padded 60, which are '-', '_' and '8'. No
  // '=' is appended.
  EXPECT_EQ(base64url("\xfb\xff"), "-_8");
  for (size_t n = 0; n < 40; ++n) {
    const std::string bytes = random_bytes(n);
    EXPECT_EQ(base64url_decode(base64url(bytes)), bytes);
  }
  // One character carries six bits, less than a byte, so no input encodes to it.
  EXPECT_FALSE(base64url_decode("a").has_value());
  EXPECT_FALSE(base64url_decode("ab+c").has_value());
  EXPECT_EQ(base64("hello"), "aGVsbG8=");
  // The low six bits of '?' are 63, giving '/', and the top six of 0xfb are 62, giving '+': the
  // two characters where this alphabet differs from the URL one.
  EXPECT_EQ(base64(std::string("hi?\xfb")), "aGk/+w==");
  for (size_t n = 0; n < 40; ++n) {
    const std::string bytes = random_bytes(n);
    EXPECT_EQ(base64_decode(base64(bytes)), bytes);
  }
  EXPECT_EQ(base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(base64_decode("aGk/+w=="), std::string("hi?\xfb"));
  // Here the padding is required, while base64url writes none.
  EXPECT_FALSE(base64_decode("aGVsbG8").has_value());
  EXPECT_FALSE(base64_decode("aGVsbG9=").has_value());  // stray bits
  EXPECT_FALSE(base64_decode("aGVs-G8=").has_value());
  EXPECT_EQ(to_hex("\x01\xab"), "01ab");
  EXPECT_EQ(random_hex(16).size(), 32u);
  EXPECT_NE(random_token(), random_token());
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231, test case 2.
  EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "abcd"));
}

// Equal passwords give different strings, yet both verify. verify_password receives only the
// password and the stored string, so the salt has to be recoverable from that string.
TEST(ServiceCrypto, PasswordHashesAreSaltedAndChecked) {
  const std::string a = hash_password("correct horse");
  const std::string b = hash_password("correct horse");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("scrypt$"));
  EXPECT_TRUE(verify_password("correct horse", a));
  EXPECT_TRUE(verify_password("correct horse", b));
  EXPECT_FALSE(verify_password("correct horsf", a));
  // A stored string with the right prefix but other contents has to come back as false, as does
  // one without the prefix.
  EXPECT_FALSE(verify_password("correct horse", "scrypt$99$8$1$AAAA$AAAA"));
  EXPECT_FALSE(verify_password("correct horse", "plain"));
}

TEST(ServiceCrypto, SigningKeyIsKeptOwnerOnlyAndReloaded) {
  // mkdtemp overwrites the six X characters in place, so the string must be writable and
  // afterwards holds the real folder name.
  std::string folder = (std::filesystem::temp_directory_path() / "zarn-key.XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  // The "secrets" folder does not exist yet, so load_or_create has to make the parent as well as
  // the file.
  const auto file = std::filesystem::path(folder) / "secrets" / "key.pem";
  auto created = SigningKey::load_or_create(file);
  ASSERT_TRUE(created.has_value()) << created.error();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // st_mode also carries the file type; the mask leaves the permission bits, here read and write
  // for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string signature = created->sign("message");
  EXPECT_EQ(signature.size(), 64u);
  EXPECT_TRUE(created->verify("message", signature));
  EXPECT_FALSE(created->verify("massage", signature));

  ::chmod(file.c_str(), 0644);
  // The file now exists with mode 0644. This call must read the same key back and also tighten the
  // mode to 0600 again.
  auto loaded = SigningKey::load_or_create(file);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->public_key(), created->public_key());
  EXPECT_EQ(loaded->key_id(), created->key_id());
  // A signature made by the first object verifies with the second, so the key came from the file
  // and was not generated anew.
  EXPECT_TRUE(loaded->verify("message", signature));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto secret = load_or_create_secret(std::filesystem::path(folder) / "secrets" / "policy.key", 32);
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->size(), 32u);
  // The second call must return the stored bytes. The assertion above ensures that a value, not a
  // failure, is being compared.
  EXPECT_EQ(load_or_create_secret(std::filesystem::path(folder) / "secrets" / "policy.key", 32), secret);
  std::filesystem::remove_all(folder);
}

TEST(ServiceOptions, Parse) {
  auto defaults = parse_options({});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->host, "127.0.0.1");
  EXPECT_EQ(defaults->port, 47800);
  EXPECT_EQ(defaults->token_lifetime, 3600);

  // A value may follow its option as the next argument or after an equals sign.
  auto given = parse_options({"--listen", "0.0.0.0:8080", "--data=/srv/zarn", "--token-lifetime", "60", "--public-url",
                              "https://zarn.example/", "--client-id", "abc"});
  ASSERT_TRUE(given.has_value()) << given.error();
  EXPECT_EQ(given->host, "0.0.0.0");
  EXPECT_EQ(given->port, 8080);
  EXPECT_EQ(given->data, "/srv/zarn");
  EXPECT_EQ(given->token_lifetime, 60);
  // The trailing slash is dropped, so a path starting with a slash can be appended without
  // doubling it.
  EXPECT_EQ(given->public_url, "https://zarn.example");
  EXPECT_EQ(given->client_id, "abc");

  auto limits = parse_options({"--sign-up", "invite", "--sign-up-rate-per-address", "2/4", "--sign-up-rate", "50/900",
                               "--quota-uploads", "0", "--quota-bytes", "1000", "--quota-unconfirmed-bytes", "500",
                               "--sweep-interval", "5"});
  ASSERT_TRUE(limits.has_value()) << limits.error();
  EXPECT_EQ(limits->sign_up.mode, SignUpMode::Invite);
  // In "2/4" the number before the slash is the burst and the one after it the hourly rate.
  EXPECT_EQ(limits->sign_up.per_address.burst, 2u);
  EXPECT_EQ(limits->sign_up.per_address.per_hour, 4u);
  EXPECT_EQ(limits->sign_up.overall.per_hour, 900u);
  // Zero is a valid upload quota, although it is refused below for the token lifetime, the sweep
  // interval and a burst.
  EXPECT_EQ(limits->quota.open_uploads, 0u);
  EXPECT_EQ(limits->quota.stored_bytes, 1000u);
  EXPECT_EQ(limits->quota.unconfirmed_bytes, 500u);
  EXPECT_EQ(limits->sweep_interval, 5);
  EXPECT_EQ(defaults->sign_up.mode, SignUpMode::Open);
  EXPECT_EQ(defaults->quota.open_uploads, 20u);
  // 10 shifted by 30 is 10737418240, or 10 GiB; the ull suffix keeps the shift from overflowing an
  // int.
  EXPECT_EQ(defaults->quota.stored_bytes, 10ull << 30);

  // Brackets keep the colons of the address apart from the one before the port, and are not stored
  // in the host. Port 0 is accepted.
  auto v6 = parse_options({"--listen", "[::1]:0"});
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 0);

  // The element type is spelled out once because it cannot be deduced from bare braces; the other
  // lists convert to it.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--listen", "host"},
                                              {"--listen", "h:99999"},
                                              {"--token-lifetime", "0"},
                                              {"--token-lifetime"},
                                              {"--nope"},
                                              {"--public-url", "zarn.example"},
                                              {"--max-upload-bytes", "-5"},
                                              {"--sign-up", "sometimes"},
                                              {"--sign-up-rate", "10"},
                                              {"--sign-up-rate-per-address", "0/6"},
                                              {"--quota-bytes", "10G"},
                                              {"--quota-uploads", "-1"},
                                              {"--sweep-interval", "0"}}) {
    EXPECT_FALSE(parse_options(bad).has_value()) << bad[0];
  }
}

}  // namespace
}  // namespace zarn::server
