// lentar-cli fleet: the register's commands, and deliveries from the command
// line against lentar-boardsim, two of them at once on overlapping groups.
#include <sys/stat.h>

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "support/cli_test_support.h"
#include "support/pg_server.h"

#include <chrono>
#include <optional>
#include <thread>

#include "comm/stopflag.h"
#include "fleet/boardline.h"

namespace lentar::cli::testing {
namespace {

using lentar::comm::testing::SimProcess;

class CliFleet : public CliFolderTest {
 protected:
  CliFleet() : CliFolderTest("cli_fleet") {}
  // A register of the test's own, made by the first command.
  int Fleet(const std::string& args) { return Run("fleet --db fleet.sqlite --create " + args); }
};

TEST_F(CliFleet, RegisterCommandsKeepEveryField) {
  ASSERT_EQ(Fleet("add 'Аптека 1' --line rfc2217://10.0.0.5:4001 --address 17 --group юг "
                  "--group pharmacy --speed 19200 --load-speed 57600 --modem --dial 84951234567 "
                  "--pulse --init ATZ --init 'AT&F E0' --modem-password модем --password секрет "
                  "--ini lentar.ini --note 'у входа'"),
            0)
      << err_;
  struct stat st{};
  ASSERT_EQ(stat(Path("fleet.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(Fleet("add b2 --line /dev/ttyS0 --group pharmacy"), 0) << err_;
  EXPECT_EQ(Fleet("add b2 --line /dev/ttyS1"), 1);
  EXPECT_NE(err_.find("уже есть"), std::string::npos) << err_;

  ASSERT_EQ(Fleet("list --json"), 0) << err_;
  for (const char* field :
       {"\"name\":\"Аптека 1\"", "\"groups\":[\"pharmacy\",\"юг\"]",
        "\"line\":\"rfc2217://10.0.0.5:4001\"", "\"address\":17", "\"speed\":19200",
        "\"load_speed\":57600", "\"modem\":true", "\"dial\":\"84951234567\"", "\"pulse\":true",
        "\"init\":[\"ATZ\",\"AT&F E0\"]", "\"password_set\":true,\"modem_password_set\":true",
        "\"note\":\"у входа\"", "\"password_set\":false,\"modem_password_set\":false"})
    EXPECT_NE(out_.find(field), std::string::npos) << field << "\n" << out_;
  EXPECT_NE(out_.find("\"ini\":\"" + Path("lentar.ini") + "\""), std::string::npos) << out_;

  ASSERT_EQ(Fleet("list --group юг"), 0);
  EXPECT_NE(out_.find("Аптека 1: rfc2217://10.0.0.5:4001, адрес 17"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Табло: 1"), std::string::npos) << out_;

  // Only what is named changes; --group replaces the groups.
  ASSERT_EQ(Fleet("edit b2 --rename b3 --group north --address 5"), 0) << err_;
  ASSERT_EQ(Fleet("list --group north --json"), 0);
  EXPECT_NE(out_.find("\"name\":\"b3\",\"groups\":[\"north\"],\"line\":\"/dev/ttyS0\",\"address\":5"),
            std::string::npos) << out_;
  ASSERT_EQ(Fleet("edit 'Аптека 1' --no-modem --note ''"), 0) << err_;
  ASSERT_EQ(Fleet("list --group юг --json"), 0);
  EXPECT_NE(out_.find("\"modem\":false"), std::string::npos) << out_;
  EXPECT_NE(out_.find("\"note\":\"\""), std::string::npos) << out_;

  // Exported and imported into another register: the same boards.
  ASSERT_EQ(Fleet("export --csv --with-passwords"), 0);
  const std::string csv = out_;
  Write("boards.csv", csv);
  ASSERT_EQ(Run("fleet --db other.sqlite --create import boards.csv"), 0) << err_;
  EXPECT_NE(out_.find("Внесено табло: 2, заменено: 0"), std::string::npos) << out_;
  ASSERT_EQ(Run("fleet --db other.sqlite export --with-passwords"), 0);
  EXPECT_EQ(out_, csv);
  ASSERT_EQ(Run("fleet --db other.sqlite import boards.csv"), 0) << err_;
  EXPECT_NE(out_.find("Внесено табло: 0, заменено: 2"), std::string::npos) << out_;

  ASSERT_EQ(Fleet("remove b3"), 0);
  EXPECT_EQ(Fleet("remove b3"), 1);
  ASSERT_EQ(Fleet("list"), 0);
  EXPECT_NE(out_.find("Табло: 1"), std::string::npos) << out_;
}

TEST_F(CliFleet, UsageErrorsAndRefusedFiles) {
  const struct {
    const char* args;
    int status;
  } cases[] = {
      {"add b", 2},                                   // no line
      {"add b --line x --dial 1", 2},                 // a number without --modem
      {"add b --line x --modem", 2},                  // a modem without a number
      {"add b --line x --speed 1200", 2},
      {"add b --line x --address 128", 2},
      {"add b --line x --password 123456789", 2},
      {"list --line x", 2},                           // not an option of list
      {"frobnicate", 2},
      {"deliver set.txt", 2},                         // no boards chosen
      {"deliver set.txt --all --group g", 2},
      {"deliver set.txt --all --jobs 0", 2},
      {"deliver set.txt --all --lease 0", 2},
      {"status --lease 3601", 2},
      {"list --lease 5", 2},                          // only for deliver and status
      {"log --since yesterday", 2},
      {"export --csv --json", 2},
      {"edit nobody --note x", 1},
      {"import missing.csv", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Fleet(c.args), c.status) << c.args << "\n" << err_;

  // A bad row: nothing of the file is taken.
  Write("bad.csv", "name,line,address\na,/dev/ttyS0,1\nb,/dev/ttyS1,300\n");
  EXPECT_EQ(Fleet("import bad.csv"), 1);
  EXPECT_NE(err_.find("запись 2"), std::string::npos) << err_;
  ASSERT_EQ(Fleet("list"), 0);
  EXPECT_NE(out_.find("Табло: 0"), std::string::npos) << out_;

  // Not a register: refused, named, left alone.
  Write("notes.sqlite", "not a database");
  EXPECT_EQ(Run("fleet --db notes.sqlite list"), 1);
  EXPECT_NE(err_.find("Реестр табло 'notes.sqlite'"), std::string::npos) << err_;
  EXPECT_NE(err_.find("оставлен как есть"), std::string::npos) << err_;
  EXPECT_EQ(Read("notes.sqlite"), "not a database");
}

// Groups are one whatever the blanks at their ends and the case of their
// letters; the command line lists them and renames or merges them.
TEST_F(CliFleet, GroupsJoinInAnySpellingAndAreRenamedOrMerged) {
  ASSERT_EQ(Fleet("add a --line /dev/ttyS0 --group Вокзал --group Центр"), 0) << err_;
  ASSERT_EQ(Fleet("add b --line /dev/ttyS1 --group 'Вокзал ' --group центр"), 0) << err_;
  ASSERT_EQ(Fleet("add c --line /dev/ttyS2 --group ЦЕНТР"), 0) << err_;
  ASSERT_EQ(Fleet("group list"), 0) << err_;
  EXPECT_EQ(out_, "Вокзал\nЦентр\nГрупп: 2\n");
  ASSERT_EQ(Fleet("list --group ' вокзал'"), 0) << err_;
  EXPECT_NE(out_.find("Табло: 2"), std::string::npos) << out_;
  ASSERT_EQ(Fleet("group rename ВОКЗАЛ центр"), 0) << err_;
  ASSERT_EQ(Fleet("group list"), 0) << err_;
  EXPECT_EQ(out_, "Центр\nГрупп: 1\n");
  ASSERT_EQ(Fleet("list --group Центр"), 0) << err_;
  EXPECT_NE(out_.find("Табло: 3"), std::string::npos) << out_;
  const struct {
    const char* args;
    int status;
  } cases[] = {
      {"group", 2},
      {"group rename Центр", 2},
      {"group list extra", 2},
      {"group rename Юг Север", 1},
      {"group rename Центр 'a|b'", 1},
      {"group list --note x", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Fleet(c.args), c.status) << c.args << "\n" << err_;
}

// What the register cannot keep as given is refused, never stored changed
// ('?' for a letter Windows-1251 lacks) nor printed raw: control characters,
// a line no board is reached on, a register path the code page cannot spell.
TEST_F(CliFleet, TextsAndLinesTheRegisterCannotKeepAreRefused) {
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"add 'name😀' --line /dev/ttyS0", 2},
      {"add b --line /dev/ttyS0 --group '東京'", 2},
      {"add b --line /dev/ttyS0 --note 'x\x1b[2Jy'", 2},
      {"add 'red\x1b[31m' --line /dev/ttyS0", 2},
      {"add b --line /dev/ttyS0 --group 'ding\a'", 2},
      {"add b --line http://x", 2},
      {"add b --line ''", 2},
      {"add b --line socket://127.0.0.1:048045", 2},
      {"add b --line socket://127.0.0.1:0", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fleet(c.args), c.status) << c.args << "\n" << err_;
    EXPECT_EQ(err_.find('\x1b'), std::string::npos) << c.args;
    EXPECT_EQ(err_.find('\a'), std::string::npos) << c.args;
  }
  ASSERT_EQ(Fleet("list"), 0) << err_;
  EXPECT_NE(out_.find("Табло: 0"), std::string::npos) << out_;
  // A note of several lines is a note.
  EXPECT_EQ(Fleet("add b --line /dev/ttyS0 --note 'first\nsecond'"), 0) << err_;

  EXPECT_EQ(Run("fleet --db 'офис_東京.sqlite' list"), 2);
  EXPECT_NE(err_.find("--db"), std::string::npos) << err_;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find("офис"), std::string::npos)
        << entry.path();
}

// One line's connections as the simulator logged them: never a second
// client while one is connected, never a client refused.
void ExpectOneClientAtATime(const std::string& log, const std::string& line) {
  std::istringstream in(log);
  int connected = 0, sessions = 0;
  for (std::string row; std::getline(in, row);) {
    if (row.rfind(line, 0) != 0) continue;
    if (row.find("client connected") != std::string::npos) {
      EXPECT_EQ(connected, 0) << line;
      ++connected;
      ++sessions;
    } else if (row.find("client left") != std::string::npos) {
      --connected;
    }
  }
  EXPECT_GT(sessions, 0) << line;
  EXPECT_EQ(log.find("second client refused"), std::string::npos);
}

TEST_F(CliFleet, TwoDeliveriesAtOnceTakeTurnsOnSharedLines) {
  SimProcess sim;
  // Two buses of two addressed boards each, paced, so that the runs overlap.
  ASSERT_TRUE(sim.StartListening(dir_, false,
                                 {"--count", "2", "--addresses", "1,2", "--pace", "-v",
                                  "--save-dir", dir_.string()}));
  std::ifstream ports(Path("port"));
  std::string line1, line2;
  std::getline(ports, line1);
  std::getline(ports, line2);
  ASSERT_FALSE(line2.empty());
  const struct {
    const char* name;
    const std::string& line;
    int address;
    const char* groups;
  } boards[] = {
      {"l1a1", line1, 1, "--group north"},
      {"l1a2", line1, 2, "--group north --group south"},
      {"l2a1", line2, 1, "--group north --group south"},
      {"l2a2", line2, 2, "--group south"},
  };
  for (const auto& b : boards)
    ASSERT_EQ(Fleet(std::string("add ") + b.name + " --line " + b.line + " --address " +
                    std::to_string(b.address) + " " + b.groups),
              0)
        << err_;
  const auto image = lentar::comm::testing::ImagePattern(400, 9);
  Write("image.bin", std::string(image.begin(), image.end()));

  const std::string cli = "'" LENTAR_BIN_DIR "/lentar-cli' fleet --db fleet.sqlite deliver image.bin ";
  const std::string both = "cd '" + dir_.string() + "' && (" + cli +
                           "--group north --jobs 2 >north.out 2>north.err; echo $? >north.rc) & (" +
                           "cd '" + dir_.string() + "' && " + cli +
                           "--group south --jobs 2 >south.out 2>south.err; echo $? >south.rc); wait";
  ASSERT_EQ(std::system(both.c_str()), 0);
  for (const char* run : {"north", "south"}) {
    EXPECT_EQ(Read(std::string(run) + ".rc"), "0\n") << Read(std::string(run) + ".err");
    EXPECT_NE(Read(std::string(run) + ".out").find("Доставлено: 3, не доставлено: 0, пропущено: 0"),
              std::string::npos)
        << Read(std::string(run) + ".out");
  }
  ExpectOneClientAtATime(sim.Log(), "boardsim line 1: ");
  ExpectOneClientAtATime(sim.Log(), "boardsim line 2: ");
  // Both logs complete: six attempts, all delivered, three of each group.
  ASSERT_EQ(Fleet("log --json"), 0) << err_;
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '{'), 6) << out_;
  size_t delivered = 0;
  for (size_t at = 0; (at = out_.find("\"outcome\":\"delivered\"", at)) != std::string::npos; ++at)
    ++delivered;
  EXPECT_EQ(delivered, 6u) << out_;
  // Every board holds the image.
  for (int board = 1; board <= 4; ++board)
    EXPECT_EQ(Read("board-" + std::to_string(board) + "/upload-1.bin"),
              std::string(image.begin(), image.end()))
        << board;
}

// The board commands take the line the fleet takes: while another program
// holds it, --no-wait is refused at once and a plain command waits, said on
// stderr, until the line is given back; and beside a delivery's turn the
// simulator serves one client at a time.
TEST_F(CliFleet, BoardCommandsWaitForTheLineADeliveryHolds) {
  SimProcess sim;
  ASSERT_TRUE(sim.StartListening(dir_, false, {"--pace", "-v", "--save-dir", dir_.string()}));
  const std::string line = sim.Link();
  {
    // Held as a delivery holds it.
    std::optional<fleet::LineLock> held;
    held.emplace();
    std::string why;
    ASSERT_TRUE(held->Take(fleet::DefaultLockFolder(), fleet::LineKey(line), nullptr, {}, why)) << why;
    EXPECT_EQ(Run("board status --no-wait --port " + line), 1);
    EXPECT_NE(err_.find("Линия занята: "), std::string::npos) << err_;
    EXPECT_EQ(Run("loader list --no-wait --port " + line), 1);
    EXPECT_NE(err_.find("Линия занята: "), std::string::npos) << err_;

    // A waiting command says so and does not reach the line meanwhile.
    const std::string waiting = "cd '" + dir_.string() + "' && '" LENTAR_BIN_DIR
                                "/lentar-cli' board status --port " + line +
                                " >wait.out 2>wait.err; echo $? >wait.rc";
    std::thread run([&] { std::system(waiting.c_str()); });
    while (Read("wait.err").find("Линия занята") == std::string::npos &&
           Read("wait.rc").empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Read("wait.rc"), "") << Read("wait.err");
    EXPECT_EQ(sim.Log().find("client connected"), std::string::npos) << sim.Log();
    held.reset();
    run.join();
    EXPECT_EQ(Read("wait.rc"), "0\n") << Read("wait.err");
    EXPECT_NE(Read("wait.out").find("Текущий буфер"), std::string::npos) << Read("wait.out");
  }

  // Beside a delivery to the line: both done, one client at a time.
  ASSERT_EQ(Fleet("add b --line " + line), 0) << err_;
  const auto image = lentar::comm::testing::ImagePattern(600, 5);
  Write("image.bin", std::string(image.begin(), image.end()));
  const std::string cli = "'" LENTAR_BIN_DIR "/lentar-cli' ";
  const std::string both = "cd '" + dir_.string() + "' && (" + cli +
                           "fleet --db fleet.sqlite deliver image.bin --all >deliver.out "
                           "2>deliver.err; echo $? >deliver.rc) & (cd '" + dir_.string() +
                           "' && " + cli + "board status --port " + line +
                           " >status.out 2>status.err; echo $? >status.rc); wait";
  ASSERT_EQ(std::system(both.c_str()), 0);
  EXPECT_EQ(Read("deliver.rc"), "0\n") << Read("deliver.err");
  EXPECT_EQ(Read("status.rc"), "0\n") << Read("status.err");
  ExpectOneClientAtATime(sim.Log(), "boardsim");
}

TEST_F(CliFleet, ASummaryNamesEachFailureAndTheExitSaysSo) {
  SimProcess sim;
  ASSERT_TRUE(sim.StartListening(dir_, false, {"--count", "2", "--fail-boards", "1"}));
  std::ifstream ports(Path("port"));
  std::string good, dead;
  std::getline(ports, good);
  std::getline(ports, dead);
  ASSERT_EQ(Fleet("add good --line " + good + " --group g"), 0) << err_;
  ASSERT_EQ(Fleet("add dead --line " + dead + " --group g"), 0) << err_;
  Write("set.txt", "Hello");
  ASSERT_EQ(Fleet("deliver set.txt --group g --ini lentar.ini --timeout 300 --retries 1 "
                  "--retry-pause 10"),
            1)
      << err_;
  EXPECT_NE(out_.find("Доставлено: 1, не доставлено: 1, пропущено: 0"), std::string::npos) << out_;
  EXPECT_TRUE(std::regex_search(out_, std::regex("  dead: сбой линии: .+ \\(попыток: 2\\)")))
      << out_;
  EXPECT_NE(err_.find("good: попытка 1: доставлено: Загрузка успешно завершена!"),
            std::string::npos) << err_;

  ASSERT_EQ(Fleet("deliver set.txt --board good --ini lentar.ini --json"), 0) << err_;
  EXPECT_NE(out_.find("\"delivered\":1,\"failed\":0"), std::string::npos) << out_;
  EXPECT_NE(out_.find("\"name\":\"good\""), std::string::npos) << out_;
  // The sweep: one board on line, one not; the last delivery beside it.
  EXPECT_EQ(Fleet("status --group g --ini lentar.ini --timeout 300"), 1) << err_;
  EXPECT_TRUE(std::regex_search(out_, std::regex("good: на связи, .*доставлено: 20[0-9-]+ [0-9:.]+ \\(" +
                                                 Path("set.txt") + "\\)")))
      << out_;
  EXPECT_NE(out_.find("dead: нет связи: "), std::string::npos) << out_;
  EXPECT_NE(out_.find("На связи: 1 из 2"), std::string::npos) << out_;
  ASSERT_EQ(Fleet("log --board dead --csv"), 0);
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 3) << out_;  // header and two attempts
}

// Ctrl+C during a delivery: the board being loaded ends at a safe point, the
// boards whose turn had not come are never started, the summary says so and
// the exit status is 130.
TEST_F(CliFleet, CtrlCStopsTheDeliveryAtASafePoint) {
  SimProcess sim;
  ASSERT_TRUE(sim.StartListening(dir_, false, {"--addresses", "1,2,3", "--pace", "-v"}));
  for (int a = 1; a <= 3; ++a)
    ASSERT_EQ(Fleet("add b" + std::to_string(a) + " --line " + sim.Link() + " --address " +
                    std::to_string(a) + " --group bus"),
              0)
        << err_;
  const auto image = lentar::comm::testing::ImagePattern(6000, 2);
  Write("image.bin", std::string(image.begin(), image.end()));
  const std::string cmd = "cd '" + dir_.string() + "' && exec '" LENTAR_BIN_DIR
                          "/lentar-cli' fleet --db fleet.sqlite deliver image.bin --group bus "
                          "--ini lentar.ini >out.log 2>err.log";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once the first board's image is on its way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sim.Log().find("command 0x2C") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130) << Read("err.log");
  const std::string out = Read("out.log");
  EXPECT_NE(out.find("b3: не начато: Прервано оператором"), std::string::npos) << out;
  EXPECT_NE(out.find("не начато: 2"), std::string::npos) << out;
  EXPECT_EQ(out.find("не доставлено: 1"), std::string::npos) << out;  // nothing failed
  // b1 either finished whole or was stopped; b2 and b3 were never started,
  // and the log says so of each.
  ASSERT_EQ(Fleet("log --json"), 0);
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '{'), 3) << out_;
  size_t notStarted = 0;
  for (size_t at = 0; (at = out_.find("\"outcome\":\"not-started\"", at)) != std::string::npos; ++at)
    ++notStarted;
  EXPECT_EQ(notStarted, 2u) << out_;
  EXPECT_EQ(out_.find("\"finished\":\"\""), std::string::npos) << out_;
}

// The register's disk fills while a board is being loaded: the board gets its
// image, but the log cannot take the row, so the run says so (with the
// disk's words, never a damaged file) and does not exit 0. And a status
// sweep whose lock folder cannot be used calls the board not checked, never
// offline.
TEST_F(CliFleet, ALogThatCannotBeWrittenIsSaidAndFailsTheRun) {
  const std::string disk = Path("disk");
  std::filesystem::create_directories(disk);
  if (std::system(("mount -t tmpfs -o size=1m tmpfs '" + disk + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs could be mounted";
  struct Unmount {
    std::string path;
    ~Unmount() { std::system(("umount -l '" + path + "'").c_str()); }
  } unmount{disk};
  SimProcess sim;
  ASSERT_TRUE(sim.StartListening(dir_, false, {"--pace", "-v"}));
  ASSERT_EQ(Run("fleet --db disk/fleet.sqlite --create add b1 --line " + sim.Link() + " --group g"), 0)
      << err_;
  const auto image = lentar::comm::testing::ImagePattern(2000, 6);
  Write("image.bin", std::string(image.begin(), image.end()));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string cmd = "cd '" + dir_.string() + "' && exec '" LENTAR_BIN_DIR
                            "/lentar-cli' fleet --db disk/fleet.sqlite deliver image.bin --group g "
                            "--ini lentar.ini >run.out 2>run.err";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sim.Log().find("command 0x2C") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Every block of the disk taken while the image is on its way.
  std::system(("dd if=/dev/zero of='" + disk + "/filler' bs=4k count=1000 2>/dev/null").c_str());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << Read("run.err");
  EXPECT_NE(Read("run.out").find("Доставлено: 1"), std::string::npos) << Read("run.out");
  const std::string err = Read("run.err");
  EXPECT_NE(err.find("строка журнала доставок не записана"), std::string::npos) << err;
  EXPECT_NE(err.find("журнал доставок не записан полностью: нет строк о 1 из 1 табло"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("повреждён"), std::string::npos) << err;
  std::filesystem::remove(disk + "/filler");

  // A lock folder another user could write to: the board is not checked.
  std::filesystem::create_directories(Path("open/lentar-lines"));
  ::chmod(Path("open/lentar-lines").c_str(), 0777);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = runtime ? runtime : "";
  ::setenv("XDG_RUNTIME_DIR", Path("open").c_str(), 1);
  const int swept = Run("fleet --db disk/fleet.sqlite status --ini lentar.ini");
  if (runtime) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(swept, 1) << err_;
  EXPECT_NE(out_.find("b1: не проверено: в папку блокировок линий '" + Path("open/lentar-lines") +
                      "' могут писать другие пользователи (права 0777)"),
            std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("нет связи"), std::string::npos) << out_;
}

// A register shared on a PostgreSQL server, as two operators on two computers
// use it: each run has a lock folder of its own (XDG_RUNTIME_DIR), so only
// the register keeps them apart.
// One fault of the board (or of its settings) through every front end that
// meets it: lentar-cli board upload --restart (as a delivery starts the
// buffer), fleet deliver (and its log) and fleet
// status each say what the board did, from the same outcome, and none of
// them turns an unconfirmed start into a success, a lost read into an empty
// board or a missing settings file into the defaults.
TEST_F(CliFleet, AFaultIsSaidAlikeByEveryFrontEnd) {
  const struct {
    const char* fault;
    std::vector<std::string> sim;  // lentar-boardsim's arguments
    bool missingIni;               // the board's own settings file is not there
    bool uploaded;                 // board upload and fleet deliver succeed
    const char* said;              // by board upload, fleet deliver and the log
    bool online;                   // fleet status
    const char* status;            // its line
    const char* json;              // in its --json
  } cases[] = {
      {"start not confirmed", {"--ignore", "0x2D"}, false, false,
       "табло не подтвердило запуск буфера 1", true, "b: на связи", "\"online\":true"},
      {"buffer read lost", {"--ignore", "0x34"}, false, false, "Ошибка связи с контроллером!",
       true, ", буферы: не прочитано;",
       "\"buffer\":null,\"data_length\":null,\"capacity\":null"},
      {"clock read lost", {"--ignore", "0x08"}, false, true, "Загрузка успешно завершена!", true,
       ", часы: не прочитано,", "\"clock\":null,\"drift\":null"},
      {"settings file missing", {}, true, false, "missing.ini' не существует", false,
       "b: не проверено: файл настроек '", "\"checked\":false"},
  };
  const auto image = lentar::comm::testing::ImagePattern(700, 3);
  Write("image.bin", std::string(image.begin(), image.end()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::filesystem::remove(Path("fleet.sqlite"));
    const std::string ini = c.missingIni ? "missing.ini" : "lentar.ini";
    // Each front end meets a fresh board.
    SimProcess upload;
    ASSERT_TRUE(upload.StartListening(dir_, false, c.sim));
    EXPECT_EQ(Run("board --port " + upload.Link() + " --ini " + ini +
                  " --timeout 300 upload image.bin --restart") == 0,
              c.uploaded)
        << err_;
    EXPECT_NE((out_ + err_).find(c.said), std::string::npos) << out_ << err_;
    if (!c.uploaded) {
      EXPECT_EQ(out_.find("Загрузка успешно завершена!"), std::string::npos) << out_;
    }
    ASSERT_TRUE(upload.Stop());

    SimProcess deliver;
    ASSERT_TRUE(deliver.StartListening(dir_, false, c.sim));
    ASSERT_EQ(Fleet("add b --line " + deliver.Link() + (c.missingIni ? " --ini missing.ini" : "")),
              0)
        << err_;
    EXPECT_EQ(Fleet("deliver image.bin --board b --ini lentar.ini --timeout 300") == 0,
              c.uploaded)
        << out_ << err_;
    EXPECT_NE((out_ + err_).find(c.said), std::string::npos) << out_ << err_;
    ASSERT_EQ(Fleet("log --board b"), 0) << err_;
    EXPECT_NE(out_.find(c.said), std::string::npos) << out_;
    ASSERT_TRUE(deliver.Stop());

    SimProcess status;
    ASSERT_TRUE(status.StartListening(dir_, false, c.sim));
    ASSERT_EQ(Fleet("edit b --line " + status.Link()), 0) << err_;
    EXPECT_EQ(Fleet("status --board b --ini lentar.ini --timeout 300") == 0, c.online)
        << out_ << err_;
    EXPECT_NE(out_.find(c.status), std::string::npos) << out_;
    // Nothing unread is shown as an empty board.
    if (std::string(c.json).find("\"buffer\":null") != std::string::npos) {
      EXPECT_EQ(out_.find("буферы пусты"), std::string::npos) << out_;
    }
    Fleet("status --board b --ini lentar.ini --timeout 300 --json");
    EXPECT_NE(out_.find(c.json), std::string::npos) << out_;
    ASSERT_TRUE(status.Stop());
  }
}

class CliSharedFleet : public CliFleet {
 protected:
  void SetUp() override {
    CliFleet::SetUp();
    std::string error;
    db_ = lentar::testing::PgFreshDatabase(
        ::testing::UnitTest::GetInstance()->current_test_info()->name(), error);
    ASSERT_TRUE(error.empty()) << error;
    if (db_.empty()) GTEST_SKIP() << "no PostgreSQL server for the tests";
    for (const char* computer : {"pc1", "pc2"})
      std::filesystem::create_directories(dir_ / computer);
  }
  int Shared(const std::string& args) { return Run("fleet --db " + db_ + " " + args); }
  // The shell command of a delivery run on computer, its output in
  // computer.out / .err / .rc.
  std::string DeliveryOn(const std::string& computer, const std::string& args) {
    return "cd '" + dir_.string() + "' && XDG_RUNTIME_DIR='" + (dir_ / computer).string() +
           "' '" LENTAR_BIN_DIR "/lentar-cli' fleet --db " + db_ + " deliver image.bin " + args +
           " >" + computer + ".out 2>" + computer + ".err; echo $? >" + computer + ".rc";
  }
  std::string db_;
};

TEST_F(CliSharedFleet, TwoComputersOnOverlappingGroupsNeverUseALineTwice) {
  SimProcess sim;
  ASSERT_TRUE(sim.StartListening(dir_, false,
                                 {"--count", "2", "--addresses", "1,2", "--pace", "-v",
                                  "--save-dir", dir_.string()}));
  std::ifstream ports(Path("port"));
  std::string line1, line2;
  std::getline(ports, line1);
  std::getline(ports, line2);
  ASSERT_FALSE(line2.empty());
  const struct {
    const char* name;
    const std::string& line;
    int address;
    const char* groups;
  } boards[] = {
      {"l1a1", line1, 1, "--group north"},
      {"l1a2", line1, 2, "--group north --group south"},
      {"l2a1", line2, 1, "--group north --group south"},
      {"l2a2", line2, 2, "--group south"},
  };
  for (const auto& b : boards)
    ASSERT_EQ(Shared(std::string("add ") + b.name + " --line " + b.line + " --address " +
                     std::to_string(b.address) + " " + b.groups),
              0)
        << err_;
  const auto image = lentar::comm::testing::ImagePattern(3000, 5);
  Write("image.bin", std::string(image.begin(), image.end()));
  const std::string both = "(" + DeliveryOn("pc1", "--group north --jobs 2") + ") & (" +
                           DeliveryOn("pc2", "--group south --jobs 2") + "); wait";
  ASSERT_EQ(std::system(both.c_str()), 0);
  for (const char* run : {"pc1", "pc2"}) {
    EXPECT_EQ(Read(std::string(run) + ".rc"), "0\n") << Read(std::string(run) + ".err");
    EXPECT_NE(Read(std::string(run) + ".out").find("Доставлено: 3, не доставлено: 0, пропущено: 0"),
              std::string::npos)
        << Read(std::string(run) + ".out");
  }
  // The runs met on a line: one of them waited for the other.
  EXPECT_NE((Read("pc1.err") + Read("pc2.err")).find("занята другой программой"),
            std::string::npos)
      << Read("pc1.err") << Read("pc2.err");
  ExpectOneClientAtATime(sim.Log(), "boardsim line 1: ");
  ExpectOneClientAtATime(sim.Log(), "boardsim line 2: ");
  // Both logs complete in the one register: six attempts, all delivered.
  ASSERT_EQ(Shared("log --json"), 0) << err_;
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '{'), 6) << out_;
  size_t delivered = 0;
  for (size_t at = 0; (at = out_.find("\"outcome\":\"delivered\"", at)) != std::string::npos; ++at)
    ++delivered;
  EXPECT_EQ(delivered, 6u) << out_;
  for (int board = 1; board <= 4; ++board)
    EXPECT_EQ(Read("board-" + std::to_string(board) + "/upload-1.bin"),
              std::string(image.begin(), image.end()))
        << board;
}

// An address the register cannot be reached at says so, apart from one the
// program refuses to use; neither leaves anything behind.
TEST_F(CliSharedFleet, AServerThatDoesNotAnswerIsToldFromARefusedAddress) {
  const struct {
    const char* db;
    const char* words;
  } cases[] = {
      {"postgresql://lentar@127.0.0.1:1/fleet", "сервер базы данных не отвечает"},
      {"postgresql://lentar:secret@127.0.0.1/fleet", "пароль не пишется в адрес реестра"},
      {"postgresql://lentar@127.0.0.1/fleet?password=secret", "пароль не пишется в адрес реестра"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string("fleet --db '") + c.db + "' list"), 1) << c.db;
    EXPECT_NE(err_.find(std::string("Реестр табло 'postgresql://lentar")), std::string::npos) << err_;
    EXPECT_NE(err_.find(c.words), std::string::npos) << err_;
    EXPECT_EQ(err_.find("secret"), std::string::npos) << err_;  // not repeated
  }
  EXPECT_EQ(Shared("list"), 0) << err_;
  EXPECT_NE(out_.find("Табло: 0"), std::string::npos) << out_;
}

// The server's notices (a table that exists already) are not the
// operator's business: a command prints only its own words.
TEST_F(CliSharedFleet, CommandsPrintNoServerNotices) {
  ASSERT_EQ(Shared("add a --line /dev/ttyS0 --group g"), 0) << err_;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Shared("list"), 0) << err_;
    EXPECT_EQ(err_, "");
  }
}

// Ctrl+C, SIGTERM and SIGHUP reach the work on a line held in the shared
// register, and the line is given back at once: a delivery right after
// finds it free.
TEST_F(CliSharedFleet, CtrlCStopsTheLineAndGivesItBack) {
  SimProcess sim;
  ASSERT_TRUE(sim.StartListening(dir_, false, {"--pace", "-v"}));
  ASSERT_EQ(Shared("add b1 --line " + sim.Link() + " --group g"), 0) << err_;
  const auto image = lentar::comm::testing::ImagePattern(6000, 4);
  Write("image.bin", std::string(image.begin(), image.end()));
  const struct {
    int signal;
    int exitStatus;
  } stops[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& s : stops) {
    SCOPED_TRACE("signal " + std::to_string(s.signal));
    const size_t blocksBefore = sim.Log().size();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string cmd = "cd '" + dir_.string() + "' && XDG_RUNTIME_DIR='" +
                              (dir_ / "pc1").string() + "' exec '" LENTAR_BIN_DIR
                              "/lentar-cli' fleet --db " + db_ +
                              " deliver image.bin --group g >pc1.out 2>pc1.err";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sim.Log().find("command 0x2C", blocksBefore) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, s.signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), s.exitStatus) << Read("pc1.err");
    EXPECT_NE(Read("pc1.out").find("b1: прервано: Прервано оператором"), std::string::npos)
        << Read("pc1.out");
    ASSERT_EQ(Shared("deliver image.bin --group g"), 0) << err_;
    EXPECT_EQ(err_.find("занята"), std::string::npos) << err_;
  }
  // Every stopped attempt closed in the log, none left unfinished.
  ASSERT_EQ(Shared("log --json"), 0);
  size_t interrupted = 0;
  for (size_t at = 0; (at = out_.find("\"outcome\":\"interrupted\"", at)) != std::string::npos; ++at)
    ++interrupted;
  EXPECT_EQ(interrupted, 3u) << out_;
  EXPECT_EQ(out_.find("\"finished\":\"\""), std::string::npos) << out_;
}

// The board command on another computer finds the line a delivery holds in
// the shared register (no common lock files): told busy with its holder,
// and free once the delivery has given it back.
TEST_F(CliSharedFleet, ABoardCommandOnAnotherComputerFindsTheDeliverysLease) {
  SimProcess sim;
  ASSERT_TRUE(sim.StartListening(dir_, false, {"--pace", "-v"}));
  ASSERT_EQ(Shared("add b1 --line " + sim.Link() + " --group g"), 0) << err_;
  const auto image = lentar::comm::testing::ImagePattern(6000, 5);
  Write("image.bin", std::string(image.begin(), image.end()));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string cmd = "cd '" + dir_.string() + "' && XDG_RUNTIME_DIR='" +
                            (dir_ / "pc1").string() + "' exec '" LENTAR_BIN_DIR
                            "/lentar-cli' fleet --db " + db_ +
                            " deliver image.bin --group g >pc1.out 2>pc1.err";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sim.Log().find("command 0x2C") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string board = "cd '" + dir_.string() + "' && XDG_RUNTIME_DIR='" +
                            (dir_ / "pc2").string() + "' '" LENTAR_BIN_DIR
                            "/lentar-cli' board status --db " + db_ + " --port " + sim.Link();
  ASSERT_EQ(std::system((board + " --no-wait >pc2.out 2>pc2.err; echo $? >pc2.rc").c_str()), 0);
  EXPECT_EQ(Read("pc2.rc"), "1\n") << Read("pc2.err");
  EXPECT_NE(Read("pc2.err").find("Линия занята: "), std::string::npos) << Read("pc2.err");
  EXPECT_NE(Read("pc2.err").find("процесс " + std::to_string(pid)), std::string::npos)
      << Read("pc2.err");
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(std::system((board + " --no-wait >pc2.out 2>pc2.err; echo $? >pc2.rc").c_str()), 0);
  EXPECT_EQ(Read("pc2.rc"), "0\n") << Read("pc2.err");
  ExpectOneClientAtATime(sim.Log(), "boardsim");
}

// A run killed mid-delivery cannot give its line back: the other computer's
// run waits, says the line is busy, and takes the line once the dead run's
// lease (two seconds here) has run out.
TEST_F(CliSharedFleet, ALineOfAKilledRunIsFreeWhenItsLeaseRunsOut) {
  SimProcess sim;
  ASSERT_TRUE(sim.StartListening(dir_, false, {"--pace", "-v", "--save-dir", dir_.string()}));
  ASSERT_EQ(Shared("add b1 --line " + sim.Link() + " --group g"), 0) << err_;
  const auto image = lentar::comm::testing::ImagePattern(6000, 3);
  Write("image.bin", std::string(image.begin(), image.end()));
  const std::string first = "exec '" LENTAR_BIN_DIR "/lentar-cli' fleet --db " + db_ +
                            " deliver image.bin --group g --lease 2 >pc1.out 2>pc1.err";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string cmd = "cd '" + dir_.string() + "' && XDG_RUNTIME_DIR='" +
                            (dir_ / "pc1").string() + "' " + first;
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Killed once the image is on its way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sim.Log().find("command 0x2C") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  ASSERT_EQ(std::system(DeliveryOn("pc2", "--group g --lease 2").c_str()), 0);
  EXPECT_EQ(Read("pc2.rc"), "0\n") << Read("pc2.err");
  // The dead run is named as the holder the line waited for.
  EXPECT_NE(Read("pc2.err").find("занята другой программой ("), std::string::npos)
      << Read("pc2.err");
  EXPECT_TRUE(Read("upload-1.bin") == std::string(image.begin(), image.end()) ||
              Read("upload-2.bin") == std::string(image.begin(), image.end()));
  ExpectOneClientAtATime(sim.Log(), "boardsim: ");
  // The log: the killed run's attempt, never finished, and the delivery.
  ASSERT_EQ(Shared("log --json"), 0) << err_;
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '{'), 2) << out_;
  EXPECT_NE(out_.find("\"outcome\":\"delivered\""), std::string::npos) << out_;
  // The status sweep takes the line through the register too, and gives it
  // back: a delivery after it finds the line free.
  ASSERT_EQ(Shared("status --lease 2"), 0) << err_;
  EXPECT_NE(out_.find("b1: на связи"), std::string::npos) << out_;
  ASSERT_EQ(Shared("deliver image.bin --group g"), 0) << err_;
  EXPECT_EQ(err_.find("занята"), std::string::npos) << err_;
}


// Two operators in different time zones write one log (a register file on
// one computer, or a shared register): the log is ordered and filtered by
// the instants the attempts were made at, each operator reads the times in
// his own zone, and each run's attempts carry the run's id.
TEST_F(CliFleet, ALogWrittenFromTwoTimeZonesKeepsTheTrueOrder) {
  const QTimeZone tokyo("Asia/Tokyo"), newYork("America/New_York");
  ASSERT_TRUE(tokyo.isValid() && newYork.isValid());
  Write("image.bin", std::string(64, '\x55'));
  for (const std::string engine : {"SQLite", "PostgreSQL"}) {
    SCOPED_TRACE(engine);
    std::string db = "fleet.sqlite --create";
    if (engine == "PostgreSQL") {
      std::string error;
      db = lentar::testing::PgFreshDatabase("cli_log_time_zones", error);
      ASSERT_TRUE(error.empty()) << error;
      if (db.empty()) continue;  // no PostgreSQL server for the tests
    }
    const auto in = [&](const QTimeZone& zone, const std::string& args) {
      const std::string cmd = "cd '" + dir_.string() + "' && TZ='" + zone.id().toStdString() +
                              "' '" LENTAR_BIN_DIR "/lentar-cli' fleet --db " + db + " " + args +
                              " >out.log 2>err.log";
      const int status = std::system(cmd.c_str());
      out_ = Read("out.log");
      err_ = Read("err.log");
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Lines that cannot be opened: each attempt fails at once, and is logged.
    for (const char* board : {"t1", "t2", "n1"})
      ASSERT_EQ(in(tokyo, std::string("add ") + board + " --line '" + Path(std::string("tty-") + board) +
                              "' --group " + (board[0] == 't' ? "east" : "west")),
                0)
          << err_;
    // Tokyo first: its local time reads 14 hours later than New York's.
    in(tokyo, "deliver image.bin --group east --retries 0");
    // A whole second between the runs, so that the second after the first
    // run falls between them.
    const qint64 between = QDateTime::currentSecsSinceEpoch() + 1;
    while (QDateTime::currentSecsSinceEpoch() < between)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    in(newYork, "deliver image.bin --group west --retries 0");

    const std::regex row("\\{\"started\":\"([^\"]*)\",[^\\n]*\"board\":\"([^\"]*)\"[^\\n]*"
                         "\"run\":\"([^\"]*)\"\\}");
    struct Row {
      std::string started, board, run;
    };
    const auto rows = [&](const std::string& json) {
      std::vector<Row> found;
      for (auto it = std::sregex_iterator(json.begin(), json.end(), row);
           it != std::sregex_iterator(); ++it)
        found.push_back({(*it)[1], (*it)[2], (*it)[3]});
      return found;
    };
    const auto instant = [](const std::string& text, const QTimeZone& zone) {
      QDateTime t = QDateTime::fromString(QString::fromStdString(text), "yyyy-MM-dd HH:mm:ss.zzz");
      t.setTimeZone(zone);
      return t.toMSecsSinceEpoch();
    };
    std::vector<Row> seen[2];
    const QTimeZone* zones[2] = {&tokyo, &newYork};
    for (int z = 0; z < 2; ++z) {
      ASSERT_EQ(in(*zones[z], "log --json"), 0) << err_;
      seen[z] = rows(out_);
      ASSERT_EQ(seen[z].size(), 3u) << out_;
      // The true order: both of Tokyo's boards, then New York's.
      EXPECT_EQ(seen[z][2].board, "n1") << out_;
      EXPECT_EQ(seen[z][0].run, seen[z][1].run) << out_;
      EXPECT_FALSE(seen[z][0].run.empty()) << out_;
      EXPECT_NE(seen[z][0].run, seen[z][2].run) << out_;
      EXPECT_LT(instant(seen[z][1].started, *zones[z]), between * 1000) << out_;
      EXPECT_GE(instant(seen[z][2].started, *zones[z]), between * 1000) << out_;
    }
    // Each operator reads the same instants in his own local time.
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(instant(seen[0][i].started, tokyo), instant(seen[1][i].started, newYork)) << i;
      EXPECT_NE(seen[0][i].started, seen[1][i].started) << i;
    }
    // --since is the operator's local time: from the second between the
    // runs, only New York's attempt, whichever zone asks.
    for (const QTimeZone* zone : zones) {
      const std::string since =
          QDateTime::fromSecsSinceEpoch(between, *zone).toString("yyyy-MM-dd HH:mm:ss").toStdString();
      ASSERT_EQ(in(*zone, "log --json --since '" + since + "'"), 0) << err_;
      const auto after = rows(out_);
      ASSERT_EQ(after.size(), 1u) << zone->id().toStdString() << " " << since << "\n" << out_;
      EXPECT_EQ(after[0].board, "n1");
    }
    // The plain CSV carries the run too.
    ASSERT_EQ(in(newYork, "log --csv-plain --board t1"), 0) << err_;
    EXPECT_NE(out_.find("," + seen[1][0].run + "\n"), std::string::npos) << out_;
  }
}

}  // namespace
}  // namespace lentar::cli::testing
