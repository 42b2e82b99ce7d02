// The scratch PostgreSQL server itself: it runs as an unprivileged user on
// its own port with its socket in its own folder, two of them stay apart,
// committed data outlives a stop and a crash, and nothing of it is left when
// the test ends, even a test process that dies without cleaning up.
#include "postgres/scratch_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "postgres/pg_connection.h"

namespace fs = std::filesystem;

namespace {

pid_t postmasterPid(const ScratchPostgres& server) {
  std::ifstream pidFile(fs::path(server.socketDir()) / "data" / "postmaster.pid");
  pid_t pid = 0;
  pidFile >> pid;
  return pid;
}

bool alive(pid_t pid) {
  return kill(pid, 0) == 0 || errno != ESRCH;
}

// Waits until `done` holds, for at most `seconds`.
template <typename Condition>
bool eventually(Condition done, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ScratchPostgres, ServesAsAnUnprivilegedUserOnItsOwnPortAndSocket) {
  ScratchPostgres server;
  EXPECT_GT(server.port(), 0);
  EXPECT_NE(server.port(), 5432);  // never the port of a real installation

  // Over TCP and over the socket in the scratch folder.
  PgConnection tcp(server.uri());
  PgConnection socket(server.socketUri());
  EXPECT_EQ(tcp.exec("SELECT inet_server_addr()::text").get<std::string>(0, 0), "127.0.0.1/32");
  EXPECT_TRUE(socket.exec("SELECT inet_server_addr() IS NULL").get<bool>(0, 0));
  EXPECT_EQ(fs::path(socket.exec("SHOW unix_socket_directories").get<std::string>(0, 0)),
            fs::path(server.socketDir()));

  // Its data belong to the user it runs as, never root.
  std::string data = tcp.exec("SHOW data_directory").get<std::string>(0, 0);
  EXPECT_EQ(fs::path(data).parent_path(), fs::path(server.socketDir()));
  struct stat info {};
  ASSERT_EQ(stat(data.c_str(), &info), 0);
  if (geteuid() == 0) {
    EXPECT_NE(info.st_uid, 0u);
  } else {
    EXPECT_EQ(info.st_uid, geteuid());
  }
}

TEST(ScratchPostgres, TwoServersStayApart) {
  ScratchPostgres first;
  ScratchPostgres second;
  EXPECT_NE(first.port(), second.port());
  EXPECT_NE(first.socketDir(), second.socketDir());
  PgConnection(first.uri()).exec("CREATE TABLE only_here (x int)");
  PgConnection other(second.uri());
  EXPECT_FALSE(other.exec("SELECT to_regclass('only_here') IS NOT NULL").get<bool>(0, 0));
}

TEST(ScratchPostgres, CommittedDataOutlivesAStopAndACrash) {
  ScratchPostgres server;
  std::string uri = server.createDatabase("kept");
  PgConnection connection(uri);
  connection.exec("CREATE TABLE kept (x int)");
  connection.exec("INSERT INTO kept VALUES (1)");
  int port = server.port();

  server.stop();
  EXPECT_THROW(PgConnection{uri}, PgError);
  server.start();
  EXPECT_EQ(server.port(), port);  // what the clients were given still holds
  PgConnection(uri).exec("INSERT INTO kept VALUES (2)");

  server.crash();
  EXPECT_THROW(PgConnection{uri}, PgError);
  server.start();
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(PgConnection(uri).exec("SELECT sum(x) FROM kept").get<int64_t>(0, 0), 3);
}

TEST(ScratchPostgres, NothingIsLeftWhenItGoes) {
  std::string folder;
  pid_t postmaster = 0;
  {
    ScratchPostgres server;
    folder = server.socketDir();
    postmaster = postmasterPid(server);
    ASSERT_GT(postmaster, 0);
    ASSERT_TRUE(alive(postmaster));
  }
  // The destructor waits for the keeper, which waits for the server.
  EXPECT_FALSE(alive(postmaster));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(ScratchPostgres, NothingIsLeftWhenTheTestProcessDiesWithoutCleaningUp) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A test that dies mid-way: no destructor runs.
    close(report[0]);
    ScratchPostgres server;
    std::string line = std::to_string(postmasterPid(server)) + " " + server.socketDir() + "\n";
    if (write(report[1], line.data(), line.size()) < 0) _exit(2);
    raise(SIGKILL);
  }
  close(report[1]);
  std::string text;
  char chunk[256];
  for (ssize_t got; (got = read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, got);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::istringstream words(text);
  pid_t postmaster = 0;
  std::string folder;
  words >> postmaster >> folder;
  ASSERT_GT(postmaster, 0) << "the child reported: " << text;
  EXPECT_TRUE(eventually([&] { return !alive(postmaster) && !fs::exists(folder); }))
      << "server " << postmaster << " or folder " << folder << " outlived the test process";
}

}  // namespace
