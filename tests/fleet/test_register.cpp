// The register of boards: created owner-only, boards kept with every field,
// foreign and damaged files refused untouched, an older register migrated;
// the same on an SQLite file and on a PostgreSQL server, and the lines'
// locks of a shared register.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>

#include "core/textutil.h"
#include "fleet/linelocks.h"
#include "fleet/register.h"
#include "support/pg_server.h"
#include "support/sim_process.h"
#include "support/tcp_proxy.h"

namespace lentar::fleet {
namespace {

namespace fs = std::filesystem;
using comm::testing::ReadFileBytes;
using comm::testing::TestFolder;

std::string W(const char8_t* utf8) { return Utf8ToCp1251(utf8); }

std::string ReadText(const std::string& path) {
  const auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

BoardRecord FullBoard() {
  BoardRecord b;
  b.name = W(u8"Аптека-1");
  b.groups = {W(u8"юг"), "pharmacy"};
  b.line = "rfc2217://10.0.0.5:4001";
  b.address = 17;
  b.speed = 19200;
  b.loadSpeed = 57600;
  b.modem = true;
  b.dial = "84951234567";
  b.pulse = true;
  b.initLines = std::vector<std::string>{"ATZ", "AT&F E0"};
  b.modemPassword = W(u8"модем");
  b.password = W(u8"секрет");
  b.ini = "/srv/boards/pharmacy.ini";
  b.note = W(u8"у входа, справа");
  return b;
}

void ExpectSame(const BoardRecord& a, const BoardRecord& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.groups, b.groups);
  EXPECT_EQ(a.line, b.line);
  EXPECT_EQ(a.address, b.address);
  EXPECT_EQ(a.speed, b.speed);
  EXPECT_EQ(a.loadSpeed, b.loadSpeed);
  EXPECT_EQ(a.modem, b.modem);
  EXPECT_EQ(a.dial, b.dial);
  EXPECT_EQ(a.pulse, b.pulse);
  EXPECT_EQ(a.initLines, b.initLines);
  EXPECT_EQ(a.modemPassword, b.modemPassword);
  EXPECT_EQ(a.password, b.password);
  EXPECT_EQ(a.ini, b.ini);
  EXPECT_EQ(a.note, b.note);
}

// The register tests run on both engines: an SQLite file in a folder that
// does not exist yet, and a fresh database on the test run's PostgreSQL
// server (skipped when there is none).
class RegisterOn : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string test = name.substr(0, name.find('/'));
    if (GetParam() == "SQLite") {
      address_ = (TestFolder("fleet", test) / "sub" / "fleet.sqlite").string();
      return;
    }
    std::string error;
    address_ = lentar::testing::PgFreshDatabase(test, error);
    ASSERT_TRUE(error.empty()) << error;
    if (address_.empty()) GTEST_SKIP() << "no PostgreSQL server for the tests";
  }
  bool Shared() const { return GetParam() != "SQLite"; }
  // Statements run straight on the engine, as another program would.
  void Execute(const std::vector<std::string>& statements) {
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(Shared() ? "QPSQL" : "QSQLITE", "maker");
      if (Shared()) lentar::testing::PgConnectTo(db, address_);
      else db.setDatabaseName(QString::fromStdString(address_));
      ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
      QSqlQuery q(db);
      for (const auto& sql : statements)
        ASSERT_TRUE(q.exec(QString::fromStdString(sql))) << sql << ": "
                                                         << q.lastError().text().toStdString();
      db.close();
    }
    QSqlDatabase::removeDatabase("maker");
  }
  std::string address_;
};

INSTANTIATE_TEST_SUITE_P(Engines, RegisterOn, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

TEST_P(RegisterOn, KeepsEveryFieldOwnerOnlyAndByGroup) {
  const std::string path = address_;
  std::string error;
  {
    Register reg;
    ASSERT_TRUE(reg.Open(path, error)) << Cp1251ToUtf8(error);
    EXPECT_EQ(reg.Shared(), Shared());
    EXPECT_EQ(reg.FoundVersion(), 0);
    ASSERT_TRUE(reg.Add(FullBoard(), error)) << Cp1251ToUtf8(error);
    BoardRecord plain;
    plain.name = "b2";
    plain.line = "/dev/ttyUSB0";
    plain.groups = {"pharmacy"};
    ASSERT_TRUE(reg.Add(plain, error));
    EXPECT_FALSE(reg.Add(plain, error));  // the name is taken
    EXPECT_NE(Cp1251ToUtf8(error).find("уже есть"), std::string::npos);
  }
  if (!Shared()) {
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  Register reg;
  ASSERT_TRUE(reg.Open(path, error)) << Cp1251ToUtf8(error);
  EXPECT_EQ(reg.FoundVersion(), Register::kSchemaVersion);
  BoardRecord expected = FullBoard();
  expected.groups = {"pharmacy", W(u8"юг")};  // kept in order of name
  const auto found = reg.Find(W(u8"Аптека-1"), error);
  ASSERT_TRUE(found);
  ExpectSame(*found, expected);
  // Unset modem lines and password stay unset (the settings file's apply).
  const auto plain = reg.Find("b2", error);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->initLines);
  EXPECT_FALSE(plain->modemPassword);

  std::vector<BoardRecord> boards;
  ASSERT_TRUE(reg.List(boards, error, W(u8"юг")));
  ASSERT_EQ(boards.size(), 1u);
  ASSERT_TRUE(reg.List(boards, error, "pharmacy"));
  EXPECT_EQ(boards.size(), 2u);

  // Renamed and regrouped; the old name is gone.
  BoardRecord renamed = *plain;
  renamed.name = "b3";
  renamed.groups = {W(u8"юг")};
  ASSERT_TRUE(reg.Update("b2", renamed, error)) << Cp1251ToUtf8(error);
  EXPECT_FALSE(reg.Find("b2", error));
  EXPECT_FALSE(reg.Update("b3", FullBoard(), error));  // onto a taken name
  ASSERT_TRUE(reg.List(boards, error, W(u8"юг")));
  EXPECT_EQ(boards.size(), 2u);
  ASSERT_TRUE(reg.Remove("b3", error));
  EXPECT_FALSE(reg.Remove("b3", error));
  ASSERT_TRUE(reg.List(boards, error));
  EXPECT_EQ(boards.size(), 1u);
}

TEST(Register, RefusesUnsoundBoards) {
  struct Case {
    const char* what;
    void (*change)(BoardRecord&);
  } cases[] = {
      {"no name", [](BoardRecord& b) { b.name.clear(); }},
      {"no line", [](BoardRecord& b) { b.line.clear(); }},
      {"address 128", [](BoardRecord& b) { b.address = 128; }},
      {"speed 1200", [](BoardRecord& b) { b.speed = 1200; }},
      {"modem without number", [](BoardRecord& b) { b.dial.clear(); }},
      {"password of 9", [](BoardRecord& b) { b.password = "123456789"; }},
      {"empty group", [](BoardRecord& b) { b.groups.push_back(""); }},
      {"blank group", [](BoardRecord& b) { b.groups.push_back("  "); }},
      {"escape in the name", [](BoardRecord& b) { b.name = "\x1b[31mred"; }},
      {"bell in a group", [](BoardRecord& b) { b.groups.push_back("ding\a"); }},
      {"line feed in the name", [](BoardRecord& b) { b.name += "\n"; }},
      {"escape in the note", [](BoardRecord& b) { b.note = "\x1b]0;title\x07"; }},
      {"escape in a modem line", [](BoardRecord& b) { b.initLines->push_back("AT\x1b"); }},
      {"DEL in the password", [](BoardRecord& b) { b.password = "a\x7f"; }},
      {"web address as a line", [](BoardRecord& b) { b.line = "http://x"; }},
      {"port with six digits", [](BoardRecord& b) { b.line = "socket://127.0.0.1:048045"; }},
      {"port 0", [](BoardRecord& b) { b.line = "rfc2217://10.0.0.5:0"; }},
      {"no host", [](BoardRecord& b) { b.line = "socket://:4001"; }},
      {"a name with a blank", [](BoardRecord& b) { b.line = "tty USB0"; }},
  };
  for (const auto& c : cases) {
    BoardRecord b = FullBoard();
    EXPECT_TRUE(CheckBoard(b).empty());
    c.change(b);
    const std::string why = CheckBoard(b);
    EXPECT_FALSE(why.empty()) << c.what;
    // The reason never carries the control character itself.
    for (const unsigned char ch : why) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << c.what;
  }
  // What a board may have: lines of every kind, a note of several lines.
  for (const char* line : {"/dev/ttyUSB0", "COM3", "ttyS1", "socket://board-7.local:4001",
                           "rfc2217://[::1]:2217", "SOCKET://10.0.0.5:23"}) {
    BoardRecord b = FullBoard();
    b.line = line;
    b.note = "first\nsecond\tcolumn";
    EXPECT_EQ(Cp1251ToUtf8(CheckBoard(b)), "") << line;
  }
}

const std::string kOurId = "PRAGMA application_id=" + std::to_string(Register::kApplicationId);

// A database made through Qt SQL by another program (or an older version).
void MakeDatabase(const std::string& path, const std::vector<std::string>& statements) {
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "maker");
    db.setDatabaseName(QString::fromStdString(path));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    for (const auto& sql : statements) ASSERT_TRUE(q.exec(QString::fromStdString(sql))) << sql;
    db.close();
  }
  QSqlDatabase::removeDatabase("maker");
}

TEST(Register, RefusesForeignAndDamagedFilesUntouched) {
  const auto dir = TestFolder("fleet", "refused");
  const std::string text = (dir / "text.sqlite").string();
  std::ofstream(text) << "boards: many\n";
  const std::string foreign = (dir / "foreign.sqlite").string();
  MakeDatabase(foreign, {"CREATE TABLE contacts(name TEXT)", "INSERT INTO contacts VALUES ('x')"});
  const std::string newer = (dir / "newer.sqlite").string();
  MakeDatabase(newer, {"CREATE TABLE boards(x)", kOurId,
                       "PRAGMA user_version=99"});
  // A register whose pages were overwritten after its header.
  const std::string damaged = (dir / "damaged.sqlite").string();
  {
    std::string error;
    Register reg;
    ASSERT_TRUE(reg.Open(damaged, error));
    BoardRecord b = FullBoard();
    ASSERT_TRUE(reg.Add(b, error));
  }
  fs::remove(damaged + "-wal");
  fs::remove(damaged + "-shm");
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    const std::string junk(8000, '\x5A');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  const std::string truncated = (dir / "truncated.sqlite").string();
  std::ofstream(truncated, std::ios::binary).write("SQLite form", 11);

  const struct {
    std::string path;
    const char* words;
  } cases[] = {
      {text, "не база данных SQLite"},
      {truncated, "не база данных SQLite"},
      {foreign, "другой программы"},
      {newer, "более новой версией"},
      {damaged, "повреждён"},
  };
  for (const auto& c : cases) {
    const auto before = ReadFileBytes(c.path);
    const auto mtime = fs::last_write_time(c.path);
    Register reg;
    std::string error;
    EXPECT_FALSE(reg.Open(c.path, error)) << c.path;
    const std::string message = Cp1251ToUtf8(error);
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
    EXPECT_EQ(ReadFileBytes(c.path), before) << c.path;
    EXPECT_EQ(fs::last_write_time(c.path), mtime) << c.path;
    EXPECT_FALSE(fs::exists(c.path + "-wal")) << c.path;
  }
}

// The register as the first version of the program left it: boards and
// groups, no delivery log.
TEST_P(RegisterOn, MigratesTheFirstSchemaKeepingItsBoards) {
  const std::string path = address_;
  if (!Shared()) fs::create_directories(fs::path(path).parent_path());
  const std::string idType = Shared() ? "BIGSERIAL" : "INTEGER";
  std::vector<std::string> version1 =
      Shared() ? std::vector<std::string>{"CREATE TABLE lentar_register (application_id INTEGER NOT "
                                          "NULL, schema_version INTEGER NOT NULL)",
                                          "INSERT INTO lentar_register VALUES (" +
                                              std::to_string(Register::kApplicationId) + ", 1)"}
               : std::vector<std::string>{kOurId, "PRAGMA user_version=1"};
  Execute({
      "CREATE TABLE boards ( id " + idType + " PRIMARY KEY, name TEXT NOT NULL UNIQUE, line TEXT NOT "
      "NULL, address INTEGER NOT NULL DEFAULT -1, speed INTEGER NOT NULL DEFAULT 0, load_speed "
      "INTEGER NOT NULL DEFAULT 0, modem INTEGER NOT NULL DEFAULT 0, dial TEXT NOT NULL DEFAULT "
      "'', pulse INTEGER NOT NULL DEFAULT 0, modem_init TEXT, modem_password TEXT, password TEXT "
      "NOT NULL DEFAULT '', ini TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '')",
      "CREATE TABLE board_groups ( board_id INTEGER NOT NULL REFERENCES boards(id) ON DELETE "
      "CASCADE, name TEXT NOT NULL, PRIMARY KEY (board_id, name))",
      "CREATE INDEX board_groups_name ON board_groups(name)",
      "INSERT INTO boards(id, name, line, address, password) VALUES (7, 'вокзал', "
      "'socket://10.1.1.1:4001', 3, 'пароль')",
      "INSERT INTO board_groups VALUES (7, 'транспорт')",
  });
  Execute(version1);
  std::string error;
  Register reg;
  ASSERT_TRUE(reg.Open(path, error)) << Cp1251ToUtf8(error);
  EXPECT_EQ(reg.FoundVersion(), 1);
  const auto board = reg.Find(W(u8"вокзал"), error);
  ASSERT_TRUE(board);
  EXPECT_EQ(board->line, "socket://10.1.1.1:4001");
  EXPECT_EQ(board->address, 3);
  EXPECT_EQ(board->password, W(u8"пароль"));
  EXPECT_EQ(board->groups, std::vector<std::string>{W(u8"транспорт")});
  // The log the first schema lacked is there now.
  LogEntry e;
  e.board = board->name;
  e.groups = board->groups;
  e.attempt = 1;
  const long long id = reg.BeginAttempt(e, error);
  ASSERT_GT(id, 0) << Cp1251ToUtf8(error);
  Register again;
  ASSERT_TRUE(again.Open(path, error));
  EXPECT_EQ(again.FoundVersion(), Register::kSchemaVersion);
}

TEST_P(RegisterOn, LogReadsByBoardGroupAndPeriod) {
  std::string error;
  Register reg;
  ASSERT_TRUE(reg.Open(address_, error)) << Cp1251ToUtf8(error);
  const struct {
    const char* board;
    std::vector<std::string> groups;
    const char* started;
    const char* outcome;
  } rows[] = {
      {"a", {"north"}, "2026-01-01 10:00:00.000", "failed"},
      {"a", {"north"}, "2026-01-01 10:00:05.000", "delivered"},
      {"b", {"north", "south"}, "2026-02-01 09:00:00.000", "refused"},
      {"c", {"southern"}, "2026-03-01 09:00:00.000", "delivered"},
  };
  int attempt = 0;
  for (const auto& r : rows) {
    LogEntry e;
    e.board = r.board;
    e.groups = r.groups;
    e.started = r.started;
    e.operatorName = "op";
    e.setFile = "/sets/a.txt";
    e.sha256 = std::string(64, 'a');
    e.size = 4096;
    e.attempt = ++attempt;
    const long long id = reg.BeginAttempt(e, error);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(reg.FinishAttempt(id, r.outcome, W(u8"Загрузка успешно завершена!"), error));
  }
  const struct {
    LogFilter filter;
    size_t count;
  } cases[] = {
      {{}, 4},
      {{"a", "", ""}, 2},
      {{"", "north", ""}, 3},
      {{"", "south", ""}, 1},  // not "southern"
      {{"", "", "2026-02-01"}, 2},
      {{"b", "north", "2026-01-15 00:00"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<LogEntry> entries;
    ASSERT_TRUE(reg.ReadLog(c.filter, entries, error));
    EXPECT_EQ(entries.size(), c.count) << c.filter.board << "/" << c.filter.group << "/"
                                       << c.filter.since;
  }
  std::vector<LogEntry> entries;
  ASSERT_TRUE(reg.ReadLog({"b", "", ""}, entries, error));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, "refused");
  EXPECT_EQ(entries[0].groups, (std::vector<std::string>{"north", "south"}));
  EXPECT_EQ(entries[0].message, W(u8"Загрузка успешно завершена!"));
  EXPECT_FALSE(entries[0].finished.empty());
  EXPECT_EQ(entries[0].size, 4096);
}


// The register as the third version left it: the log's times were the
// writing program's local time as text. Brought forward, each row keeps its
// time (read as the local time of this computer, so shown as it was), the
// log is ordered by it and not by the order the rows were written in, and
// new attempts go after them.
TEST_P(RegisterOn, MigratesTheThirdSchemaKeepingTheLogInOrder) {
  if (!Shared()) fs::create_directories(fs::path(address_).parent_path());
  const std::string idType = Shared() ? "BIGSERIAL" : "INTEGER";
  std::vector<std::string> version3 = {
      "CREATE TABLE boards ( id " + idType + " PRIMARY KEY, name TEXT NOT NULL UNIQUE, line TEXT NOT "
      "NULL, address INTEGER NOT NULL DEFAULT -1, speed INTEGER NOT NULL DEFAULT 0, load_speed "
      "INTEGER NOT NULL DEFAULT 0, modem INTEGER NOT NULL DEFAULT 0, dial TEXT NOT NULL DEFAULT "
      "'', pulse INTEGER NOT NULL DEFAULT 0, modem_init TEXT, modem_password TEXT, password TEXT "
      "NOT NULL DEFAULT '', ini TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '')",
      "CREATE TABLE board_groups ( board_id INTEGER NOT NULL REFERENCES boards(id) ON DELETE "
      "CASCADE, name TEXT NOT NULL, PRIMARY KEY (board_id, name))",
      "CREATE INDEX board_groups_name ON board_groups(name)",
      "CREATE TABLE deliveries ( id " + idType + " PRIMARY KEY, board TEXT NOT NULL, groups TEXT "
      "NOT NULL DEFAULT '', line TEXT NOT NULL DEFAULT '', address INTEGER NOT NULL DEFAULT -1, "
      "started TEXT NOT NULL, finished TEXT NOT NULL DEFAULT '', operator TEXT NOT NULL DEFAULT "
      "'', set_file TEXT NOT NULL DEFAULT '', sha256 TEXT NOT NULL DEFAULT '', size INTEGER NOT "
      "NULL DEFAULT 0, attempt INTEGER NOT NULL DEFAULT 1, outcome TEXT NOT NULL DEFAULT '', "
      "message TEXT NOT NULL DEFAULT '')",
      "CREATE INDEX deliveries_board ON deliveries(board, started)",
      "CREATE INDEX deliveries_started ON deliveries(started)",
      "CREATE TABLE line_locks ( line TEXT PRIMARY KEY, token TEXT NOT NULL, host TEXT NOT NULL "
      "DEFAULT '', pid BIGINT NOT NULL DEFAULT 0, operator TEXT NOT NULL DEFAULT '', taken TEXT "
      "NOT NULL DEFAULT '', expires_ms BIGINT NOT NULL)",
      // Written out of order: the later attempt first.
      "INSERT INTO deliveries(board, groups, started, finished, attempt, outcome) VALUES "
      "('b', '|g|', '2025-03-02 08:00:00.250', '2025-03-02 08:00:09.500', 2, 'delivered')",
      "INSERT INTO deliveries(board, groups, started, finished, attempt, outcome) VALUES "
      "('b', '|g|', '2025-03-01 23:59:59.999', '2025-03-02 00:00:30.000', 1, 'failed')",
      "INSERT INTO deliveries(board, started, outcome) VALUES ('c', '2025-01-15 12:00:00.000', '')",
  };
  if (Shared()) {
    version3.push_back("CREATE TABLE lentar_register (application_id INTEGER NOT NULL, "
                       "schema_version INTEGER NOT NULL)");
    version3.push_back("INSERT INTO lentar_register VALUES (" +
                       std::to_string(Register::kApplicationId) + ", 3)");
  } else {
    version3.push_back(kOurId);
    version3.push_back("PRAGMA user_version=3");
  }
  Execute(version3);

  std::string error;
  Register reg;
  ASSERT_TRUE(reg.Open(address_, error)) << Cp1251ToUtf8(error);
  EXPECT_EQ(reg.FoundVersion(), 3);
  std::vector<LogEntry> entries;
  ASSERT_TRUE(reg.ReadLog({}, entries, error)) << Cp1251ToUtf8(error);
  ASSERT_EQ(entries.size(), 3u);
  const struct {
    const char* board;
    const char* started;
    const char* finished;
    int attempt;
  } expected[] = {
      {"c", "2025-01-15 12:00:00.000", "", 1},
      {"b", "2025-03-01 23:59:59.999", "2025-03-02 00:00:30.000", 1},
      {"b", "2025-03-02 08:00:00.250", "2025-03-02 08:00:09.500", 2},
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].board, expected[i].board) << i;
    EXPECT_EQ(entries[i].started, expected[i].started) << i;
    EXPECT_EQ(entries[i].finished, expected[i].finished) << i;
    EXPECT_EQ(entries[i].attempt, expected[i].attempt) << i;
    EXPECT_EQ(entries[i].startedMs, Register::LocalTimeMs(expected[i].started)) << i;
  }
  EXPECT_EQ(entries[0].finishedMs, 0);  // a run killed before it ended stays open
  ASSERT_TRUE(reg.ReadLog({"", "", "2025-03-02"}, entries, error));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attempt, 2);
  // New attempts go after the migrated ones.
  LogEntry e;
  e.board = "b";
  e.run = "run-1";
  const long long id = reg.BeginAttempt(e, error);
  ASSERT_GT(id, 0) << Cp1251ToUtf8(error);
  ASSERT_TRUE(reg.FinishAttempt(id, "delivered", "", error));
  const auto last = reg.LastDelivery("b", error);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->run, "run-1");
  EXPECT_GT(last->startedMs, entries[0].startedMs);
  EXPECT_GE(last->finishedMs, last->startedMs);
  // Opened again, nothing is migrated twice.
  Register again;
  ASSERT_TRUE(again.Open(address_, error)) << Cp1251ToUtf8(error);
  EXPECT_EQ(again.FoundVersion(), Register::kSchemaVersion);
  ASSERT_TRUE(again.ReadLog({"b", "", ""}, entries, error));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].started, "2025-03-02 08:00:00.250");
}

// A line is held by one holder at a time; a second one is told who holds it;
// a renewed lease keeps the line, a lease that ran out (its program died)
// lets the line be taken over, and the one who lost it learns so on renewal.
TEST_P(RegisterOn, ALineIsHeldOnceUntilGivenBackOrItsLeaseRunsOut) {
  std::string error;
  Register reg;
  ASSERT_TRUE(reg.Open(address_, error)) << Cp1251ToUtf8(error);
  const Register::LineHolder first{"pc-1", 101, "ivan", "token-1"};
  const Register::LineHolder second{"pc-2", 202, "olga", "token-2"};
  bool taken = false;
  Register::LineHolder current;
  ASSERT_TRUE(reg.TakeLine("socket://a:1", first, 60000, taken, current, error)) << error;
  EXPECT_TRUE(taken);
  ASSERT_TRUE(reg.TakeLine("socket://a:1", second, 60000, taken, current, error));
  EXPECT_FALSE(taken);
  EXPECT_EQ(current.host, "pc-1");
  EXPECT_EQ(current.pid, 101);
  EXPECT_EQ(current.operatorName, "ivan");
  ASSERT_TRUE(reg.TakeLine("socket://b:1", second, 60000, taken, current, error));
  EXPECT_TRUE(taken);  // another line is free

  std::vector<std::string> held;
  ASSERT_TRUE(reg.RenewLines("token-1", 60000, held, error));
  EXPECT_EQ(held, std::vector<std::string>{"socket://a:1"});
  ASSERT_TRUE(reg.ReleaseLine("socket://a:1", "token-2", error));  // not olga's to give
  ASSERT_TRUE(reg.TakeLine("socket://a:1", second, 60000, taken, current, error));
  EXPECT_FALSE(taken);
  ASSERT_TRUE(reg.ReleaseLine("socket://a:1", "token-1", error));
  ASSERT_TRUE(reg.TakeLine("socket://a:1", second, 200, taken, current, error));
  EXPECT_TRUE(taken);

  // olga's program dies holding the line with a short lease: ivan waits it
  // out, then takes the line over; olga's renewal no longer finds it.
  ASSERT_TRUE(reg.TakeLine("socket://a:1", first, 60000, taken, current, error));
  EXPECT_FALSE(taken);
  for (int i = 0; i < 50 && !taken; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(reg.TakeLine("socket://a:1", first, 60000, taken, current, error));
  }
  EXPECT_TRUE(taken);
  ASSERT_TRUE(reg.RenewLines("token-2", 60000, held, error));
  EXPECT_EQ(held, std::vector<std::string>{"socket://b:1"});
}

// The lines of two runs on one register (two operators' programs): a line
// the first holds is waited for by the second, which hears that it is busy
// and who holds it; a lease far shorter than the hold is renewed meanwhile;
// given back, the line is the second's.
// (With the operator's own register the same holds through lock files.)
TEST_P(RegisterOn, TwoRunsTakeTurnsOnALineWhileItsLeaseIsRenewed) {
  std::string error;
  Register reg;
  ASSERT_TRUE(reg.Open(address_, error)) << Cp1251ToUtf8(error);
  const std::string folder = Shared() ? "" : (fs::path(address_).parent_path() / "locks").string();
  LineLocks first(&reg, folder, 300, "ivan");
  LineLocks second(&reg, folder, 300, "olga");
  auto held = first.Take("socket://bus:1", nullptr, {}, error);
  ASSERT_TRUE(held) << Cp1251ToUtf8(error);
  std::atomic<bool> secondHolds{false};
  std::string busyHolder;
  std::thread waiter([&] {
    std::string why;
    auto mine = second.Take("socket://bus:1", nullptr,
                            [&](const std::string& holder) { busyHolder = holder; }, why);
    secondHolds = mine != nullptr;
  });
  // Four leases long: renewed, the line stays the first run's.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_FALSE(secondHolds.load());
  EXPECT_FALSE(held->Lost());
  held.reset();
  waiter.join();
  EXPECT_TRUE(secondHolds.load());
  if (Shared()) {
    EXPECT_EQ(Cp1251ToUtf8(busyHolder).rfind("ivan на ", 0), 0u) << Cp1251ToUtf8(busyHolder);
  }
}

// A line of a shared register that another program took over (its lease ran
// out while this run could not renew it) is found lost at the next renewal,
// and the work on it is stopped; the run's own stop reaches every line.
TEST(LineLocksOnServer, ALineTakenOverStopsTheWorkOnItAndTheRunsStopReachesEveryLine) {
  std::string error;
  const std::string address = lentar::testing::PgFreshDatabase("taken_over", error);
  ASSERT_TRUE(error.empty()) << error;
  if (address.empty()) GTEST_SKIP() << "no PostgreSQL server for the tests";
  Register reg;
  ASSERT_TRUE(reg.Open(address, error)) << Cp1251ToUtf8(error);
  const auto runStop = std::make_shared<comm::StopFlag>();
  LineLocks locks(&reg, {}, 300, "ivan", runStop);
  auto first = locks.Take("socket://a:1", nullptr, {}, error);
  auto second = locks.Take("socket://b:1", nullptr, {}, error);
  ASSERT_TRUE(first && second) << Cp1251ToUtf8(error);
  ASSERT_TRUE(first->Stop() && !first->Stop()->Requested());
  // Another program's row in place of ours.
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "other");
    lentar::testing::PgConnectTo(db, address);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("UPDATE line_locks SET token = 'other', host = 'pc-9' "
                       "WHERE line = 'socket://a:1'"));
    db.close();
  }
  QSqlDatabase::removeDatabase("other");
  for (int i = 0; i < 100 && !first->Lost(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(first->Lost());
  EXPECT_TRUE(first->Stop()->Requested());
  EXPECT_FALSE(second->Lost());
  EXPECT_FALSE(second->Stop()->Requested());
  EXPECT_FALSE(runStop->Requested());
  runStop->Request();
  for (int i = 0; i < 100 && !second->Stop()->Requested(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(second->Stop()->Requested());
  // Giving the lost line back leaves the other program's row alone.
  first.reset();
  bool taken = true;
  Register::LineHolder current;
  ASSERT_TRUE(reg.TakeLine("socket://a:1", {"pc-1", 1, "olga", "t"}, 60000, taken, current, error));
  EXPECT_FALSE(taken);
  EXPECT_EQ(current.host, "pc-9");
}

// A register on a server: an address with a password is refused before any
// connection; a server that does not answer is told apart from one that
// refuses (no such database), and another program's database or a newer
// register is left as it is, whatever schema its relations stand in.
TEST(RegisterOnServer, RefusalsSayWhyAndLeaveTheDatabaseAlone) {
  const std::string server = lentar::testing::PgServerAddress();
  if (server.empty()) GTEST_SKIP() << "no PostgreSQL server for the tests";
  std::string error;
  {
    Register reg;
    EXPECT_FALSE(reg.Open("postgresql://lentar:secret@127.0.0.1/x", error));
    EXPECT_NE(Cp1251ToUtf8(error).find("~/.pgpass"), std::string::npos) << Cp1251ToUtf8(error);
    EXPECT_FALSE(reg.ServerUnreachable());
  }
  {
    // A port nothing listens on: the one the server had, plus one.
    const size_t colon = server.rfind(':'), slash = server.rfind('/');
    const int port = std::stoi(server.substr(colon + 1, slash - colon - 1));
    const std::string nowhere = server.substr(0, colon + 1) + std::to_string(port + 1) + "/x";
    Register reg;
    EXPECT_FALSE(reg.Open(nowhere, error));
    EXPECT_TRUE(reg.ServerUnreachable());
    EXPECT_NE(Cp1251ToUtf8(error).find("сервер базы данных не отвечает"), std::string::npos)
        << Cp1251ToUtf8(error);
    EXPECT_NE(error.find(nowhere), std::string::npos) << Cp1251ToUtf8(error);
  }
  {
    Register reg;
    EXPECT_FALSE(reg.Open(lentar::testing::PgDatabaseAddress(server, "no_such_db"), error));
    EXPECT_FALSE(reg.ServerUnreachable());
    EXPECT_NE(Cp1251ToUtf8(error).find("сервер базы данных отказал"), std::string::npos)
        << Cp1251ToUtf8(error);
  }
  const struct {
    const char* name;
    std::vector<std::string> statements;
    const char* words;
  } cases[] = {
      {"foreign", {"CREATE TABLE contacts(name TEXT)"}, "другой программы"},
      // Another program's database of every shape is judged whole, not by
      // what the search path shows.
      {"other_schema", {"CREATE SCHEMA billing", "CREATE TABLE billing.invoices(id INT)"},
       "другой программы"},
      {"view_in_public", {"CREATE VIEW public.today AS SELECT 1 AS one"}, "другой программы"},
      {"sequence_in_public", {"CREATE SEQUENCE public.tickets"}, "другой программы"},
      {"type_in_public", {"CREATE TYPE public.mood AS (a INT, b TEXT)"}, "другой программы"},
      {"hidden_from_path",
       {"CREATE SCHEMA empty_one", "CREATE TABLE public.accounts(id INT)",
        "ALTER DATABASE t_hidden_from_path SET search_path = empty_one"},
       "другой программы"},
      {"newer",
       {"CREATE TABLE lentar_register (application_id INTEGER, schema_version INTEGER)",
        "INSERT INTO lentar_register VALUES (" + std::to_string(Register::kApplicationId) +
            ", 99)"},
       "более новой версией"},
  };
  for (const auto& c : cases) {
    const std::string address = lentar::testing::PgFreshDatabase(c.name, error);
    ASSERT_FALSE(address.empty()) << error;
    const auto tables = [&] {
      std::string names;
      {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "look");
        lentar::testing::PgConnectTo(db, address);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        q.exec("SELECT n.nspname || '.' || c.relname FROM pg_class c JOIN pg_namespace n ON "
               "n.oid = c.relnamespace WHERE n.nspname NOT IN ('pg_catalog', "
               "'information_schema') AND n.nspname NOT LIKE 'pg_toast%' ORDER BY 1");
        while (q.next()) names += q.value(0).toString().toStdString() + " ";
        q.exec("SELECT nspname FROM pg_namespace ORDER BY 1");
        while (q.next()) names += q.value(0).toString().toStdString() + " ";
        db.close();
      }
      QSqlDatabase::removeDatabase("look");
      return names;
    };
    {
      QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "maker");
      lentar::testing::PgConnectTo(db, address);
      ASSERT_TRUE(db.open());
      QSqlQuery q(db);
      for (const auto& sql : c.statements)
        ASSERT_TRUE(q.exec(QString::fromStdString(sql))) << sql << q.lastError().text().toStdString();
      db.close();
    }
    QSqlDatabase::removeDatabase("maker");
    const std::string before = tables();
    Register reg;
    EXPECT_FALSE(reg.Open(address, error)) << c.name;
    EXPECT_FALSE(reg.ServerUnreachable());
    EXPECT_NE(Cp1251ToUtf8(error).find(c.words), std::string::npos) << Cp1251ToUtf8(error);
    EXPECT_EQ(tables(), before) << c.name;
  }
}

// A process may hold several connections to one register (the fleet window,
// a send dialog) while other programs use it. Opening and closing a second
// one must leave the first one's locks alone: another program then never
// takes itself for the last user, checkpoints and deletes the journal under
// the first connection, and every write of everyone survives.
TEST_P(RegisterOn, EveryWriteSurvivesASecondConnectionAndAnotherProgram) {
  std::string error;
  const auto board = [](const std::string& name) {
    BoardRecord b;
    b.name = name;
    b.line = "/dev/ttyS3";
    return b;
  };
  const auto walIdentity = [&] {
    struct stat st{};
    return Shared() || stat((address_ + "-wal").c_str(), &st) != 0
               ? std::pair<dev_t, ino_t>{}
               : std::pair{st.st_dev, st.st_ino};
  };
  const fs::path dir = Shared() ? TestFolder("fleet", "survives") : fs::path(address_).parent_path();
  {
    Register window;
    ASSERT_TRUE(window.Open(address_, error)) << Cp1251ToUtf8(error);
    ASSERT_TRUE(window.Add(board("window-1"), error)) << Cp1251ToUtf8(error);
    const auto wal = walIdentity();
    if (!Shared()) {
      ASSERT_NE(wal.second, 0u) << "the register runs with a write-ahead log";
    }
    for (int round = 0; round < 2; ++round) {
      {
        Register dialog;
        ASSERT_TRUE(dialog.Open(address_, error)) << Cp1251ToUtf8(error);
        std::vector<BoardRecord> boards;
        ASSERT_TRUE(dialog.List(boards, error));
      }
      const std::string name = "cli-" + std::to_string(round);
      const pid_t pid = comm::testing::SpawnProgram(
          {LENTAR_BIN_DIR "/lentar-cli", "fleet", "--db", address_, "add", name, "--line",
           "/dev/ttyS4"},
          (dir / "cli.out").string(), (dir / "cli.err").string());
      ASSERT_GT(pid, 0);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << ReadText((dir / "cli.err").string());
      // The journal under the window's connection is the same file.
      EXPECT_EQ(walIdentity(), wal) << "round " << round;
      ASSERT_TRUE(window.Add(board("window-2-" + std::to_string(round)), error))
          << Cp1251ToUtf8(error);
    }
  }
  Register later;
  ASSERT_TRUE(later.Open(address_, error)) << Cp1251ToUtf8(error);
  std::vector<BoardRecord> boards;
  ASSERT_TRUE(later.List(boards, error)) << Cp1251ToUtf8(error);
  std::vector<std::string> names;
  for (const auto& b : boards) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"cli-0", "cli-1", "window-1", "window-2-0",
                                             "window-2-1"}));
}

// Edits of different fields of one board at once, from several threads
// (each its own connection, as separate programs have): every change
// survives, and none fails at once with a locked database.
TEST_P(RegisterOn, ConcurrentEditsOfDifferentFieldsAllSurvive) {
  std::string error;
  {
    Register reg;
    ASSERT_TRUE(reg.Open(address_, error)) << Cp1251ToUtf8(error);
    BoardRecord b;
    b.name = "shared";
    b.line = "/dev/ttyS0";
    ASSERT_TRUE(reg.Add(b, error)) << Cp1251ToUtf8(error);
  }
  using Setter = void (*)(BoardRecord&, int);
  const Setter setters[] = {
      [](BoardRecord& b, int n) { b.note = "note " + std::to_string(n); },
      [](BoardRecord& b, int n) { b.ini = "/srv/" + std::to_string(n) + ".ini"; },
      [](BoardRecord& b, int n) { b.address = n; },
      [](BoardRecord& b, int n) { b.groups = {"g" + std::to_string(n)}; },
  };
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::vector<std::string> reasons(std::size(setters));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(setters); ++i)
    threads.emplace_back([&, i] {
      Register reg;
      std::string why;
      if (!reg.Open(address_, why)) {
        ++failures;
        reasons[i] = why;
        return;
      }
      for (int n = 1; n <= kRounds; ++n) {
        const bool ok = reg.Modify(
            "shared",
            [&](BoardRecord& b, std::string&) {
              setters[i](b, n);
              return true;
            },
            why);
        if (!ok) {
          ++failures;
          reasons[i] = why;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << Cp1251ToUtf8(reasons[0] + reasons[1] + reasons[2] + reasons[3]);
  Register reg;
  ASSERT_TRUE(reg.Open(address_, error));
  const auto b = reg.Find("shared", error);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->note, "note " + std::to_string(kRounds));
  EXPECT_EQ(b->ini, "/srv/" + std::to_string(kRounds) + ".ini");
  EXPECT_EQ(b->address, kRounds);
  EXPECT_EQ(b->groups, std::vector<std::string>{"g" + std::to_string(kRounds)});
}

// Several programs adding one name at once to a register none of them has
// made yet: they all open it, one adds the board, every other is told the
// name is taken (never a database's own words, never two boards).
TEST_P(RegisterOn, ConcurrentAddsOfOneNameAddItOnce) {
  constexpr int kThreads = 4;
  std::atomic<int> added{0};
  std::vector<std::string> reasons(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      Register reg;
      if (!reg.Open(address_, reasons[i])) return;
      BoardRecord b;
      b.name = "same";
      b.line = "/dev/ttyS" + std::to_string(i);
      if (reg.Add(b, reasons[i])) ++added;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
  for (const auto& why : reasons) {
    if (!why.empty()) {
      EXPECT_NE(Cp1251ToUtf8(why).find("уже есть в реестре"), std::string::npos)
          << Cp1251ToUtf8(why);
    }
  }
  std::string error;
  Register reg;
  ASSERT_TRUE(reg.Open(address_, error));
  std::vector<BoardRecord> boards;
  ASSERT_TRUE(reg.List(boards, error));
  EXPECT_EQ(boards.size(), 1u);
}

// The same from separate programs: `fleet edit` reads the board inside its
// own change, so four at once of different fields all survive.
TEST_P(RegisterOn, ConcurrentCommandLineEditsAllSurvive) {
  std::string error;
  {
    Register reg;
    ASSERT_TRUE(reg.Open(address_, error)) << Cp1251ToUtf8(error);
    BoardRecord b;
    b.name = "shared";
    b.line = "/dev/ttyS0";
    ASSERT_TRUE(reg.Add(b, error)) << Cp1251ToUtf8(error);
  }
  const fs::path dir = TestFolder("fleet", "cli-edits");
  for (int round = 1; round <= 4; ++round) {
    const std::string n = std::to_string(round);
    const std::vector<std::vector<std::string>> edits = {
        {"--note", "note " + n}, {"--address", n}, {"--ini", "/srv/" + n + ".ini"},
        {"--group", "g" + n}};
    std::vector<pid_t> pids;
    for (size_t i = 0; i < edits.size(); ++i) {
      std::vector<std::string> argv = {LENTAR_BIN_DIR "/lentar-cli", "fleet", "--db", address_,
                                       "edit", "shared"};
      argv.insert(argv.end(), edits[i].begin(), edits[i].end());
      pids.push_back(comm::testing::SpawnProgram(argv, (dir / ("out" + std::to_string(i))).string(),
                                                 (dir / ("err" + std::to_string(i))).string()));
    }
    for (size_t i = 0; i < pids.size(); ++i) {
      int status = 0;
      ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << ReadText((dir / ("err" + std::to_string(i))).string());
    }
    Register reg;
    ASSERT_TRUE(reg.Open(address_, error));
    const auto b = reg.Find("shared", error);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->note, "note " + n);
    EXPECT_EQ(b->address, round);
    EXPECT_EQ(b->ini, "/srv/" + n + ".ini");
    EXPECT_EQ(b->groups, std::vector<std::string>{"g" + n});
  }
}

// Groups are told apart without regard to blanks at the ends or to case
// (Cyrillic too); the first spelling the register has is kept. Renaming onto
// an existing group merges the two.
TEST_P(RegisterOn, GroupsJoinInAnySpellingAndRenameOrMerge) {
  std::string error;
  Register reg;
  ASSERT_TRUE(reg.Open(address_, error)) << Cp1251ToUtf8(error);
  const auto add = [&](const std::string& name, std::vector<std::string> groups) {
    BoardRecord b;
    b.name = name;
    b.line = "/dev/ttyS0";
    b.groups = std::move(groups);
    ASSERT_TRUE(reg.Add(b, error)) << Cp1251ToUtf8(error);
  };
  add("a", {W(u8"Вокзал"), W(u8"Центр")});
  add("b", {W(u8"Вокзал "), W(u8"центр"), W(u8" ВОКЗАЛ")});
  add("c", {W(u8"ЦЕНТР"), "North"});
  std::vector<std::string> groups;
  ASSERT_TRUE(reg.ListGroups(groups, error)) << Cp1251ToUtf8(error);
  EXPECT_EQ(groups, (std::vector<std::string>{"North", W(u8"Вокзал"), W(u8"Центр")}));
  const auto b = reg.Find("b", error);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->groups, (std::vector<std::string>{W(u8"Вокзал"), W(u8"Центр")}));
  std::vector<BoardRecord> boards;
  ASSERT_TRUE(reg.List(boards, error, W(u8" вокзал")));
  EXPECT_EQ(boards.size(), 2u);
  ASSERT_TRUE(reg.List(boards, error, "north"));
  EXPECT_EQ(boards.size(), 1u);
  // An edit with another spelling keeps the register's.
  ASSERT_TRUE(reg.Modify(
      "c",
      [](BoardRecord& board, std::string&) {
        board.groups.push_back(W(u8"вокзал"));
        return true;
      },
      error));
  EXPECT_EQ(reg.Find("c", error)->groups,
            (std::vector<std::string>{"North", W(u8"Вокзал"), W(u8"Центр")}));

  // Renamed: every board of the group follows.
  ASSERT_TRUE(reg.RenameGroup("NORTH ", W(u8"Север"), error)) << Cp1251ToUtf8(error);
  ASSERT_TRUE(reg.List(boards, error, W(u8"север")));
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].name, "c");
  // Merged: a board in both groups is in the merged one once.
  ASSERT_TRUE(reg.RenameGroup(W(u8"вокзал"), W(u8"центр"), error)) << Cp1251ToUtf8(error);
  ASSERT_TRUE(reg.ListGroups(groups, error));
  EXPECT_EQ(groups, (std::vector<std::string>{W(u8"Север"), W(u8"Центр")}));
  for (const char* name : {"a", "b"})
    EXPECT_EQ(reg.Find(name, error)->groups, std::vector<std::string>{W(u8"Центр")}) << name;
  EXPECT_EQ(reg.Find("c", error)->groups, (std::vector<std::string>{W(u8"Север"), W(u8"Центр")}));
  // A new spelling of one group's case only.
  ASSERT_TRUE(reg.RenameGroup(W(u8"центр"), W(u8"ЦЕНТР"), error)) << Cp1251ToUtf8(error);
  ASSERT_TRUE(reg.ListGroups(groups, error));
  EXPECT_EQ(groups, (std::vector<std::string>{W(u8"Север"), W(u8"ЦЕНТР")}));

  const struct {
    std::string from, to, words;
  } refused[] = {
      {W(u8"Юг"), "x", "нет в реестре"},
      {W(u8"Север"), "  ", "не может быть пустым"},
      {W(u8"Север"), "a|b", "'|'"},
      {W(u8"Север"), "\x1b[2J", "управляющий знак"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(reg.RenameGroup(c.from, c.to, error)) << Cp1251ToUtf8(c.to);
    EXPECT_NE(Cp1251ToUtf8(error).find(c.words), std::string::npos) << Cp1251ToUtf8(error);
  }
  ASSERT_TRUE(reg.ListGroups(groups, error));
  EXPECT_EQ(groups, (std::vector<std::string>{W(u8"Север"), W(u8"ЦЕНТР")}));
}

// An import is one change: all its rows or none, one pass over them.
TEST_P(RegisterOn, ImportAddsAndReplacesAllOrNothing) {
  std::string error;
  Register reg;
  ASSERT_TRUE(reg.Open(address_, error)) << Cp1251ToUtf8(error);
  BoardRecord kept;
  kept.name = "old";
  kept.line = "/dev/ttyS0";
  kept.groups = {W(u8"Вокзал")};
  ASSERT_TRUE(reg.Add(kept, error));
  std::vector<BoardRecord> rows(3);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].name = i == 0 ? "old" : "new" + std::to_string(i);
    rows[i].line = "/dev/ttyS" + std::to_string(i);
    rows[i].groups = {W(u8"вокзал ")};
  }
  int added = 0, replaced = 0;
  ASSERT_TRUE(reg.Import(rows, false, false, added, replaced, error)) << Cp1251ToUtf8(error);
  EXPECT_EQ(added, 2);
  EXPECT_EQ(replaced, 1);
  std::vector<std::string> groups;
  ASSERT_TRUE(reg.ListGroups(groups, error));
  EXPECT_EQ(groups, std::vector<std::string>{W(u8"Вокзал")});
  // A bad row last: nothing of the file is taken.
  rows[0].note = "changed";
  rows.push_back(rows[1]);
  rows.back().name = "bad";
  rows.back().line = "http://x";
  EXPECT_FALSE(reg.Import(rows, false, false, added, replaced, error));
  EXPECT_EQ(reg.Find("old", error)->note, "");
  EXPECT_FALSE(reg.Find("bad", error));
}

// A file made empty beforehand (touch) becomes a register that only its
// owner may read, as a new one: it will hold the boards' passwords.
TEST(Register, AnEmptyFileBecomesAnOwnerOnlyRegister) {
  const auto dir = TestFolder("fleet", "empty-file");
  const std::string path = (dir / "fleet.sqlite").string();
  std::ofstream(path).close();
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  Register reg;
  std::string error;
  ASSERT_TRUE(reg.Open(path, error)) << Cp1251ToUtf8(error);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 0);
}

// A database on the server that is not a register, whatever its shape, is
// refused and left exactly as it was: tables in another schema than the
// register's, a view or a sequence beside nothing else, tables hidden from
// the search path.
// A full disk or a folder that cannot be written is said as such: the
// register on it is not damaged, and the operator must not read that it is.
// (The tests run as root, whom file modes do not stop: a read-only mount
// does.)
TEST(Register, AFullDiskOrAReadOnlyFolderIsNoDamage) {
  const fs::path disk = TestFolder("fleet", "small_disk") / "mnt";
  fs::create_directories(disk);
  if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + disk.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs could be mounted";
  struct Unmount {
    fs::path path;
    ~Unmount() { std::system(("umount -l '" + path.string() + "' 2>/dev/null").c_str()); }
  } unmount{disk};
  const std::string existing = (disk / "fleet.sqlite").string();
  {
    Register reg;
    std::string error;
    ASSERT_TRUE(reg.Open(existing, error)) << error;
  }
  const struct {
    const char* what;
    const char* command;
    const char* path;
    const char8_t* said;
  } cases[] = {
      {"full", "dd if=/dev/zero of='%s/filler' bs=4k count=1000 2>/dev/null", "new.sqlite",
       u8"на диске нет места"},
      {"read-only", "mount -o remount,ro '%s'", "fleet.sqlite", u8"только для чтения"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char command[512];
    std::snprintf(command, sizeof command, c.command, disk.c_str());
    std::system(command);
    Register reg;
    std::string error;
    EXPECT_FALSE(reg.Open((disk / c.path).string(), error));
    const std::string said = Cp1251ToUtf8(error);
    EXPECT_EQ(said.find("повреждён"), std::string::npos) << said;
    EXPECT_NE(said.find(reinterpret_cast<const char*>(c.said)), std::string::npos) << said;
  }
}

// A role that may read and write the register's tables but create nothing
// uses a register made by another role.
TEST(RegisterOnServer, ARoleWithoutCreateRightsUsesTheRegister) {
  const std::string server = lentar::testing::PgServerAddress();
  if (server.empty()) GTEST_SKIP() << "no PostgreSQL server for the tests";
  std::string error;
  const std::string address = lentar::testing::PgFreshDatabase("no_create", error);
  ASSERT_FALSE(address.empty()) << error;
  {
    Register reg;
    ASSERT_TRUE(reg.Open(address, error)) << Cp1251ToUtf8(error);
  }
  // The clerk logs in with the test server's password.
  std::string line;
  {
    std::ifstream in(std::string(LENTAR_PG_TEST_DIR) + "/pgpass");
    std::getline(in, line);
  }
  const std::string password = line.substr(line.rfind(':') + 1);
  const std::string pgpass = TestFolder("fleet", "no-create").string() + "/pgpass";
  {
    std::ofstream out(pgpass);
    out << line << "\n*:*:*:clerk:" << password << "\n";
  }
  chmod(pgpass.c_str(), 0600);
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "maker");
    lentar::testing::PgConnectTo(db, address);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    for (const std::string& sql : std::vector<std::string>{
             "DROP OWNED BY clerk", "DROP ROLE IF EXISTS clerk",
          "CREATE ROLE clerk LOGIN PASSWORD '" + password + "'",
          std::string("REVOKE CREATE ON SCHEMA public FROM PUBLIC"),
          std::string("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO clerk"),
          std::string("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO clerk")})
      if (!q.exec(QString::fromStdString(sql)) && sql.rfind("DROP OWNED", 0) != 0)
        ADD_FAILURE() << sql << ": " << q.lastError().text().toStdString();
    db.close();
  }
  QSqlDatabase::removeDatabase("maker");
  const std::string before = std::getenv("PGPASSFILE") ? std::getenv("PGPASSFILE") : "";
  setenv("PGPASSFILE", pgpass.c_str(), 1);
  std::string clerk = address;
  clerk.replace(clerk.find("://") + 3, clerk.find('@') - clerk.find("://") - 3, "clerk");
  {
    Register reg;
    EXPECT_TRUE(reg.Open(clerk, error)) << Cp1251ToUtf8(error);
    std::vector<BoardRecord> boards;
    EXPECT_TRUE(reg.List(boards, error)) << Cp1251ToUtf8(error);
    BoardRecord b;
    b.name = "by-clerk";
    b.line = "/dev/ttyS0";
    b.groups = {"g"};
    EXPECT_TRUE(reg.Add(b, error)) << Cp1251ToUtf8(error);
  }
  setenv("PGPASSFILE", before.c_str(), 1);
}

// Addresses that try to pass a password or another setting to the client
// library are refused before any connection, and what they carried is never
// repeated; the harmless options are taken.
TEST(RegisterOnServer, HostileAddressesAreRefusedAndNeverEchoed) {
  const std::string hostile[] = {
      "postgresql://lentar@127.0.0.1/db?password=S3cret",
      "postgresql://lentar@127.0.0.1/db?%70assword=S3cret",
      "postgresql://lentar@127.0.0.1/db?PassWord=S3cret",
      "postgresql://lentar@127.0.0.1/db?application_name=x%20password=S3cret",
      "postgresql://lentar@127.0.0.1/db?application_name=x%20password%3DS3cret",
      "postgresql://lentar@127.0.0.1/db?sslmode=require%20password=S3cret",
      "postgresql://lentar@127.0.0.1/db?connect_timeout=5'password=S3cret'",
      "postgresql://lentar@127.0.0.1/db?options=-c%20x%3DS3cret",
      "postgresql://lentar@127.0.0.1/db?host=S3cret.example",
      "postgresql://lentar@127.0.0.1/db?S3cret",
      "postgresql://lentar@127.0.0.1/db%3Fpassword%3DS3cret",
      "postgresql://lentar%20password%3DS3cret@127.0.0.1/db",
      "postgresql://lentar:S3cret@127.0.0.1/db",
      "postgresql://lentar@127.0.0.1:S3cret/db",
      "postgresql://lentar@[::1]S3cret/db",
  };
  for (const auto& address : hostile) {
    Register reg;
    std::string error;
    EXPECT_FALSE(reg.Open(address, error)) << address;
    EXPECT_FALSE(reg.ServerUnreachable()) << address;  // refused before any connection
    EXPECT_EQ(error.find("S3cret"), std::string::npos) << Cp1251ToUtf8(error);
    EXPECT_NE(Cp1251ToUtf8(error).find("Реестр табло 'postgresql://"), std::string::npos)
        << Cp1251ToUtf8(error);
  }
  const std::string server = lentar::testing::PgServerAddress();
  if (server.empty()) GTEST_SKIP() << "no PostgreSQL server for the tests";
  std::string error;
  const std::string address = lentar::testing::PgFreshDatabase("harmless_options", error);
  ASSERT_FALSE(address.empty()) << error;
  Register reg;
  EXPECT_TRUE(reg.Open(address + "?sslmode=disable&application_name=lentar_test&connect_timeout=4",
                       error))
      << Cp1251ToUtf8(error);
}

// A server that takes the connection and never says a word (hung, or a
// frozen link behind a proxy) is a server that does not answer, not one that
// refused.
TEST(RegisterOnServer, AServerThatAcceptsAndNeverAnswersIsNotAnswering) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t length = sizeof sa;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length), 0);
  const std::string address =
      "postgresql://lentar@127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/fleet?connect_timeout=2";
  Register reg;
  std::string error;
  EXPECT_FALSE(reg.Open(address, error));
  EXPECT_TRUE(reg.ServerUnreachable());
  EXPECT_NE(Cp1251ToUtf8(error).find("не отвечает"), std::string::npos) << Cp1251ToUtf8(error);
  ::close(fd);
}

std::vector<std::string> qtWarnings;
void KeepQtWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg && type != QtInfoMsg) qtWarnings.push_back(text.toStdString());
}

// A link to the server that freezes (the proxy keeps the connection and
// passes nothing) ends a call within the register's time limit, said so,
// instead of blocking the run past its lease; thawed, or after the server
// dropped every connection, the next calls connect again, and Qt never
// warns on the terminal about a connection that is not open.
TEST(RegisterOnServer, ACallOverAFrozenLinkEndsInTimeAndTheNextOneConnectsAgain) {
  const std::string server = lentar::testing::PgServerAddress();
  if (server.empty()) GTEST_SKIP() << "no PostgreSQL server for the tests";
  std::string error;
  const std::string direct = lentar::testing::PgFreshDatabase("frozen_register_link", error);
  ASSERT_FALSE(direct.empty()) << error;
  const size_t colon = direct.rfind(':'), slash = direct.rfind('/');
  lentar::testing::TcpProxy proxy;
  ASSERT_TRUE(proxy.Start(static_cast<uint16_t>(std::stoi(direct.substr(colon + 1, slash - colon - 1)))));
  const std::string address =
      direct.substr(0, colon + 1) + std::to_string(proxy.Port()) + direct.substr(slash);
  // The password file names the server's own port: the password is given
  // for the proxy's as an operator's environment would.
  {
    std::ifstream in(std::string(LENTAR_PG_TEST_DIR) + "/pgpass");
    std::string line;
    std::getline(in, line);
    setenv("PGPASSWORD", line.substr(line.rfind(':') + 1).c_str(), 1);
  }
  qtWarnings.clear();
  const QtMessageHandler before = qInstallMessageHandler(KeepQtWarnings);
  Register::SetServerTimeLimit(1500);
  {
    Register reg;
    ASSERT_TRUE(reg.Open(address, error)) << Cp1251ToUtf8(error);
    bool taken = false;
    Register::LineHolder holder{"pc", 1, "op", "run-1"}, current;
    ASSERT_TRUE(reg.TakeLine("/dev/ttyS0", holder, 30000, taken, current, error));
    ASSERT_TRUE(taken);
    std::vector<std::string> held;

    proxy.Freeze();
    EXPECT_FALSE(reg.RenewLines("run-1", 30000, held, error));
    EXPECT_NE(Cp1251ToUtf8(error).find("не ответил за 1.5 с"), std::string::npos)
        << Cp1251ToUtf8(error);
    proxy.Thaw();
    ASSERT_TRUE(reg.RenewLines("run-1", 30000, held, error)) << Cp1251ToUtf8(error);
    EXPECT_EQ(held, std::vector<std::string>{"/dev/ttyS0"});

    // Every connection dropped, as by a restart of the server: a call may
    // find out, the one after it connects again.
    proxy.Cut();
    std::vector<BoardRecord> boards;
    if (!reg.List(boards, error)) {
      EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(reg.List(boards, error)) << Cp1251ToUtf8(error);
    EXPECT_TRUE(reg.RenewLines("run-1", 30000, held, error)) << Cp1251ToUtf8(error);
  }
  Register::SetServerTimeLimit(20000);
  unsetenv("PGPASSWORD");
  qInstallMessageHandler(before);
  for (const auto& w : qtWarnings) ADD_FAILURE() << "Qt warned: " << w;
}

}  // namespace
}  // namespace lentar::fleet
