// A few connections to one database, shared by threads: a caller borrows
// one for one unit of work (usually one transaction) and gives it back when
// the lease ends. Connections open when first needed, at most `size` at a
// time (a borrower waits while all are out), and one found broken (a
// restarted server) is dropped rather than handed out again.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "postgres/pg_connection.h"

class PgPool {
 public:
  PgPool(std::string uri, int size);

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> connection)
        : pool_(&pool), connection_(std::move(connection)) {}
    ~Lease();
    Lease(Lease&& other) noexcept = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PgConnection& operator*() { return *connection_; }
    PgConnection* operator->() { return connection_.get(); }
    // Not given back: closed when the lease ends.
    void discard() { discarded_ = true; }

   private:
    PgPool* pool_;
    std::unique_ptr<PgConnection> connection_;
    bool discarded_ = false;
  };

  // Throws PgError when a new connection cannot be opened.
  Lease borrow();

  // Closes the idle connections: after one was found broken, the others
  // went down with the same server.
  void dropIdle();

  const std::string& uri() const { return uri_; }

 private:
  void giveBack(std::unique_ptr<PgConnection> connection, bool keep);

  std::string uri_;
  int size_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  int open_ = 0;  // idle and lent
};
