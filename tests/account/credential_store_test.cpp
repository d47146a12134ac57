// The refresh token in the real Secret Service of the test session (gnome-keyring).
#include <glib.h>
#include <gtest/gtest.h>

#include "account/session_store.h"
#include "support.h"

namespace zarn {
namespace {

// Clears the keyring on both sides of each test, because entries live in the session's service and
// outlast the store object. The clearing beforehand also covers what an aborted run left behind.
class KeyringPieces : public ::testing::Test {
 protected:
  void SetUp() override { test::clear_keyring(*store); }
  void TearDown() override { test::clear_keyring(*store); }
  std::unique_ptr<platform::CredentialStore> store = platform::make_secret_credential_store();
};

// Puts unit at positions 0, 7, 14 and so on, with letters from 'b' to 'u' between them, so the
// count is in characters even when unit takes several bytes. The pattern repeats after 140
// characters, and 1000 is not a multiple of that, so neighbouring full pieces differ and swapping
// them would show.
std::string token_of(std::size_t characters, const std::string& unit = "a") {
  std::string out;
  for (std::size_t i = 0; i < characters; ++i)
    out += i % 7 == 0 ? unit : std::string(1, static_cast<char>('b' + i % 20));
  return out;
}

// One token length with the layout expected in the keyring.
struct PieceCase {
  const char* name;
  std::size_t characters;
  std::string unit;                 // the first of every seven characters
  std::vector<std::size_t> pieces;  // characters of each stored piece; empty when stored whole
};
// Found by GoogleTest when it prints a parameter, so a failure shows the case's name instead of
// raw bytes.
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class PieceLayout : public KeyringPieces, public ::testing::WithParamInterface<PieceCase> {};

// Checks the stored entries themselves as well as the round trip, since a wrong split could still
// be joined back correctly.
TEST_P(PieceLayout, StoresInPiecesAndReadsBackEqual) {
  const PieceCase& c = GetParam();
  const std::string token = token_of(c.characters, c.unit);
  ASSERT_TRUE(save_refresh_token(store.get(), token).has_value());

  // Read with a second client so that nothing can come from a cache of the first.
  auto other = platform::make_secret_credential_store();
  // This entry holds either the whole token or a marker with the number of pieces, which are
  // numbered from 1.
  const std::optional<std::string> head = other->read("session");
  ASSERT_TRUE(head.has_value());
  if (c.pieces.empty()) {
    EXPECT_EQ(*head, token);
    EXPECT_FALSE(other->read("session.1").has_value());
  } else {
    EXPECT_EQ(*head, "zarn-pieces:" + std::to_string(c.pieces.size()));
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const std::optional<std::string> piece = other->read(piece_account(i + 1));
      ASSERT_TRUE(piece.has_value()) << i + 1;
      // Counts characters rather than bytes; -1 tells GLib that the text ends at its null byte.
      EXPECT_EQ(g_utf8_strlen(piece->c_str(), -1), static_cast<long>(c.pieces[i])) << i + 1;
    }
    // The entry after the last piece must be absent, for example "session.4" for 2500 characters.
    EXPECT_FALSE(other->read(piece_account(c.pieces.size() + 1)).has_value());
  }
  EXPECT_EQ(load_refresh_token(other.get()), token);
}

// The lengths sit on the edges: 1000 characters stay whole, 1001 split into 1000 and 1, and 16000
// fill 16 pieces. The two-byte case has 143 such characters among its 1000, thus 1143 bytes, and
// must still be stored whole.
INSTANTIATE_TEST_SUITE_P(Lengths, PieceLayout,
                         ::testing::Values(PieceCase{"short", 40, "a", {}},
                                           PieceCase{"exactly_one_entry", 1000, "a", {}},
                                           PieceCase{"one_over", 1001, "a", {1000, 1}},
                                           PieceCase{"three_pieces", 2500, "a", {1000, 1000, 500}},
                                           // Pieces count characters, not bytes: two-byte and four-byte characters.
                                           PieceCase{"multibyte_whole", 1000, "\xc3\xa9", {}},
                                           PieceCase{"multibyte_pieces", 1500, "\xf0\x9f\x94\x91", {1000, 500}},
                                           PieceCase{"sixteen_pieces", 16000, "a", std::vector<std::size_t>(16, 1000)}),
                         [](const auto& p) { return std::string(p.param.name); });

// One character over 16 full pieces. The first save leaves a marker and three pieces, which the
// refused save must clear, or the next load would return the earlier token. Checking "session.17"
// shows that no seventeenth piece was written either.
TEST_F(KeyringPieces, TooLongIsRefusedAndTheOldEntriesAreGone) {
  ASSERT_TRUE(save_refresh_token(store.get(), token_of(2500)).has_value());
  const auto saved = save_refresh_token(store.get(), token_of(16001));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "The session is too long to save.");
  for (const char* account : {"session", "session.1", "session.2", "session.3", "session.17"}) {
    EXPECT_FALSE(store->read(account).has_value()) << account;
  }
  EXPECT_FALSE(load_refresh_token(store.get()).has_value());
}

// With the middle piece gone, loading must give nothing rather than join the first and third into
// a wrong token. It must also leave the remaining entries as they are.
TEST_F(KeyringPieces, PieceDeletedByHandMeansSignedOutAndTheRestStays) {
  ASSERT_TRUE(save_refresh_token(store.get(), token_of(2500)).has_value());
  store->remove("session.2");
  EXPECT_FALSE(load_refresh_token(store.get()).has_value());
  EXPECT_TRUE(store->read("session.1").has_value());
  EXPECT_TRUE(store->read("session.3").has_value());
  EXPECT_EQ(store->read("session"), "zarn-pieces:3");
}

// The short token is stored whole, so the three pieces of the longer one must disappear with it
// and not linger in the keyring.
TEST_F(KeyringPieces, ShorterTokenReplacesPiecesEntirely) {
  ASSERT_TRUE(save_refresh_token(store.get(), token_of(2500)).has_value());
  ASSERT_TRUE(save_refresh_token(store.get(), "short-token").has_value());
  EXPECT_EQ(store->read("session"), "short-token");
  for (const char* account : {"session.1", "session.2", "session.3"}) EXPECT_FALSE(store->read(account)) << account;
  delete_refresh_token(store.get());
  EXPECT_FALSE(store->read("session").has_value());
}

struct MarkerCase {
  const char* stored;
  // True when loading should follow the entry to its pieces, false when the stored text itself is
  // the token.
  bool is_marker;
};
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.stored; }

class MarkerReading : public KeyringPieces, public ::testing::WithParamInterface<MarkerCase> {};

// Only a marker with 1 to 16 pieces is followed; anything else is the token itself.
TEST_P(MarkerReading, MarkerOrToken) {
  const MarkerCase& c = GetParam();
  // Both pieces exist in each case, so text wrongly taken for a two-piece marker would load as
  // "first-second" and fail the comparison.
  ASSERT_TRUE(store->write("session.1", "first-").has_value());
  ASSERT_TRUE(store->write("session.2", "second").has_value());
  ASSERT_TRUE(store->write("session", c.stored).has_value());
  const std::optional<std::string> loaded = load_refresh_token(store.get());
  ASSERT_TRUE(loaded.has_value());
  if (c.is_marker) {
    EXPECT_EQ(*loaded, "first-second");
  } else {
    EXPECT_EQ(*loaded, c.stored);
  }
}

// A plus sign is accepted, so "+2" reads as two pieces. Zero, 17, a negative count, a trailing
// space, a missing number and one too large for 32 bits all leave the text as the token. Cases are
// named by index because GoogleTest names may not contain characters such as ':' or '+'.
INSTANTIATE_TEST_SUITE_P(Markers, MarkerReading,
                         ::testing::Values(MarkerCase{"zarn-pieces:2", true}, MarkerCase{"zarn-pieces:+2", true},
                                           MarkerCase{"zarn-pieces:0", false}, MarkerCase{"zarn-pieces:17", false},
                                           MarkerCase{"zarn-pieces:-2", false}, MarkerCase{"zarn-pieces:2 ", false},
                                           MarkerCase{"zarn-pieces:", false},
                                           MarkerCase{"zarn-pieces:99999999999", false}),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

}  // namespace
}  // namespace zarn
