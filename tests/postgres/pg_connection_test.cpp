// The PostgreSQL client layer against a real server: every type goes in as
// a bound parameter and comes back the same, text is data however much it
// looks like SQL, a read of the wrong type or of a NULL is an error rather
// than a quiet zero, errors carry their SQLSTATE, a transaction left by an
// exception is rolled back, and a connection comes back after a restart.
#include "postgres/pg_connection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "postgres/scratch_server.h"

namespace {

// One server is started for the whole suite, and each case then gets a new database and a
// connection to it, so short table names such as `t` or `u` cannot collide. Cases share the server
// itself: one that stops it must start it again, because the next SetUp creates its database
// there.
class PgConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ScratchPostgres>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    // A database of its own for each case, so that no case sees another's
    // tables.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The counter is static and so keeps rising across fixture objects; the first case to run as
    // IntegersRoundTrip gets "case_1_IntegersRoundTrip". With the number in front, names differ
    // even where PostgreSQL would cut them at 63 bytes.
    connection_ = std::make_unique<PgConnection>(
        server_->createDatabase("case_" + std::to_string(++cases_) + "_" + test->name()));
  }
  PgConnection& db() { return *connection_; }

  static std::unique_ptr<ScratchPostgres> server_;
  static int cases_;
  // GoogleTest builds a new fixture object for each case, so this is destroyed with its case,
  // before TearDownTestSuite drops the server.
  std::unique_ptr<PgConnection> connection_;
};

std::unique_ptr<ScratchPostgres> PgConnectionTest::server_;
int PgConnectionTest::cases_ = 0;

TEST_F(PgConnectionTest, IntegersRoundTrip) {
  for (std::int64_t value :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40,
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    // The bare `$1` has no cast, so the integer type has to come with the parameter. Adding 0
    // makes the server do arithmetic on it without overflowing at either int64 limit.
    PgResult row = db().exec("SELECT $1, $1 + 0", value);
    EXPECT_EQ(row.get<std::int64_t>(0, 0), value);
    EXPECT_EQ(row.get<std::int64_t>(0, 1), value);
  }
  // Narrower and unsigned C++ types bind without a cast.
  EXPECT_EQ(db().exec("SELECT $1", 7).get<int>(0, 0), 7);
  EXPECT_EQ(db().exec("SELECT $1", std::size_t{9}).get<int>(0, 0), 9);
}

TEST_F(PgConnectionTest, DoublesRoundTripExactly) {
  // 0.1 and 1.0 / 3.0 have no exact binary form and would expose a conversion with too few digits;
  // 5e-324 is the smallest subnormal and would show up as zero if it were flushed.
  for (double value :
       {0.1, -0.0, 1.0 / 3.0, 1e300, 5e-324, -2.5e-10, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    double back = db().exec("SELECT $1", value).get<double>(0, 0);
    EXPECT_EQ(back, value) << value;
    // -0.0 == 0.0 is true, so the equality above would miss a lost sign.
    EXPECT_EQ(std::signbit(back), std::signbit(value)) << value;
  }
  // NaN compares unequal even to itself, which is why it is kept out of the loop's EXPECT_EQ.
  EXPECT_TRUE(std::isnan(
      db().exec("SELECT $1", std::numeric_limits<double>::quiet_NaN()).get<double>(0, 0)));
  // Integer and numeric columns read as doubles too.
  EXPECT_EQ(db().exec("SELECT 3::int4, 2.5::numeric").get<double>(0, 1), 2.5);
}

TEST_F(PgConnectionTest, TextIsDataHoweverMuchItLooksLikeSql) {
  db().exec("CREATE TABLE names (name text NOT NULL)");
  const std::vector<std::string> texts = {
      "",
      "it's",
      "Robert'); DROP TABLE names; --",
      "$1 $2",
      "back\\slash \\x00",
      "ünïcödé ☃ 𝄞",
      std::string(100000, 'x'),
  };
  for (const std::string& text : texts) {
    db().exec("INSERT INTO names VALUES ($1)", text);
    EXPECT_EQ(db().exec("SELECT $1::text", text).get<std::string>(0, 0), text);
  }
  PgResult stored = db().exec("SELECT name FROM names ORDER BY length(name), name");
  ASSERT_EQ(stored.rows(), static_cast<int>(texts.size()));  // the table is still there
  // Finding exactly one row by the quoted text shows that it was stored unchanged and is also
  // matched as a value in a WHERE clause.
  EXPECT_EQ(db().exec("SELECT count(*) FROM names WHERE name = $1", texts[2]).get<int>(0, 0), 1);
}

TEST_F(PgConnectionTest, BytesRoundTripWithEveryByteValue) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // The length 2 is needed: built from the literal alone, the string would end at its first zero
  // byte and be empty.
  for (const std::string& bytes : {std::string(), std::string("\0\0", 2), all}) {
    // The server counts the bytes it received, 256 for `all`, so a value cut short or left escaped
    // on the way in is caught even if reading it back undid the damage.
    PgResult row = db().exec("SELECT $1, length($1)", PgBytes{bytes});
    EXPECT_EQ(row.bytes(0, 0), bytes);
    EXPECT_EQ(row.get<int>(0, 1), static_cast<int>(bytes.size()));
  }
}

TEST_F(PgConnectionTest, BooleansAndNulls) {
  db().exec("CREATE TABLE t (flag bool, n int8, s text)");
  db().exec("INSERT INTO t VALUES ($1, $2, $3)", true, std::optional<std::int64_t>(5),
            std::optional<std::string>("x"));
  db().exec("INSERT INTO t VALUES ($1, $2, $3)", false, std::optional<std::int64_t>(),
            std::nullopt);
  // false sorts before true, so DESC puts the filled row at 0 and the row of NULLs at 1.
  PgResult rows = db().exec("SELECT flag, n, s FROM t ORDER BY flag DESC");
  EXPECT_TRUE(rows.get<bool>(0, "flag"));
  EXPECT_FALSE(rows.get<bool>(1, "flag"));
  EXPECT_EQ(rows.optional<std::int64_t>(0, "n"), 5);
  EXPECT_EQ(rows.optional<std::int64_t>(1, "n"), std::nullopt);
  EXPECT_EQ(rows.optional<std::string>(1, "s"), std::nullopt);
  EXPECT_TRUE(rows.isNull(1, 2));
  // A NULL read as a value is an error, not a zero or an empty string.
  EXPECT_THROW(rows.get<std::int64_t>(1, "n"), PgError);
  EXPECT_THROW(rows.get<std::string>(1, "s"), PgError);
}

TEST_F(PgConnectionTest, ReadsOfTheWrongKindAreRefused) {
  // 2^40 is 1099511627776, a valid int8 but far above the 2147483647 a 32-bit int holds, so only
  // the narrowing read can fail. The columns are numbered 0 to 3 and there is one row, which makes
  // column 4 and row 1 the first ones out of range.
  PgResult row = db().exec("SELECT 'text'::text AS t, 1::int8 AS i, $1::int8 AS big, true AS b",
                           std::int64_t{1} << 40);
  struct Case {
    const char* what;
    std::function<void()> read;
  };
  // The lambdas hold `row` by reference and run only in the loop below, where `what` names the
  // read that failed to throw.
  const std::vector<Case> cases = {
      {"text as an integer", [&] { row.get<std::int64_t>(0, "t"); }},
      {"text as a double", [&] { row.get<double>(0, "t"); }},
      {"an integer as text", [&] { row.get<std::string>(0, "i"); }},
      {"an integer as a boolean", [&] { row.get<bool>(0, "i"); }},
      {"2^40 as an int", [&] { row.get<int>(0, "big"); }},
      {"text as bytes", [&] { row.bytes(0, 0); }},
      {"a column that is not there", [&] { row.get<bool>(0, "missing"); }},
      {"a row that is not there", [&] { row.get<bool>(1, "b"); }},
      {"a column number past the end", [&] { row.get<bool>(0, 4); }},
  };
  for (const Case& c : cases) EXPECT_THROW(c.read(), PgError) << c.what;
}

TEST_F(PgConnectionTest, ParametersThatCannotBeSentAreRefusedBeforeSending) {
  // The largest uint64, 18446744073709551615, is above int8's maximum of 9223372036854775807;
  // wrapped to a signed value it would arrive as -1.
  EXPECT_THROW(db().exec("SELECT $1", std::numeric_limits<std::uint64_t>::max()), PgError);
  // PostgreSQL text cannot hold a zero byte, and a C string would end there, storing "a" for
  // "a\0b".
  EXPECT_THROW(db().exec("SELECT $1::text", std::string("a\0b", 3)), PgError);
  // The connection is still good.
  EXPECT_EQ(db().exec("SELECT 1").get<int>(0, 0), 1);
}

TEST_F(PgConnectionTest, ErrorsCarryTheirStateAndLeaveTheConnectionUsable) {
  db().exec("CREATE TABLE u (k text PRIMARY KEY)");
  db().exec("INSERT INTO u VALUES ($1)", "a");
  // A try block rather than EXPECT_THROW, since the error object itself is examined. FAIL()
  // returns from the test, so the handler does not swallow it.
  try {
    db().exec("INSERT INTO u VALUES ($1)", "a");
    FAIL() << "a duplicate key was accepted";
  } catch (const PgError& error) {
    EXPECT_TRUE(error.uniqueViolation()) << error.sqlstate();
    EXPECT_FALSE(error.connectionLost());
    EXPECT_NE(std::string(error.what()).find("duplicate key"), std::string::npos) << error.what();
  }
  try {
    db().exec("SELEC 1");
    FAIL() << "bad SQL ran";
  } catch (const PgError& error) {
    EXPECT_EQ(error.sqlstate(), "42601");  // syntax_error
    // The same bad statement would fail again however often it was sent, unlike the lost
    // connection in the restart case.
    EXPECT_FALSE(error.retryable());
  }
  EXPECT_EQ(db().exec("SELECT count(*) FROM u").get<int>(0, 0), 1);
}

TEST_F(PgConnectionTest, ATransactionLeftByAnExceptionIsRolledBack) {
  db().exec("CREATE TABLE ledger (n int)");
  try {
    // The throw destroys this object before the handler runs, without reaching a commit; that
    // destruction is what has to undo the insert.
    PgTransaction transaction(db());
    db().exec("INSERT INTO ledger VALUES ($1)", 1);
    throw std::runtime_error("halfway");
  } catch (const std::runtime_error&) {
  }
  {
    PgTransaction transaction(db());
    db().exec("INSERT INTO ledger VALUES ($1)", 2);
    transaction.commit();
  }
  // Only the 2 may remain: a 1 here would mean the first insert outlived its transaction.
  PgResult rows = db().exec("SELECT n FROM ledger");
  ASSERT_EQ(rows.rows(), 1);
  EXPECT_EQ(rows.get<int>(0, 0), 2);
  EXPECT_EQ(db().exec("UPDATE ledger SET n = n + 1").affected(), 1);
}

TEST_F(PgConnectionTest, ComesBackAfterTheServerRestarts) {
  db().exec("CREATE TABLE r (n int)");
  db().exec("INSERT INTO r VALUES (1)");
  server_->stop();
  try {
    // The connection was opened before the stop, so this query is the first use that can discover
    // the loss.
    db().exec("SELECT count(*) FROM r");
    FAIL() << "a query ran on a stopped server";
  } catch (const PgError& error) {
    EXPECT_TRUE(error.connectionLost()) << error.what();
    EXPECT_TRUE(error.retryable());
  }
  EXPECT_FALSE(db().connected());
  EXPECT_THROW(db().reconnect(), PgError);  // still away
  server_->start();
  // The object that failed to reconnect a moment ago is used again, so a failed attempt must leave
  // it able to try once more.
  db().reconnect();
  // Table `r` exists only in this case's database, so a count of 1 shows both that the row
  // survived the restart and that reconnect() returned to the same database.
  EXPECT_EQ(db().exec("SELECT count(*) FROM r").get<int>(0, 0), 1);
}

}  // namespace
