// The register of boards: created owner-only, boards kept with every field,
// foreign and damaged files refused untouched, an older register migrated;
// the same on an SQLite file and on a PostgreSQL server, and the lines'
// locks of a shared register.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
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

namespace lentar::fleet {
namespace {

namespace fs = std::filesystem;
using comm::testing::ReadFileBytes;
using comm::testing::TestFolder;

std::string W(const char8_t* utf8) { return Utf8ToCp1251(utf8); }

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
  };
  for (const auto& c : cases) {
    BoardRecord b = FullBoard();
    EXPECT_TRUE(CheckBoard(b).empty());
    c.change(b);
    EXPECT_FALSE(CheckBoard(b).empty()) << c.what;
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
// register is left as it is.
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
        q.exec("SELECT table_name FROM information_schema.tables WHERE table_schema = "
               "current_schema() ORDER BY 1");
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
      for (const auto& sql : c.statements) ASSERT_TRUE(q.exec(QString::fromStdString(sql))) << sql;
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

}  // namespace
}  // namespace lentar::fleet
