// Where the object store's credentials come from, and what is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "files/s3_objects.h"

namespace zarn::server::s3 {
namespace {

constexpr char secret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

class S3Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zarn-s3-credentials-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"}) ::unsetenv(name);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& text, mode_t mode = 0600) {
    const auto file = dir_ / "credentials";
    std::ofstream(file, std::ios::trunc) << text;
    ::chmod(file.c_str(), mode);
    return file;
  }

  std::filesystem::path dir_;
};

TEST_F(S3Credentials, FromTheFile) {
  struct Case {
    std::string text;
    Credentials expected;
  };
  const std::string s = secret;
  const Case cases[] = {
      {"[default]\naws_access_key_id = AKID1\naws_secret_access_key = " + s + "\naws_session_token = tok/en=\n",
       {"AKID1", s, "tok/en="}},
      // Other profiles, comments, blank lines, CRLF and loose spacing around "=".
      {"# mine\r\n[other]\r\naws_access_key_id=WRONG\r\naws_secret_access_key=WRONG\r\n\r\n[ default ]\r\n"
       "; a comment\r\naws_access_key_id=AKID2\r\n  aws_secret_access_key=" +
           s + "  \r\n[later]\r\naws_session_token=WRONG\r\n",
       {"AKID2", s, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto credentials = load_s3_credentials(write(c.text));
    ASSERT_TRUE(credentials.has_value()) << credentials.error();
    EXPECT_EQ(credentials->access_key_id, c.expected.access_key_id);
    EXPECT_EQ(credentials->secret_access_key, c.expected.secret_access_key);
    EXPECT_EQ(credentials->session_token, c.expected.session_token);
  }
}

TEST_F(S3Credentials, RefusesBadFiles) {
  const std::string good = std::string("[default]\naws_access_key_id=AKID\naws_secret_access_key=") + secret + "\n";
  struct Case {
    std::string text;
    mode_t mode;
    const char* error;
  };
  const Case cases[] = {
      {good, 0640, "chmod 600"},
      {good, 0604, "chmod 600"},
      {good, 0620, "chmod 600"},
      {std::string("[work]\naws_access_key_id=AKID\naws_secret_access_key=") + secret + "\n", 0600, "no [default]"},
      {std::string("[default]\naws_secret_access_key=") + secret + "\n", 0600, "no aws_access_key_id"},
      {"[default]\naws_access_key_id=AKID\n", 0600, "no aws_secret_access_key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " mode " + std::to_string(c.mode));
    auto credentials = load_s3_credentials(write(c.text, c.mode));
    ASSERT_FALSE(credentials.has_value());
    EXPECT_NE(credentials.error().find(c.error), std::string::npos) << credentials.error();
    EXPECT_EQ(credentials.error().find(secret), std::string::npos) << credentials.error();
  }
  auto missing = load_s3_credentials(dir_ / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot read"), std::string::npos) << missing.error();
}

TEST_F(S3Credentials, FromTheEnvironment) {
  struct Case {
    const char* id;
    const char* key;
    const char* token;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"AKID", secret, nullptr, nullptr},
      {"AKID", secret, "session", nullptr},
      {nullptr, nullptr, nullptr, "no S3 credentials"},
      {"AKID", nullptr, nullptr, "AWS_SECRET_ACCESS_KEY is not"},
      {nullptr, secret, nullptr, "AWS_ACCESS_KEY_ID is not"},
      {"", secret, "session", "AWS_ACCESS_KEY_ID is not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id ? c.id : "-") + " " + (c.key ? "key" : "-") + " " + (c.token ? c.token : "-"));
    auto set = [](const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
    set("AWS_ACCESS_KEY_ID", c.id);
    set("AWS_SECRET_ACCESS_KEY", c.key);
    set("AWS_SESSION_TOKEN", c.token);
    auto credentials = load_s3_credentials({});
    if (c.error) {
      ASSERT_FALSE(credentials.has_value());
      EXPECT_NE(credentials.error().find(c.error), std::string::npos) << credentials.error();
      EXPECT_EQ(credentials.error().find(secret), std::string::npos) << credentials.error();
    } else {
      ASSERT_TRUE(credentials.has_value()) << credentials.error();
      EXPECT_EQ(credentials->access_key_id, c.id);
      EXPECT_EQ(credentials->secret_access_key, c.key);
      EXPECT_EQ(credentials->session_token, c.token ? c.token : "");
    }
  }
}

TEST_F(S3Credentials, TheFileWinsOverTheEnvironment) {
  ::setenv("AWS_ACCESS_KEY_ID", "FROMENV", 1);
  ::setenv("AWS_SECRET_ACCESS_KEY", "FROMENV", 1);
  auto credentials =
      load_s3_credentials(write(std::string("[default]\naws_access_key_id=AKID\naws_secret_access_key=") + secret));
  ASSERT_TRUE(credentials.has_value()) << credentials.error();
  EXPECT_EQ(credentials->access_key_id, "AKID");
  EXPECT_EQ(credentials->secret_access_key, secret);
  // A refused file does not fall back to the environment.
  EXPECT_FALSE(load_s3_credentials(dir_ / "absent").has_value());
}

}  // namespace
}  // namespace zarn::server::s3
