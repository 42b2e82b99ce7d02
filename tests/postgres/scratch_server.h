// A real PostgreSQL server for one test (or one benchmark run): runs the
// scratch-postgres program, which starts the server in a scratch folder on
// its own port and stops it and removes the folder when this object goes,
// or when this process ends in any other way (a crash, a kill), since that
// closes the program's input. The superuser "postgres" connects without a
// password, over 127.0.0.1 or the socket in the scratch folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ScratchPostgres {
 public:
  // Throws std::runtime_error with the reason (and the server's log on
  // standard error) when the server does not start. `settings` are extra
  // server settings, NAME=VALUE.
  explicit ScratchPostgres(const std::vector<std::string>& settings = {});
  ~ScratchPostgres();
  ScratchPostgres(const ScratchPostgres&) = delete;
  ScratchPostgres& operator=(const ScratchPostgres&) = delete;

  int port() const { return port_; }
  const std::string& socketDir() const { return socketDir_; }
  // postgresql://postgres@127.0.0.1:PORT/DATABASE
  std::string uri(const std::string& database = "postgres") const;
  // The same database through the Unix socket.
  std::string socketUri(const std::string& database = "postgres") const;
  // A new empty database, for one test's own tables; returns its URI.
  std::string createDatabase(const std::string& name);

  // Fast shutdown with the data kept; start() brings it back on the same
  // port; crash() kills every server process at once, as a machine losing
  // the server would (a start() afterwards runs crash recovery).
  void stop();
  void start();
  void crash();

  pid_t keeperPid() const { return keeper_; }

 private:
  std::string command(const std::string& line, const std::string& expect);
  std::string readLine();
  void readReady();

  pid_t keeper_ = -1;
  int toKeeper_ = -1;
  int fromKeeper_ = -1;
  std::string buffered_;
  int port_ = 0;
  std::string socketDir_;
};
